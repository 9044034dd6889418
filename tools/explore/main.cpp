// thermal-explore: boots a machine once undisturbed and then once per disturbance, judging
// every boot by the same invariants (sim/exploration.h), and prints what it covered and what
// it found. Exit status 0 when nothing was found, 1 for a finding, 2 for unusable arguments.
//
//   thermal-explore stalls [--scenario FILE]... [--sample N] [--seed S] [--shard K/N]
//   thermal-explore timer-phases [--scenario FILE]... [--start-values N] [--sample N] ...
#include <CLI/CLI.hpp>

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "../exit_status.h"
#include "sim/scenario.h"
#include "sweeps.h"

namespace {

// Limits the findings printed over all bases together; those beyond it are only counted.
constexpr size_t kShownFindings = 20;

// "K/N": this process takes every N-th boot from the K-th.
void ParseShard(const std::string &text, explore::Selection &selection) {
  const size_t slash = text.find('/');
  if (slash == std::string::npos) {
    throw CLI::ValidationError("--shard", "expected K/N, got '" + text + "'");
  }
  selection.shard_index = std::stoull(text.substr(0, slash));
  selection.shard_count = std::stoull(text.substr(slash + 1));
  // K counts from zero, so 0/4 to 3/4 are the shares of four processes. A zero N must be refused
  // because it becomes the step of the selection loop in the sweeps, which would then never
  // advance.
  if (selection.shard_count == 0 || selection.shard_index >= selection.shard_count) {
    throw CLI::ValidationError("--shard", "expected K/N with K below N, got '" + text + "'");
  }
}

// The name labels the base in the figures and in each finding: the file path as given, or
// "built-in".
struct Base {
  std::string name;
  sim::Scenario scenario;
};

std::vector<Base> LoadBases(const std::vector<std::string> &files) {
  if (files.empty()) {
    return {{.name = "built-in", .scenario = sim::Scenario::Default()}};
  }
  std::vector<Base> out;
  for (const std::string &file : files) {
    out.push_back({.name = file, .scenario = sim::LoadScenarioFile(file)});
  }
  return out;
}

} // namespace

int main(int argc, char **argv) {
  CLI::App app{"Boots a machine with one disturbance per boot and judges every boot"};
  // Exactly one subcommand must be given, so testing for "stalls" further down is enough to tell
  // the two sweeps apart.
  app.require_subcommand(1);
  std::vector<std::string> files;
  explore::Selection selection;
  std::string shard;
  uint64_t sample = 0;
  uint64_t start_values = 64;
  // Both subcommands bind their shared options to the same variables, which works because a run
  // accepts only one of them.
  for (CLI::App *sweep : {app.add_subcommand("stalls", "the driver stalled before each access "
                                                       "for each length"),
                          app.add_subcommand("timer-phases", "each PM-timer wait at each wrap "
                                                             "phase, and spread start values")}) {
    sweep->add_option("--scenario", files, "a base machine (repeatable; default: built-in)")
        ->check(CLI::ExistingFile);
    sweep->add_option("--sample", sample, "run this many boots drawn with the seed (0: all)");
    sweep->add_option("--seed", selection.seed, "seed of the sample");
    sweep->add_option("--shard", shard, "K/N: run every N-th boot from the K-th");
  }
  app.get_subcommand("timer-phases")
      ->add_option("--start-values", start_values, "start values spread over the counter");
  try {
    app.parse(argc, argv);
    // Parsed inside this try so that a ValidationError for the shard is reported like CLI11's own
    // usage errors.
    if (!shard.empty()) {
      ParseShard(shard, selection);
    }
  } catch (const CLI::ParseError &error) {
    // CLI11 also throws for --help, with exit code 0; its various non-zero codes become the single
    // bad-input status.
    return app.exit(error) == 0 ? tool::kExitDone : tool::kExitBadInput;
  }
  // For 0 the optional stays empty, since a set value of 0 would select no boots instead of all.
  if (sample != 0) {
    selection.sample = sample;
  }
  const bool stalls = app.got_subcommand("stalls");
  try {
    std::vector<explore::Figures> figures;
    for (const Base &base : LoadBases(files)) {
      // Each base is checked just before its sweep, and printing waits for the loop to end: an
      // unsound second base ends the run with status 2 and without the first one's figures.
      explore::CheckBase(base.name, base.scenario);
      figures.push_back(
          stalls ? explore::SweepStalls(base.name, base.scenario, selection)
                 : explore::SweepTimerPhases(base.name, base.scenario, start_values, selection));
    }
    std::cout << explore::FormatFigures(stalls ? "stall sweep" : "timer-phase sweep", figures,
                                        kShownFindings);
    for (const explore::Figures &base : figures) {
      if (!base.findings.empty()) {
        return tool::kExitRunFailed;
      }
    }
    return tool::kExitDone;
  } catch (const std::exception &error) {
    std::cerr << "thermal-explore: " << error.what() << "\n";
    return tool::kExitBadInput;
  }
}
