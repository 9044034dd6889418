// A directory of its own for the files one test writes. Its name holds the running test's name
// and the process id, so the suite run in several processes at once (ctest runs the single
// tests beside the shuffled whole) never has two tests share a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test {

class ScratchDir {
public:
  // Makes <temp dir>/thermal-<Suite>.<Test, cut>-<pid>-<n>, empty; n tells apart the directories
  // one process makes.
  ScratchDir();
  // Removes the directory with everything in it.
  ~ScratchDir();
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;

  // The path of the file called name in the directory; nothing is written.
  std::string Path(const std::string &name) const;
  // Writes the bytes (or text) to the file called name and returns its path.
  std::string Write(const std::string &name, const std::vector<uint8_t> &bytes) const;
  std::string Write(const std::string &name, const std::string &text) const;
  const std::string &path() const { return path_; }

private:
  std::string path_;
};

} // namespace test
