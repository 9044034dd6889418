// Runs the thermal-sim command as a user does, for the tests of its output and exit status.
#pragma once

#include <cstdio>
#include <string>
#include <sys/wait.h>

#include "sim/pmic_slot_call.h"

namespace test {

struct CommandRun {
  int status;
  std::string out; // standard output and error together
};

// stdout_to: a file standard output goes to instead ("/dev/full"); out is then standard error.
// shell_prefix runs before it in the same shell ("ulimit -v N; ").
inline CommandRun RunThermalSim(const std::string &arguments, const std::string &stdout_to = "",
                                const std::string &shell_prefix = "") {
  const std::string command = shell_prefix + "exec " + std::string(THERMAL_SIM_PATH) + " " +
                              arguments + " 2>&1" + (stdout_to.empty() ? "" : " >" + stdout_to);
  FILE *pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) {
    out.append(buffer, n);
  }
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// A message with the list of slot names a refusal of --call ends with taken out: what is left
// is the part whose length depends on what was typed.
inline std::string WithoutSlotList(std::string text) {
  const std::string list = sim::PmicSlotNameList();
  if (const size_t at = text.find(list); at != std::string::npos) {
    text.erase(at, list.size());
  }
  return text;
}

} // namespace test
