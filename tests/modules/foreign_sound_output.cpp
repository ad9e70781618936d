// A sound output module from another build of Humtone: it has the entry point, and a table of a
// layout the program does not know. The program must refuse it rather than call into it
// (test_command_line, SoundOutputModuleDamagedOrForeign).

#include <cstdint>

namespace {

struct OtherTable {
    std::uint32_t abi = 0xffff;
    std::uint32_t size = sizeof(OtherTable);
};

const OtherTable table;

}  // namespace

extern "C" __attribute__((visibility("default"))) const void* humtone_sound_outputs() {
    return &table;
}
