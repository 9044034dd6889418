// What a file given as the driver image is, and whether the platform can load it, found out
// before anything runs: a file of the wrong kind is refused by what it is, not by the loader's
// words about a copy the user never named.
#pragma once

#include <stdexcept>
#include <string>

namespace sim {

// A file that cannot run as the driver image: the text names the file and what it is.
class ImageFileError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Throws ImageFileError unless the file is a PE32+ boot-service driver the CPU emulator can
// load (relocatable, within the room for images) or a host module with the driver's entry point.
// A file of another kind is named as what it is: empty, not a regular file, a firmware volume,
// a firmware file, a link map, not an executable at all.
void CheckDriverImageFile(const std::string &path);

} // namespace sim
