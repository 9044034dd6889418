/*
 * Reduces each boot to a BootRecord of plain copies, then compares two records and gathers the
 * differences in one BootComparison. CompareBoots runs one helper for each kind of evidence, and
 * they append to the same list, so their call order is the order of the report. Each helper stops
 * at its first mismatch, which keeps one early divergence from flooding the report. Event and
 * fault texts can hold arena pointers, so they are rewritten as offsets with the base of the
 * record they came from before they count as different.
 */
#include "image_differential.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "sim/firmware/acpi_tables.h"

namespace test {

// The platform is a local, so everything the comparison needs is copied before it is destroyed.
// arena_base is kept as a number for address arithmetic only; the memory it names must not be read
// through the record.
BootRecord BootScenario(const sim::Scenario &scenario, const std::string &image_path) {
  BootRecord record;
  sim::Platform platform(scenario, image_path);
  const sim::BootRun run = sim::BootToReadyToBoot(platform);
  record.entry_status = run.entry_status;
  record.ready_to_boot_signalled = run.ready_to_boot_signalled;
  record.events = platform.trace().events();
  record.faults = platform.faults();
  sim::Firmware &firmware = platform.firmware();
  record.arena_base = reinterpret_cast<uintptr_t>(firmware.arena().base());
  record.arena_size = firmware.arena().size();
  // Without the area the vector stays empty, so a run that has one and a run that has none show up
  // as a size difference in CompareNvs.
  if (firmware.nvs_area() != nullptr) {
    record.nvs_area.assign(firmware.nvs_area(), firmware.nvs_area() + firmware.nvs_size());
  }
  for (const sim::InstalledAcpiTable &table : firmware.acpi_tables().tables()) {
    // The table exposes a pointer and a length; the pair of pointers copies the bytes into the
    // snapshot, which then outlives the firmware.
    record.acpi_tables.push_back({.key = table.key,
                                  .bytes = {table.bytes, table.bytes + table.length},
                                  .versions = table.versions,
                                  .published = table.published});
  }
  return record;
}

namespace {

// The longest result is "0x", sixteen digits and the terminator, 19 bytes, so the buffer cannot
// truncate it.
std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

std::string DescribeFault(const sim::Fault &fault) {
  return std::to_string(fault.time_ns) + " ns: " + fault.text;
}

// The text with every hexadecimal number that points into the run's arena written as an
// offset from its base ("arena+0x5500").
std::string WithArenaOffsets(const std::string &text, const BootRecord &run) {
  // Everything before `at` has already been handled. With a base of 0x10000000 and a size of
  // 0x100000, "free 0x10005500 ok" becomes "free arena+0x5500 ok", while 0x20000000 stays as it
  // is.
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t start = text.find("0x", at);
    if (start == std::string::npos) {
      break;
    }
    size_t end = start + 2;
    while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end]))) {
      end++;
    }
    out.append(text, at, start - at);
    const std::string number = text.substr(start, end - start);
    // "0x" and sixteen digits make 18 characters, the most a 64-bit value needs; std::stoull would
    // throw on a larger number. A longer run of digits or a bare "0x" counts as 0 and, with a
    // non-zero arena base, keeps its text.
    const uint64_t value =
        end - start > 2 && end - start <= 18 ? std::stoull(number, nullptr, 16) : 0;
    // The lower bound is tested first so that the subtraction cannot wrap. The address just past
    // the arena's end is not inside it.
    if (value >= run.arena_base && value - run.arena_base < run.arena_size) {
      out += "arena+" + Hex(value - run.arena_base);
    } else {
      out += number;
    }
    at = end;
  }
  // Copies what follows the last number, or the whole text when it holds none.
  out.append(text, at, std::string::npos);
  return out;
}

// Identical events skip the text rewriting. Otherwise only name and detail are compared with arena
// offsets; target, width, value and time must match exactly.
bool SameEvent(const sim::Event &a, const BootRecord &a_run, const sim::Event &b,
               const BootRecord &b_run) {
  if (a == b) {
    return true;
  }
  return a.kind == b.kind && a.target == b.target && a.width == b.width && a.value == b.value &&
         a.time_ns == b.time_ns &&
         WithArenaOffsets(a.name, a_run) == WithArenaOffsets(b.name, b_run) &&
         WithArenaOffsets(a.detail, a_run) == WithArenaOffsets(b.detail, b_run);
}

bool SameFault(const sim::Fault &a, const BootRecord &a_run, const sim::Fault &b,
               const BootRecord &b_run) {
  return a.time_ns == b.time_ns && a.kind == b.kind &&
         WithArenaOffsets(a.text, a_run) == WithArenaOffsets(b.text, b_run);
}

// "what: reference A, candidate B"
std::string Both(const std::string &what, const std::string &reference,
                 const std::string &candidate) {
  return what + ": reference " + reference + ", candidate " + candidate;
}

std::string YesNo(bool value) {
  return value ? "yes" : "no";
}

void CompareTraces(const BootRecord &reference, const BootRecord &candidate, BootComparison &out) {
  const std::vector<sim::Event> &a = reference.events;
  const std::vector<sim::Event> &b = candidate.events;
  out.reference_length = a.size();
  out.candidate_length = b.size();
  const size_t common = std::min(a.size(), b.size());
  size_t index = 0;
  while (index < common && SameEvent(a[index], reference, b[index], candidate)) {
    index++;
  }
  // The lengths must match too, or a trace that is a mere prefix of the other would pass as equal.
  if (index == common && a.size() == b.size()) {
    return;
  }
  // This is either a differing pair or the end of the shorter trace. With 5 reference events that
  // equal the first 5 of 7 candidate events, index is 5, reference_event stays empty and the line
  // says the reference's trace ends after 5 events.
  out.first_divergence = index;
  if (index < a.size()) {
    out.reference_event = sim::Describe(a[index]);
  }
  if (index < b.size()) {
    out.candidate_event = sim::Describe(b[index]);
  }
  std::string line;
  if (index < common) {
    line = "trace: first difference at event " + std::to_string(index);
  } else {
    line = "trace: the " + std::string(index < a.size() ? "candidate" : "reference") +
           "'s trace ends after " + std::to_string(index) + " events";
  }
  line += " (" + Both("lengths", std::to_string(a.size()), std::to_string(b.size())) + ")";
  line += "\n  reference: " + (index < a.size() ? out.reference_event : "(no event)");
  line += "\n  candidate: " + (index < b.size() ? out.candidate_event : "(no event)");
  out.differences.push_back(line);
}

void CompareFaults(const BootRecord &reference, const BootRecord &candidate, BootComparison &out) {
  const std::vector<sim::Fault> &a = reference.faults;
  const std::vector<sim::Fault> &b = candidate.faults;
  // Running to the longer length makes a surplus fault a difference: with 2 and 3 faults and the
  // first two alike, fault 2 is reported against "(no fault)".
  for (size_t i = 0; i < std::max(a.size(), b.size()); i++) {
    if (i < a.size() && i < b.size() && SameFault(a[i], reference, b[i], candidate)) {
      continue;
    }
    out.differences.push_back(
        Both("faults", std::to_string(a.size()), std::to_string(b.size())) +
        ", first difference at fault " + std::to_string(i) +
        "\n  reference: " + (i < a.size() ? DescribeFault(a[i]) : "(no fault)") +
        "\n  candidate: " + (i < b.size() ? DescribeFault(b[i]) : "(no fault)"));
    return;
  }
}

void CompareNvs(const BootRecord &reference, const BootRecord &candidate, BootComparison &out) {
  const std::vector<uint8_t> &a = reference.nvs_area;
  const std::vector<uint8_t> &b = candidate.nvs_area;
  // Sizes go first because std::mismatch is given no end for b and would read past it if b were
  // shorter.
  if (a.size() != b.size()) {
    out.differences.push_back(
        Both("Global NVS area bytes", std::to_string(a.size()), std::to_string(b.size())));
    return;
  }
  const auto mismatch = std::mismatch(a.begin(), a.end(), b.begin());
  if (mismatch.first != a.end()) {
    const auto offset = static_cast<size_t>(mismatch.first - a.begin());
    out.differences.push_back(Both("Global NVS area: first difference at offset " + Hex(offset),
                                   Hex(a[offset]), Hex(b[offset])));
  }
}

// Tables are paired by their position in the list, so the same tables installed in another order
// count as a difference.
void CompareAcpiTables(const BootRecord &reference, const BootRecord &candidate,
                       BootComparison &out) {
  const std::vector<AcpiTableSnapshot> &a = reference.acpi_tables;
  const std::vector<AcpiTableSnapshot> &b = candidate.acpi_tables;
  if (a.size() != b.size()) {
    out.differences.push_back(
        Both("ACPI tables installed", std::to_string(a.size()), std::to_string(b.size())));
    return;
  }
  for (size_t i = 0; i < a.size(); i++) {
    if (a[i] == b[i]) {
      continue;
    }
    const std::string table = "ACPI table " + std::to_string(i);
    if (a[i].key != b[i].key) {
      out.differences.push_back(
          Both(table + " key", std::to_string(a[i].key), std::to_string(b[i].key)));
    } else if (a[i].bytes.size() != b[i].bytes.size()) {
      out.differences.push_back(Both(table + " bytes", std::to_string(a[i].bytes.size()),
                                     std::to_string(b[i].bytes.size())));
    } else if (a[i].bytes != b[i].bytes) {
      // The branch above has settled that the sizes are equal and this one that the contents
      // differ, so the mismatch lies inside both vectors and can be indexed.
      const auto mismatch = std::mismatch(a[i].bytes.begin(), a[i].bytes.end(), b[i].bytes.begin());
      const auto offset = static_cast<size_t>(mismatch.first - a[i].bytes.begin());
      out.differences.push_back(Both(table + ": first difference at offset " + Hex(offset),
                                     Hex(a[i].bytes[offset]), Hex(b[i].bytes[offset])));
    } else if (a[i].versions != b[i].versions) {
      out.differences.push_back(Both(table + " versions", Hex(a[i].versions), Hex(b[i].versions)));
    } else {
      // The snapshots differ and the other four members matched, so only published is left. A
      // member added to AcpiTableSnapshot needs its own branch before this one, or its difference
      // would be reported as published.
      out.differences.push_back(
          Both(table + " published", YesNo(a[i].published), YesNo(b[i].published)));
    }
    return;
  }
}

} // namespace

// Trace and fault entries carry their own line breaks, so the text can have more lines than there
// are differences.
std::string BootComparison::Report() const {
  std::string text;
  for (const std::string &line : differences) {
    text += line + "\n";
  }
  return text;
}

// Later parts are checked even when the trace already differs, so the report also shows whether
// the divergence reached the status, the faults or the memory.
BootComparison CompareBoots(const BootRecord &reference, const BootRecord &candidate) {
  BootComparison out;
  CompareTraces(reference, candidate, out);
  if (reference.entry_status != candidate.entry_status) {
    out.differences.push_back(Both("entry status", sim::StatusName(reference.entry_status),
                                   sim::StatusName(candidate.entry_status)));
  }
  if (reference.ready_to_boot_signalled != candidate.ready_to_boot_signalled) {
    out.differences.push_back(Both("ready-to-boot signalled",
                                   YesNo(reference.ready_to_boot_signalled),
                                   YesNo(candidate.ready_to_boot_signalled)));
  }
  CompareFaults(reference, candidate, out);
  CompareNvs(reference, candidate, out);
  CompareAcpiTables(reference, candidate, out);
  return out;
}

BootComparison RunDifferential(const sim::Scenario &scenario, const std::string &reference_image,
                               const std::string &candidate_image) {
  const BootRecord reference = BootScenario(scenario, reference_image);
  const BootRecord candidate = BootScenario(scenario, candidate_image);
  return CompareBoots(reference, candidate);
}

} // namespace test
