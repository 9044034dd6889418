// The fault matrix: every modelled fault, run on the simulated platform in each phase where it
// matters, and what came of it. docs/fault-matrix.md is this document; scripts/fault-matrix
// writes it and a test holds it to what the runs give.
#pragma once

#include <string>

namespace fault_matrix {

// The whole document as Markdown, from fresh runs of the platform's default driver image.
std::string Generate();

} // namespace fault_matrix
