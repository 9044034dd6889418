// fault-matrix: prints docs/fault-matrix.md from fresh runs of the simulated platform.
#include <exception>
#include <iostream>

#include "../exit_status.h"
#include "fault_matrix.h"

int main() {
  try {
    std::cout << fault_matrix::Generate();
    return tool::kExitDone;
  } catch (const std::exception &error) {
    std::cerr << "fault-matrix: " << error.what() << "\n";
    return tool::kExitRunFailed;
  }
}
