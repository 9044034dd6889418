// fault-matrix: prints docs/fault-matrix.md from fresh runs of the simulated platform.
#include <exception>
#include <iostream>

#include "fault_matrix.h"

int main() {
  try {
    std::cout << fault_matrix::Generate();
    return 0;
  } catch (const std::exception &error) {
    std::cerr << "fault-matrix: " << error.what() << "\n";
    return 1;
  }
}
