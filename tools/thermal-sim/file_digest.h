// The SHA-256 of a file, so that a report names exactly the driver image that ran.
#pragma once

#include <optional>
#include <string>

namespace report {

// The file's SHA-256 as 64 lowercase hex digits, or nothing when it cannot be read.
std::optional<std::string> Sha256OfFile(const std::string &path);

} // namespace report
