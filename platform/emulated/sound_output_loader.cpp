/*
 * Finds the sound output module on disk, loads it and checks its table against this program's own.
 * LoadedSoundOutputs passes ModulePath's choice to Load and keeps the result in a function static.
 * A failure is kept too, so later calls repeat its problem without another try.
 */
#include "platform/emulated/sound_output_loader.h"

#include <unistd.h>

#include <string>
#include <vector>

#include "platform/system/program_folder.h"
#include "platform/system/shared_library.h"

namespace humtone::ports {
namespace {

// The first place that holds a module.
std::string ModulePath() {
    std::vector<std::string> places;
    if (const std::string folder = platform::ProgramFolder(); !folder.empty()) {
        places.push_back(folder + HUMTONE_SOUND_OUTPUT_NAME);
        places.push_back(folder + HUMTONE_SOUND_OUTPUT_FROM_BIN);
        places.push_back(folder + HUMTONE_SOUND_OUTPUT_FROM_WINDOW);
    }
    for (const std::string& place : places) {
        // Only existence is tested: a file found here that then fails to load ends the search,
        // with no later place tried.
        if (access(place.c_str(), F_OK) == 0) return place;
    }
    // The installed one: where it is missing too, the loader's word on it says so.
    return HUMTONE_SOUND_OUTPUT_MODULE;
}

SoundOutputs Load(const platform::SharedLibrary& library, const std::string& path) {
    if (!library.loaded())
        return {nullptr, "the sound output module could not be loaded (" + library.problem() + ")"};
    SoundOutputEntry entry = nullptr;
    const SoundOutputModule* module = library.find(entry, kSoundOutputEntry) ? entry() : nullptr;
    // The null test must come first, since a missing entry leaves no table to read.
    if (module == nullptr || module->abi != kSoundOutputAbi || module->size != sizeof(SoundOutputModule)) {
        return {nullptr, "the sound output module " + path + " belongs to another build of Humtone"};
    }
    return {module, {}};
}

}  // namespace

const SoundOutputs& LoadedSoundOutputs() {
    static const SoundOutputs loaded = [] {
        const std::string path = ModulePath();
        // A bare pointer has no destructor to run at exit, so the module's code stays mapped.
        static const auto* const library = new platform::SharedLibrary(path.c_str());
        return Load(*library, path);
    }();
    return loaded;
}

}  // namespace humtone::ports
