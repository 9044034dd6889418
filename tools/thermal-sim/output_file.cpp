/*
 * Checks output paths ahead of time and writes the outputs later. The checks return a problem as
 * text and remove whatever they created to find out; the writers throw OutputError. A passed check
 * reserves nothing, so the writers open the path anew and report their own failures.
 */
#include "output_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include "sim/core/user_text.h"

namespace report {

namespace {

namespace fs = std::filesystem;

constexpr mode_t kNewFileMode = 0666; // less the umask, as any program creates files
// mkdtemp needs the six X at the end and replaces them with a unique suffix.
constexpr char kProbeName[] = ".thermal-sim-probe-XXXXXX";

std::string Shown(const std::string &path) {
  return "'" + sim::Shortened(path, sim::kShownNameChars) + "'";
}

std::string ErrnoText(int error) {
  return std::strerror(error);
}

// The part of path that exists: path itself, or its nearest existing parent; nullopt with
// problem set when looking fails for another reason than a missing entry.
std::optional<fs::path> ExistingPart(const fs::path &path, std::string &problem) {
  // For out/a/b where only out exists, this looks at out/a/b, then out/a, and returns out.
  fs::path part = path;
  for (;;) {
    std::error_code error;
    const fs::file_status status = fs::status(part, error);
    if (fs::exists(status)) {
      return part;
    }
    // A missing entry, or a file where a directory of the path should be: look further up.
    if (error && error != std::errc::no_such_file_or_directory &&
        error != std::errc::not_a_directory) {
      problem = "cannot look at " + Shown(part.string()) + ": " + error.message();
      return std::nullopt;
    }
    fs::path parent = part.parent_path();
    if (parent.empty()) {
      parent = ".";
    }
    // The root is its own parent, and "." comes back as "."; without this test the loop would not
    // end.
    if (parent == part) {
      problem = Shown(path.string()) + " has no existing part";
      return std::nullopt;
    }
    part = parent;
  }
}

} // namespace

std::optional<std::string> OutputFileProblem(const std::string &path) {
  if (path.empty()) {
    return "an empty path";
  }
  // Without O_TRUNC an existing file keeps its content, and O_NONBLOCK keeps a FIFO that has no
  // reader from blocking the open.
  int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  bool created = false;
  if (fd < 0 && errno == ENOENT) {
    // O_EXCL makes success mean that this call created the file, so the unlink below does not
    // remove one that appeared in between.
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, kNewFileMode);
    created = fd >= 0;
  }
  if (fd < 0) {
    return "cannot write " + Shown(path) + ": " + ErrnoText(errno);
  }
  close(fd);
  if (created) {
    unlink(path.c_str());
  }
  return std::nullopt;
}

std::optional<std::string> OutputDirectoryProblem(const std::string &dir) {
  if (dir.empty()) {
    return "an empty path";
  }
  std::string problem;
  const std::optional<fs::path> existing = ExistingPart(dir, problem);
  if (!existing) {
    return problem;
  }
  std::error_code error;
  // The existing part may be a file: for out/a where out is a file, the search stops at out.
  if (!fs::is_directory(*existing, error)) {
    return Shown(existing->string()) + " is not a directory";
  }
  std::string probe = (*existing / kProbeName).string();
  // Creating a directory tests what permission bits alone would not show, such as a read-only
  // mount. The name made is written into probe, which rmdir then uses.
  if (mkdtemp(probe.data()) == nullptr) {
    return "cannot create anything in " + Shown(existing->string()) + ": " + ErrnoText(errno);
  }
  rmdir(probe.c_str());
  return std::nullopt;
}

void WriteWhole(int fd, std::string_view bytes, const std::string &what) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      throw OutputError("cannot write " + what + ": " +
                        (written < 0 ? ErrnoText(errno) : "the write took nothing"));
    }
    // A write may take only part: if 4 of 10 bytes went out, the next one starts at the fifth.
    bytes.remove_prefix(static_cast<size_t>(written));
  }
}

void WriteWholeFile(const std::string &path, std::string_view bytes, const std::string &what) {
  const std::string named = what + " to " + Shown(path);
  const int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, kNewFileMode);
  if (fd < 0) {
    throw OutputError("cannot write " + named + ": " + ErrnoText(errno));
  }
  try {
    WriteWhole(fd, bytes, named);
  } catch (const OutputError &) {
    close(fd);
    throw;
  }
  // Some file systems report a failed write only at close, so its result counts as part of the
  // write.
  if (close(fd) != 0) {
    throw OutputError("cannot write " + named + ": " + ErrnoText(errno));
  }
}

} // namespace report
