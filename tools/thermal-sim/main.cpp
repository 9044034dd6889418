#include <CLI/CLI.hpp>
#include <iostream>

#include "report.h"

int main(int argc, char **argv) {
  CLI::App app{"Runs the thermal DXE driver on a simulated platform and reports what it did."};
  CLI11_PARSE(app, argc, argv);
  sim::Platform platform;
  const EFI_STATUS status = platform.Boot();
  std::cout << report::FormatText(report::BuildReport(platform, {status}));
  return 0;
}
