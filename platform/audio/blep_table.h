#pragma once
// The band-limited step's table (see BlepTable in blep_renderer.h). Computing it costs more than
// the rest of opening the emulated speaker or rendering a short file, and it never changes, so the
// build computes it once, with ComputeBlepTable, and compiles the result in as kBlepTableData.

#include <vector>

namespace humtone::audio {

// (kBlepPhases + 1) rows of kBlepTaps values.
std::vector<float> ComputeBlepTable();

// The same values, computed when the program was built.
extern const float kBlepTableData[];

}  // namespace humtone::audio
