// The boot timeline: what it says for a short and for long fault boots, that its size stays
// bounded, and that a real browser draws it.
#include "timeline.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sstream>
#include <unistd.h>
#include <zlib.h>

#include "compare_log.h"
#include "report.h"
#include "sim/core/hex.h"
#include "sim/scenario.h"
#include "support/scratch_dir.h"
#include "support/thermal_sim_command.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxBarsPerLane = 300;
constexpr size_t kMaxFileBytes = 256 * 1024;
// Drawn for every boot; an I2C bus only when the driver used it.
const char *const kLanes[] = {"sideband", "semaphore", "PMC", "firmware calls", "waits"};

std::string Timeline(const std::string &scenario_file) {
  const sim::Scenario scenario =
      scenario_file.empty()
          ? sim::Scenario::Default()
          : sim::LoadScenarioFile(std::string(EXAMPLES_DIR) + "/" + scenario_file);
  sim::Platform platform(scenario);
  report::RunDriver(platform);
  return report::TimelineSvg(platform);
}

size_t Count(const std::string &text, const std::string &what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    count++;
  }
  return count;
}

struct LabelCase {
  const char *name;
  const char *scenario; // in examples/scenarios, or "" for the built-in machine
  bool ready_to_boot;
  std::vector<const char *> labels;
};

// The default boot and the long fault boots: every lane, the markers, what each lane should
// say; the long ones must merge their polls so that no lane outgrows its bound.
TEST(Timeline, LanesMarkersAndLabelsWithBoundedSize) {
  const LabelCase cases[] = {
      {"the default boot",
       "",
       true,
       {">I2C bus 6<", "bus 6 slave 0x6E reg 0x00 read 0x1F ok",
        "bus 6 slave 0x6E reg 0xC3 write 0xCC ok", "held", "LocateProtocol"}},
      {"a semaphore never granted: thousands of polls merged",
       "semaphore-never-granted.json",
       true,
       {">I2C bus 6<", "not granted x3000", "never granted", ">faults<"}},
      // Stopped by the time budget in its first delay, before any I2C access.
      {"stopped in the first delay", "acpi-base-moved.json", false, {"PM timer x", ">faults<"}},
      // No handler is registered, but the firmware still signals ready-to-boot.
      {"no ready-to-boot handler",
       "uefi-1.10-firmware.json",
       true,
       {">I2C bus 6<", "bus 6 slave 0x6E reg 0x00 read 0x1F ok", "held"}},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    const LabelCase &c = cases[i];
    SCOPED_TRACE("case " + std::to_string(i) + ": " + c.name);
    const std::string svg = Timeline(c.scenario);
    for (const char *lane : kLanes) {
      EXPECT_NE(svg.find(std::string(">") + lane + "<"), std::string::npos) << i << " " << lane;
    }
    EXPECT_NE(svg.find(">entry point<"), std::string::npos) << i;
    EXPECT_EQ(svg.find(">ready-to-boot<") != std::string::npos, c.ready_to_boot) << i;
    for (const char *label : c.labels) {
      EXPECT_NE(svg.find(label), std::string::npos) << i << " " << label;
    }
    EXPECT_LT(svg.size(), kMaxFileBytes) << i;
    for (size_t at = svg.find("<g class=\"lane\">"); at != std::string::npos;) {
      const size_t next = svg.find("<g class=\"lane\">", at + 1);
      EXPECT_LE(Count(svg.substr(at, next - at), "<rect"), kMaxBarsPerLane) << i;
      at = next;
    }
  }
}

#if THERMAL_DEBUG_LOG

// Text as the SVG holds it.
std::string XmlText(const std::string &text) {
  std::string out;
  for (const char c : text) {
    out += c == '&'   ? "&amp;"
           : c == '<' ? "&lt;"
           : c == '>' ? "&gt;"
           : c == '"' ? "&quot;"
                      : std::string(1, c);
  }
  return out;
}

// The driver's debug output has two lanes, and each code and each log line its label, visible.
TEST(Timeline, EveryProgressCodeAndLogLineOfADebugBootIsLabelled) {
  sim::Platform platform;
  report::RunDriver(platform);
  const std::string svg = report::TimelineSvg(platform);
  EXPECT_NE(svg.find(">progress codes<"), std::string::npos);
  EXPECT_NE(svg.find(">serial log<"), std::string::npos);
  ASSERT_FALSE(platform.progress_codes().empty());
  for (const sim::ProgressCode &code : platform.progress_codes()) {
    const std::string label =
        sim::HexString(code.value, 2) + " " + report::FindProgressCode(code.value)->name;
    EXPECT_NE(svg.find("class=\"label\">" + label + "</text>"), std::string::npos) << label;
  }
  // The last bytes leave the wire after the trace's last event: their bars still end in the plot.
  constexpr double kPlotRight = 120 + 1400;
  const size_t lane = svg.find(">serial log<");
  const std::string serial_lane = svg.substr(lane, svg.find("</g>", lane) - lane);
  const std::regex bar("<rect x=\"([0-9.]+)\" y=\"[0-9]+\" width=\"([0-9.]+)\"");
  size_t bars = 0;
  for (std::sregex_iterator it(serial_lane.begin(), serial_lane.end(), bar), end; it != end;
       ++it, bars++) {
    EXPECT_LE(std::stod((*it)[1]) + std::stod((*it)[2]), kPlotRight + 0.01) << (*it)[0];
  }
  EXPECT_GT(bars, 0u);
  const report::SerialLog log = report::SimulatedDriverLog(platform);
  ASSERT_FALSE(log.lines.empty());
  for (const report::LogLine &line : log.lines) {
    const std::string label = XmlText(line.text.substr(report::kDriverLinePrefix.size()));
    EXPECT_NE(svg.find("class=\"label\">" + label + "</text>"), std::string::npos) << label;
  }
}

#else

// The release driver writes nothing: no lane for what it does not write.
TEST(Timeline, TheReleaseDriverHasNoDebugOutputLanes) {
  const std::string svg = Timeline("");
  EXPECT_EQ(svg.find(">progress codes<"), std::string::npos);
  EXPECT_EQ(svg.find(">serial log<"), std::string::npos);
}

#endif

TEST(Timeline, CommandWritesTheFileAndRefusesAnUnwritablePath) {
  const test::ScratchDir dir;
  const std::string file = dir.Path("timeline.svg");
  const test::CommandRun run = test::RunThermalSim("--timeline " + file);
  EXPECT_EQ(run.status, 0) << run.out;
  std::ifstream in(file);
  const std::string svg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(svg.find("bus 6 slave 0x6E reg 0x00 read 0x1F ok"), std::string::npos);

  const test::CommandRun refused = test::RunThermalSim("--timeline /nonexistent-dir/t.svg");
  EXPECT_EQ(refused.status, 2) << refused.out;
  EXPECT_NE(refused.out.find("--timeline: cannot write '/nonexistent-dir/t.svg'"),
            std::string::npos)
      << refused.out;
}

// Every fault is named in the picture, not only in a tooltip: the legend under the lanes gives
// each fault's text beside its number, and each number stands as a visible label on the lane,
// the fault that ends the boot at the right edge included.
TEST(Timeline, EveryFaultHasAVisibleLabel) {
  for (const char *example :
       {"acpi-base-moved.json", "semaphore-never-granted.json", "pmic-not-answering.json"}) {
    sim::Platform platform(sim::LoadScenarioFile(std::string(EXAMPLES_DIR) + "/" + example));
    report::RunDriver(platform);
    const std::string svg = report::TimelineSvg(platform);
    ASSERT_FALSE(platform.faults().empty()) << example;
    std::vector<std::string> texts;
    for (const sim::Fault &fault : platform.faults()) {
      if (std::find(texts.begin(), texts.end(), fault.text) == texts.end()) {
        texts.push_back(fault.text);
      }
    }
    for (size_t i = 0; i < texts.size(); i++) {
      const std::string number = "F" + std::to_string(i + 1);
      // The legend line: its number, then (after the time) the fault's text.
      const size_t line = svg.find("class=\"legend\">" + number + "  ");
      ASSERT_NE(line, std::string::npos) << example << " " << number;
      const std::string legend = svg.substr(line, svg.find("</text>", line) - line);
      std::string escaped = texts[i];
      for (size_t at = 0; (at = escaped.find('&', at)) != std::string::npos; at += 5) {
        escaped.replace(at, 1, "&amp;");
      }
      EXPECT_NE(legend.find(escaped), std::string::npos) << example << " " << legend;
      EXPECT_NE(svg.find("class=\"label\">" + number), std::string::npos)
          << example << " " << number << " has no label on its lane";
    }
  }
}

// --- Rendering in headless Chromium ---

std::optional<std::string> FindInPath(const std::string &name) {
  const char *path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

uint32_t BigEndian32(const std::string &bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; i++) {
    value = value << 8 | static_cast<uint8_t>(bytes.at(at + i));
  }
  return value;
}

struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::set<uint32_t> colours; // every RGB value some pixel holds
};

uint8_t Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Undoes one scanline's filter in place, given the line above (all zeros for the first).
void Unfilter(uint8_t filter, uint8_t *line, const uint8_t *above, size_t size, size_t bpp) {
  for (size_t x = 0; x < size; x++) {
    const int a = x >= bpp ? line[x - bpp] : 0;
    const int b = above[x];
    const int c = x >= bpp ? above[x - bpp] : 0;
    const int add = filter == 1   ? a
                    : filter == 2 ? b
                    : filter == 3 ? (a + b) / 2
                    : filter == 4 ? Paeth(a, b, c)
                                  : 0;
    line[x] = static_cast<uint8_t>(line[x] + add);
  }
}

// Reads an 8-bit RGB or RGBA PNG: its size from IHDR, and its pixels' colours from the IDAT
// data inflated and unfiltered.
Image ReadPng(const std::string &bytes) {
  static const char kSignature[] = "\x89PNG\r\n\x1a\n";
  Image image;
  if (bytes.compare(0, 8, kSignature, 8) != 0) {
    ADD_FAILURE() << "not a PNG";
    return image;
  }
  std::string idat;
  uint8_t depth = 0, colour_type = 0;
  for (size_t at = 8; at + 8 <= bytes.size();) {
    const uint32_t length = BigEndian32(bytes, at);
    const std::string type = bytes.substr(at + 4, 4);
    if (type == "IHDR") {
      image.width = BigEndian32(bytes, at + 8);
      image.height = BigEndian32(bytes, at + 12);
      depth = static_cast<uint8_t>(bytes.at(at + 16));
      colour_type = static_cast<uint8_t>(bytes.at(at + 17));
    } else if (type == "IDAT") {
      idat += bytes.substr(at + 8, length);
    }
    at += 12 + length;
  }
  const size_t bpp = colour_type == 6 ? 4 : colour_type == 2 ? 3 : 0;
  if (depth != 8 || bpp == 0) {
    ADD_FAILURE() << "unexpected PNG format: depth " << int(depth) << " colour type "
                  << int(colour_type);
    return image;
  }
  const size_t stride = image.width * bpp;
  std::vector<uint8_t> raw(image.height * (stride + 1));
  uLongf raw_size = raw.size();
  const int status =
      uncompress(raw.data(), &raw_size, reinterpret_cast<const Bytef *>(idat.data()), idat.size());
  if (status != Z_OK || raw_size != raw.size()) {
    ADD_FAILURE() << "IDAT does not inflate to the image: zlib status " << status;
    return image;
  }
  std::vector<uint8_t> zeros(stride, 0);
  for (size_t y = 0; y < image.height; y++) {
    uint8_t *line = &raw[y * (stride + 1) + 1];
    const uint8_t *above = y == 0 ? zeros.data() : &raw[(y - 1) * (stride + 1) + 1];
    Unfilter(raw[y * (stride + 1)], line, above, stride, bpp);
    for (size_t x = 0; x < image.width; x++) {
      const uint8_t *p = line + x * bpp;
      image.colours.insert(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
    }
  }
  return image;
}

int SvgDimension(const std::string &svg, const std::string &name) {
  const size_t at = svg.find(name + "=\"");
  return at == std::string::npos ? 0 : std::atoi(svg.c_str() + at + name.size() + 2);
}

// Renders the SVG in headless Chromium at the SVG's own size; the PNG's bytes, or empty.
std::string RenderInChromium(const std::string &chromium, const fs::path &svg_file, int width,
                             int height, const fs::path &work) {
  const fs::path png = work / "timeline.png";
  const fs::path profile = work / "profile";
  std::ostringstream command;
  command << "timeout 120 " << chromium << (geteuid() == 0 ? " --no-sandbox" : "")
          << " --headless --disable-gpu --disable-quic --no-first-run"
             " --disable-background-networking --disable-component-update --disable-sync"
          << " --user-data-dir=" << profile.string() << " --screenshot=" << png.string()
          << " --window-size=" << width << "," << height << " file://" << svg_file.string() << " >"
          << (work / "chromium.log").string() << " 2>&1";
  const int status = std::system(command.str().c_str());
  std::ifstream in(png, std::ios::binary);
  if (status != 0 || !in) {
    return {};
  }
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(Timeline, DefaultBootRendersInHeadlessChromium) {
  const std::optional<std::string> chromium = FindInPath("chromium");
  if (!chromium) {
    if (std::getenv("THERMAL_REQUIRE_TOOLS") != nullptr) {
      FAIL() << "chromium is not installed (THERMAL_REQUIRE_TOOLS is set): install the Debian "
                "package chromium";
    }
    GTEST_SKIP() << "chromium is not installed";
  }
  const test::ScratchDir scratch;
  const fs::path work = scratch.path();
  const std::string svg = Timeline("");
  const fs::path svg_file = scratch.Write("default-boot.svg", svg);
  const int width = SvgDimension(svg, "width");
  const int height = SvgDimension(svg, "height");
  ASSERT_GT(width, 0);
  ASSERT_GT(height, 0);

  const std::string png = RenderInChromium(*chromium, svg_file, width, height, work);
  ASSERT_FALSE(png.empty()) << "chromium wrote no screenshot; see " << work / "chromium.log";
  const Image image = ReadPng(png);
  EXPECT_EQ(image.width, static_cast<uint32_t>(width));
  EXPECT_EQ(image.height, static_cast<uint32_t>(height));
  // Drawn, not blank: the white page, text, and the solid fill of the lanes' bars.
  EXPECT_GT(image.colours.size(), 8u);
  for (const uint32_t bar : {0xDA8BC3u, 0xDD8452u, 0x8C8C8Cu}) { // I2C, semaphore, waits
    EXPECT_TRUE(image.colours.count(bar)) << std::hex << bar;
  }
  EXPECT_TRUE(image.colours.count(0xFFFFFFu));
  // The picture README shows is this one, when asked for.
  if (const char *keep = std::getenv("THERMAL_TIMELINE_PNG")) {
    std::ofstream(keep, std::ios::binary) << png;
  }
}

} // namespace
