// thermal-sim's waveforms: the VCD read back as a logic analyser reads it. sigrok's I2C decoder
// must find on the wires exactly the transfers the report lists, and the wires must keep the
// controller's SCL timing and the semaphore's grant.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "report.h"
#include "sim/hardware/i2c_transfers.h"
#include "sim/platform.h"
#include "sim/scenario.h"
#include "support/scratch_dir.h"
#include "vcd.h"

namespace {

using sim::I2cDir;
using sim::I2cTransfer;
using sim::I2cTransferStatus;

// The driver's fast-mode counts 0x71 and 0xCE: (0x71 + 8) and (0xCE + 1) clocks at 133 MHz.
constexpr uint64_t kFastSclHighNs = 910;
constexpr uint64_t kFastSclLowNs = 1556;
constexpr uint64_t kReadStretchNs = 40000;

const char kAbsentPmic[] = R"({"i2c_slaves": [{"bus": 6, "address": "0x6E", "absent": true}]})";
const char kRefusingPmic[] =
    R"({"i2c_slaves": [{"bus": 6, "address": "0x6E", "refuses_data": true}]})";
const char kStretchingPmic[] =
    R"({"i2c_slaves": [{"bus": 6, "address": "0x6E", "read_stretch_ns": 40000}]})";

struct BootRun {
  std::string vcd_path;
  std::vector<I2cTransfer> transfers; // the report's, on bus 6
};

// Boots the scenario's machine as thermal-sim does and writes its VCD into dir.
BootRun BootAndWriteVcd(const test::ScratchDir &dir, const std::string &name,
                        const std::string &scenario_json) {
  sim::Platform platform(sim::ParseScenarioJson(scenario_json));
  report::RunDriver(platform);
  BootRun run{.vcd_path = dir.Path(name + ".vcd"), .transfers = {}};
  report::WriteVcdFile(platform.machine(), run.vcd_path);
  for (const I2cTransfer &transfer :
       sim::DecodeI2cTransfers(platform.trace(), platform.machine())) {
    if (transfer.bus == 6) {
      run.transfers.push_back(transfer);
    }
  }
  return run;
}

// ---- The VCD as levels over time ----

struct Change {
  uint64_t time_ns;
  bool level;
};
using Waves = std::map<std::string, std::vector<Change>>;

Waves ReadVcd(const std::string &path) {
  std::ifstream file(path);
  std::map<std::string, std::string> names; // identifier -> signal name
  Waves waves;
  uint64_t now = 0;
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (word == "$var") {
      std::string type, width, id, name;
      words >> type >> width >> id >> name;
      names[id] = name;
    } else if (!word.empty() && word[0] == '#') {
      now = std::stoull(word.substr(1));
    } else if (!word.empty() && (word[0] == '0' || word[0] == '1')) {
      waves[names.at(word.substr(1))].push_back({now, word[0] == '1'});
    }
  }
  return waves;
}

// How long each stretch at level lasted, between the changes into and out of it; with quiet,
// only the stretches in which that other line did not change.
std::vector<uint64_t> Durations(const std::vector<Change> &changes, bool level,
                                const std::vector<Change> *quiet = nullptr) {
  std::vector<uint64_t> out;
  for (size_t i = 1; i + 1 < changes.size(); i++) {
    if (changes[i].level != level || changes[i + 1].level == level) {
      continue;
    }
    const uint64_t from = changes[i].time_ns, to = changes[i + 1].time_ns;
    if (quiet != nullptr && std::any_of(quiet->begin(), quiet->end(), [&](const Change &c) {
          return c.time_ns > from && c.time_ns < to;
        })) {
      continue;
    }
    out.push_back(to - from);
  }
  return out;
}

bool HighAt(const std::vector<Change> &changes, uint64_t time_ns) {
  bool level = false;
  for (const Change &change : changes) {
    if (change.time_ns > time_ns) {
      break;
    }
    level = change.level;
  }
  return level;
}

TEST(Vcd, WiresKeepTheProgrammedSclTimingTheStretchAndTheGrant) {
  const test::ScratchDir dir;
  const Waves boot = ReadVcd(BootAndWriteVcd(dir, "timing", "{}").vcd_path);
  ASSERT_THAT(boot, ::testing::SizeIs(3)) << "bus 6 and the grant only";
  const std::vector<Change> &scl = boot.at("i2c6_scl");
  // A data bit's high phase is one SCL high time; START and STOP move SDA in theirs.
  const std::vector<uint64_t> highs = Durations(scl, true, &boot.at("i2c6_sda"));
  ASSERT_FALSE(highs.empty());
  EXPECT_THAT(highs, ::testing::Each(kFastSclHighNs));
  const std::vector<uint64_t> lows = Durations(scl, false);
  ASSERT_FALSE(lows.empty());
  EXPECT_EQ(*std::min_element(lows.begin(), lows.end()), kFastSclLowNs);

  // Every edge the host put on bus 6 lies inside a grant of the semaphore.
  const std::vector<Change> &grant = boot.at("power_unit_grant");
  for (const char *line : {"i2c6_scl", "i2c6_sda"}) {
    for (const Change &change : boot.at(line)) {
      if (change.time_ns != 0) {
        EXPECT_TRUE(HighAt(grant, change.time_ns)) << line << " at " << change.time_ns << " ns";
      }
    }
  }

  // The slave holds SCL low for its stretch before the read byte's first bit.
  const Waves stretched = ReadVcd(BootAndWriteVcd(dir, "stretch", kStretchingPmic).vcd_path);
  EXPECT_THAT(Durations(stretched.at("i2c6_scl"), false),
              ::testing::Contains(kReadStretchNs + kFastSclLowNs));
}

// ---- sigrok's I2C decoder ----

struct Decoded {
  std::vector<std::string> annotations;
  bool ran;
};

bool SigrokAvailable() {
  return std::system("sigrok-cli --version >/dev/null 2>&1") == 0;
}

Decoded DecodeWithSigrok(const std::string &vcd_path) {
  const std::string command =
      "sigrok-cli -I vcd -i " + vcd_path +
      " -P i2c:scl=i2c6_scl:sda=i2c6_sda"
      " -A i2c=start:repeat-start:stop:ack:nack:address-read:address-write:data-read:data-write"
      " 2>&1";
  FILE *pipe = popen(command.c_str(), "r");
  Decoded decoded{.annotations = {}, .ran = false};
  char line[256];
  while (pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    text.erase(text.find_last_not_of("\r\n") + 1);
    const std::string prefix = "i2c-1: ";
    decoded.annotations.push_back(text.rfind(prefix, 0) == 0 ? text.substr(prefix.size()) : text);
  }
  const int status = pipe != nullptr ? pclose(pipe) : -1;
  decoded.ran = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return decoded;
}

// One transaction as the decoder saw it, from START to STOP.
struct WireTransfer {
  uint16_t slave = 0;
  bool address_acked = false;
  std::vector<std::pair<uint8_t, bool>> written; // data bytes written, with their ACK
  std::vector<uint8_t> read;
  bool read_addressed = false;
};

std::vector<WireTransfer> Transactions(const std::vector<std::string> &annotations) {
  static const std::regex kByte(R"((Address|Data) (read|write): ([0-9A-F]{2}))");
  std::vector<WireTransfer> out;
  std::string last; // what the next ACK or NACK answers
  for (const std::string &annotation : annotations) {
    std::smatch match;
    if (annotation == "Start") {
      out.emplace_back();
    } else if (out.empty()) {
      ADD_FAILURE() << "annotation before any START: " << annotation;
    } else if (std::regex_match(annotation, match, kByte)) {
      const auto value = static_cast<uint8_t>(std::stoul(match[3], nullptr, 16));
      last = std::string(match[1]) + " " + std::string(match[2]);
      if (last == "Address write") {
        out.back().slave = value;
      } else if (last == "Data write") {
        out.back().written.push_back({value, false});
      } else if (last == "Data read") {
        out.back().read.push_back(value);
      }
    } else if (annotation == "ACK" && last == "Address write") {
      out.back().address_acked = true;
    } else if (annotation == "ACK" && last == "Address read") {
      out.back().read_addressed = true;
    } else if (annotation == "ACK" && last == "Data write") {
      out.back().written.back().second = true;
    }
  }
  return out;
}

// The report's transfer as it shows on the wire. An address nobody acknowledged carries
// neither register nor direction: only the slave and the NACK can be seen.
std::string OnTheWire(const I2cTransfer &transfer, bool address_only) {
  std::ostringstream out;
  out << std::hex << "slave 0x" << transfer.slave;
  if (!address_only) {
    out << " reg 0x" << int(transfer.reg) << (transfer.dir == I2cDir::Read ? " read" : " write")
        << " 0x" << int(transfer.value);
  }
  out << (transfer.status == I2cTransferStatus::Ok ? " ack" : " nack");
  return out.str();
}

std::string OnTheWire(const WireTransfer &wire) {
  I2cTransfer seen{.bus = 6, .slave = wire.slave, .status = I2cTransferStatus::Nack};
  if (!wire.address_acked) {
    return OnTheWire(seen, true);
  }
  if (!wire.written.empty()) {
    seen.reg = wire.written[0].first;
  }
  const bool register_acked = !wire.written.empty() && wire.written[0].second;
  if (wire.read_addressed && wire.read.size() == 1 && register_acked) {
    seen.dir = I2cDir::Read;
    seen.value = wire.read[0];
    seen.status = I2cTransferStatus::Ok;
  } else if (wire.written.size() == 2 && register_acked) {
    seen.value = wire.written[1].first;
    seen.status = wire.written[1].second ? I2cTransferStatus::Ok : I2cTransferStatus::Nack;
  }
  return OnTheWire(seen, false);
}

TEST(Vcd, SigrokDecodesExactlyTheTransfersTheReportLists) {
  if (!SigrokAvailable()) {
    if (std::getenv("THERMAL_REQUIRE_TOOLS") != nullptr) {
      FAIL() << "sigrok-cli is not installed (Debian package sigrok-cli), and "
                "THERMAL_REQUIRE_TOOLS is set";
    }
    GTEST_SKIP() << "sigrok-cli is not installed";
  }
  struct Case {
    const char *name;
    const char *scenario;
    size_t nacks;        // transfers the report lists as NACKed
    bool address_nacked; // their address was NACKed, not a data byte
  };
  const Case cases[] = {
      {"default-boot", "{}", 0, false},
      {"absent-pmic", kAbsentPmic, 1, true},
      {"refusing-pmic", kRefusingPmic, 10, false}, // every byte after the register
      {"stretching-pmic", kStretchingPmic, 0, false},
  };
  const test::ScratchDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const BootRun run = BootAndWriteVcd(dir, c.name, c.scenario);
    const Decoded decoded = DecodeWithSigrok(run.vcd_path);
    ASSERT_TRUE(decoded.ran) << ::testing::PrintToString(decoded.annotations);
    const std::vector<WireTransfer> wire = Transactions(decoded.annotations);

    std::vector<std::string> expected, seen;
    for (const I2cTransfer &transfer : run.transfers) {
      const bool nacked = transfer.status != I2cTransferStatus::Ok;
      expected.push_back(OnTheWire(transfer, nacked && c.address_nacked));
    }
    for (const WireTransfer &transfer : wire) {
      seen.push_back(OnTheWire(transfer));
    }
    EXPECT_THAT(seen, ::testing::ElementsAreArray(expected));
    EXPECT_EQ(std::count_if(run.transfers.begin(), run.transfers.end(),
                            [](const I2cTransfer &t) { return t.status != I2cTransferStatus::Ok; }),
              static_cast<std::ptrdiff_t>(c.nacks));
  }
}

} // namespace
