// thermal-sim's outputs, each written whole or not at all reported as written: standard output
// and the files the options name. A path that cannot take its output is found before the run.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace report {

// An output that could not be written whole: the text says which and why.
class OutputError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Why path cannot take an output file, or nullopt when it can: it is empty, a directory, or a
// place where no file can be opened or created. Changes nothing: an existing file is opened
// without being truncated, a new one is created and removed again.
std::optional<std::string> OutputFileProblem(const std::string &path);

// Why dir cannot take the files of a directory output, or nullopt when it can: it is empty, it
// or the nearest part of it that exists is not a directory, or nothing can be created there.
// Changes nothing: the probe it creates is removed again, and a missing dir is not created.
std::optional<std::string> OutputDirectoryProblem(const std::string &dir);

// Writes bytes to fd whole, however many writes that takes; what names the output in the
// OutputError thrown when a write fails or writes nothing.
void WriteWhole(int fd, std::string_view bytes, const std::string &what);

// Writes bytes to the file at path, created or truncated, and closes it; throws OutputError
// naming what and the path when any of that fails.
void WriteWholeFile(const std::string &path, std::string_view bytes, const std::string &what);

} // namespace report
