// The link map the firmware image's linker writes beside it (ThermalDxe.map): every public and
// static symbol with its address. The emulator reads it as a debugger reads a symbol file, to
// find the globals a report shows and to name the function a fault happened in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim {

// A map beside the image that cannot be read: not a regular file, too large, or a line that is
// not what a map holds; the text names the file and the line.
class LinkMapError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The largest map read: the shipped image's map is some 30 KB.
constexpr size_t kMaxLinkMapSize = 16 << 20;

struct LinkMapSymbol {
  std::string name;    // as a reader writes it: "mPmicOps", "I2cReadBytes", "_ModuleEntryPoint"
  std::string mangled; // as the map has it
  uint64_t rva = 0;
  uint16_t section = 0; // 1-based section number
};

class LinkMap {
public:
  // Reads a map file; nullopt when there is none or it has no symbols. Throws LinkMapError for
  // anything but a regular file of at most kMaxLinkMapSize bytes, or a line Parse cannot read.
  static std::optional<LinkMap> Load(const std::string &path);
  // Throws LinkMapError naming the line ("line 17: ...") for a line holding a byte that is no
  // text, or a line of the symbol lists that is not a symbol: a location, a name and a
  // 16-digit address.
  static LinkMap Parse(const std::string &text);

  uint64_t preferred_base() const { return preferred_base_; }
  const std::vector<LinkMapSymbol> &symbols() const { return symbols_; }
  // The symbol of that name, or null.
  const LinkMapSymbol *Find(const std::string &name) const;
  // The symbol at or nearest below rva in the same section as the symbol, or null: the
  // function an instruction address lies in.
  const LinkMapSymbol *Enclosing(uint64_t rva, uint16_t section) const;

private:
  uint64_t preferred_base_ = 0;
  std::vector<LinkMapSymbol> symbols_; // by rva
};

// "?Foo@Bar@@YAXXZ" -> "Bar::Foo"; names that are not decorated stay as they are.
std::string UndecoratedName(const std::string &mangled);

// The map beside an image: the same path with ".map" for its extension.
std::string LinkMapPathFor(const std::string &image_path);

} // namespace sim
