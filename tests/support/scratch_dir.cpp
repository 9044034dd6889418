#include "support/scratch_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>

namespace test {

namespace {

namespace fs = std::filesystem;

// Test names are cut to this many characters: a QEMU monitor socket inside the directory must
// keep its whole path within the 107 characters a Unix socket address holds.
constexpr size_t kShownTestNameChars = 40;

// Suite.Test of the running test (cut to its first characters), with the '/' of parameterised
// names made safe for a file name; "no-test" outside a test. The pid and a counter make the
// directory unique, the name only says whose it is.
std::string RunningTestName() {
  const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (info == nullptr) {
    return "no-test";
  }
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  std::replace(name.begin(), name.end(), '/', '_');
  return name.substr(0, kShownTestNameChars);
}

// Writes size bytes from data to path, failing the test when the file cannot be written.
void WriteBytes(const std::string &path, const char *data, size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(data, static_cast<std::streamsize>(size));
  out.close();
  EXPECT_TRUE(out.good()) << "cannot write " << path;
}

} // namespace

ScratchDir::ScratchDir() {
  static std::atomic<unsigned> next{0};
  const fs::path dir =
      fs::temp_directory_path() / ("thermal-" + RunningTestName() + "-" +
                                   std::to_string(::getpid()) + "-" + std::to_string(next++));
  // A directory of that name can only be left by an earlier process that had this pid.
  fs::remove_all(dir);
  fs::create_directories(dir);
  path_ = dir.string();
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string ScratchDir::Path(const std::string &name) const {
  return (fs::path(path_) / name).string();
}

std::string ScratchDir::Write(const std::string &name, const std::vector<uint8_t> &bytes) const {
  const std::string path = Path(name);
  WriteBytes(path, reinterpret_cast<const char *>(bytes.data()), bytes.size());
  return path;
}

std::string ScratchDir::Write(const std::string &name, const std::string &text) const {
  const std::string path = Path(name);
  WriteBytes(path, text.data(), text.size());
  return path;
}

} // namespace test
