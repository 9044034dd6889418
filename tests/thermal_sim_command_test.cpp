// thermal-sim as a user runs it: an input it cannot take is refused before the run with exit
// status 2, naming the option, key or argument and echoing it shortened; an output it cannot
// write whole ends the run with a message and exit status 1, never with a lost report and 0.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <unistd.h>

#include "FirmwareFile.h"
#include "support/scratch_dir.h"
#include "support/test_pe_image.h"
#include "support/thermal_sim_command.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

void WriteText(const fs::path &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The files the cases use, in a directory of the test's own.
class ThermalSimCommandInput : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = scratch_.path();
    fs::create_directories(dir_ / "tables" / "00-SSDT-KzonTab.aml"); // a table cannot go there
    WriteText(dir_ / "plain", "a regular file");
    WriteText(dir_ / "nul.json", std::string("{}\0{\"soc_revision\": 300}", 24));
    WriteText(dir_ / "twice.json",
              R"({"stalls": [{"at_ns": 1, "ns": 1}, {"at_ns": 2, "ns": 3, "ns": 4}]})");
    WriteText(
        dir_ / "signed-guid.json",
        R"({"firmware_volumes": [{"files": [{"name": "+57A3778-DBF3-449C-9EBF-AA7BF1B3D056"}]}]})");
    WriteText(dir_ / "empty-hob-list.json", R"({"hob_bytes": []})");
    WriteText(dir_ / "empty.efi", "");
    WriteText(dir_ / "board.log", "ThermalDxe: INFO entry\r\n");
    WriteText(dir_ / "notes.txt", "not an image\n");
    WriteText(dir_ / "ThermalDxe.map",
              " ThermalDxe\n\n Preferred load address is 0000000140000000\n\n"
              " 0001:00000000       _ModuleEntryPoint          0000000140001000     a.obj\n");
    const std::vector<uint8_t> pe = test::BuildTestPe({0x31, 0xC0, 0xC3});
    const EFI_GUID name = {0x01234567, 0x89AB, 0xCDEF, {1, 2, 3, 4, 5, 6, 7, 8}};
    const fv::Bytes file =
        fv::FirmwareFile(name, EFI_FV_FILETYPE_DRIVER, {fv::Section(EFI_SECTION_PE32, pe)});
    scratch_.Write("ThermalDxe.ffs", file);
    scratch_.Write(
        "ThermalDxe.fv",
        fv::FirmwareVolume({file}, 0x1000, fv::EFI_FVB2_READ_STATUS | fv::EFI_FVB2_ERASE_POLARITY));
    std::vector<uint8_t> no_relocations = pe;
    test::Put(no_relocations, test::TestPe::kRelocDirectory + 4, 0, 4);
    scratch_.Write("no-relocations.efi", no_relocations);
    std::vector<uint8_t> huge = pe;
    test::Put(huge, test::TestPe::kSizeOfImageField, 0x1000000, 4);
    scratch_.Write("huge.efi", huge);
  }

  std::string At(const std::string &name) const { return (dir_ / name).string(); }
  std::set<std::string> Entries() const {
    std::set<std::string> names;
    for (const fs::directory_entry &entry : fs::directory_iterator(dir_)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  test::ScratchDir scratch_;
  fs::path dir_;
};

TEST_F(ThermalSimCommandInput, EachMistakeEndsWithItsStatusAndAShortMessage) {
  const std::string long_name(3000, 'n');
  struct Case {
    std::string arguments;
    int status;
    std::string message;
    std::string stdout_to = ""; // standard output to this file instead
  };
  const std::string image_takes = "--image takes the firmware image";
  const Case cases[] = {
      // Outputs that cannot be written whole.
      {"--json", 1, "cannot write the report to standard output: No space left on device",
       "/dev/full"},
      {"--help", 1, "cannot write the report to standard output", "/dev/full"},
      {"--call ReadRegister 0", 1, "cannot write the report to standard output", "/dev/full"},
      {"--vcd /dev/full", 1, "cannot write the waveforms to '/dev/full': No space left"},
      {"--timeline /dev/full", 1, "cannot write the timeline to '/dev/full': No space left"},
      {"--dump-acpi " + At("tables"), 1, "cannot write an ACPI table to '" + At("tables")},
      // Output paths that cannot take their output, refused before the run.
      {"--vcd ''", 2, "thermal-sim: --vcd: an empty path"},
      {"--timeline ''", 2, "thermal-sim: --timeline: an empty path"},
      {"--dump-acpi ''", 2, "thermal-sim: --dump-acpi: an empty path"},
      {"--dump-acpi " + At("plain/tables"), 2,
       "--dump-acpi: '" + At("plain") + "' is not a directory"},
      {"--dump-acpi /proc/thermal-tables", 2, "--dump-acpi: cannot create anything in '/proc'"},
      // The path is shown shortened, as every echoed value is.
      {"--vcd " + At("missing/run.vcd"), 2, "--vcd: cannot write '" + dir_.string()},
      {"--timeline " + At(""), 2, "--timeline: cannot write '" + At("") + "': Is a directory"},
      {"--call ReadRegister 0 --trace", 2, "--call: not with --trace"},
      {"--call ReadRegister 0 --vcd " + At("run.vcd"), 2,
       "--call: not with --vcd; a slot call writes no files"},
      // --call arguments as a scenario's integers, of the parameter's width.
      {"--call ReadRegister 256", 2,
       "--call: ReadRegister: argument 1 '256': expected an integer from 0 to 255"},
      {"--call ReadRegister -1", 2, "argument 1 '-1': expected"},
      {"--call ReadRegister 010", 2, "argument 1 '010': expected"},
      {"--call ReadRegister ' 5'", 2, "argument 1 ' 5': expected"},
      {"--call ApplyRegInitTable 0x61:1:0x100:2", 2, "argument 1 mask '0x100': expected"},
      // Scenario text a JSON reader would let through.
      {"--scenario " + At("nul.json"), 2,
       "scenario is not valid JSON: a NUL byte at line 1, column 3"},
      {"--scenario " + At("twice.json"), 2, "scenario key 'stalls[1].ns': given more than once"},
      {"--scenario " + At("signed-guid.json"), 2,
       "'firmware_volumes[0].files[0].name': expected a GUID"},
      {"--scenario " + At("empty-hob-list.json"), 0, "Entry point: EFI_SUCCESS"},
      // Images that cannot run, by what they are.
      {"--image " + At("empty.efi"), 2,
       "--image: '" + At("empty.efi") + "' is empty; " + image_takes},
      {"--image " + At("ThermalDxe.fv"), 2, "' is a firmware volume; " + image_takes},
      {"--image " + At("ThermalDxe.ffs"), 2, "' is a firmware file; " + image_takes},
      {"--image " + At("ThermalDxe.map"), 2, "' is a link map; " + image_takes},
      {"--image " + At("notes.txt"), 2, "' is not an executable; " + image_takes},
      {"--image " + At("no-relocations.efi"), 2, "cannot be loaded: PE image: no base relocations"},
      {"--image " + At("huge.efi"), 2, "OptionalHeader.SizeOfImage 0x1000000 is more than"},
      {"--image " + std::string(THERMAL_SIM_PATH), 2,
       "is an ELF file but not a host build of the driver: "},
      // Whatever is echoed is shortened.
      {"--vcd " + At(long_name + "/x.vcd"), 2, "--vcd: cannot write '" + At("nnnn")},
      {"--dump-acpi " + At("plain/" + long_name), 2, "is not a directory"},
      {"--scenario " + At(long_name), 2, "--scenario: File does not exist: " + At("nnnn")},
      {"--image " + At(long_name), 2, "--image: File does not exist: " + At("nnnn")},
      {"--call " + long_name, 2, "--call: no slot named 'nnnn"},
      {"--call ReadRegister 0x" + long_name, 2, "argument 1 '0xnnnn"},
      // A board's log that cannot be compared, and what cannot go with the comparison.
      {"--compare-log " + At("missing.log"), 2,
       "--compare-log: cannot read '" + At("missing.log") + "': No such file or directory"},
      {"--compare-log " + dir_.string(), 2, "' is a directory, not a serial log"},
      {"--compare-log " + At("plain"), 2,
       "--compare-log: '" + At("plain") + "' holds no line with 'ThermalDxe: ' in its 1 lines"},
      {"--compare-log " + At("board.log") + " --call ReadRegister 0", 2,
       "--compare-log: not with --call"},
      {"--compare-log " + At("board.log") + " --trace", 2, "--compare-log: not with --trace"},
      // What passes the checks before the run leaves nothing behind when the run is refused.
      {"--vcd " + At("run.vcd") + " --dump-acpi " + At("new/tables") + " --image " +
           At("empty.efi"),
       2, "is empty"},
  };
  const std::set<std::string> given = Entries();
  for (size_t i = 0; i < std::size(cases); i++) {
    const Case &c = cases[i];
    const test::CommandRun run = test::RunThermalSim(c.arguments, c.stdout_to);
    EXPECT_EQ(run.status, c.status) << "case " << i << ": " << c.arguments.substr(0, 120) << "\n"
                                    << run.out.substr(0, 400);
    EXPECT_THAT(run.out, HasSubstr(c.message)) << "case " << i;
    EXPECT_THAT(run.out, Not(HasSubstr("/proc/self"))) << "case " << i;
    EXPECT_THAT(run.out, Not(::testing::ContainsRegex("/proc/[0-9]+/"))) << "case " << i;
    if (c.status == 2) {
      EXPECT_THAT(run.out, Not(HasSubstr("Entry point"))) << "case " << i << ": ran";
      // Short, whatever was typed; the list of slot names a refusal ends with is the table's.
      EXPECT_LT(test::WithoutSlotList(run.out).size(), 500u)
          << "case " << i << ": " << run.out.substr(0, 600);
    }
  }
  EXPECT_EQ(Entries(), given) << "a check before the run left a file or directory";
}

} // namespace
