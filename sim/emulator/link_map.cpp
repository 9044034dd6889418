#include "link_map.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../core/hex.h"

namespace sim {

namespace {

constexpr char kPreferredBase[] = "Preferred load address is";
// The header of the public symbols; the static symbols follow them.
constexpr char kPublicsHeader[] = "Publics by Value";
// How much of a line an error quotes.
constexpr size_t kQuotedLineLength = 80;

bool IsHex(const std::string &text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
  });
}

[[noreturn]] void FailLine(size_t number, const std::string &what) {
  throw LinkMapError("line " + std::to_string(number) + ": " + what);
}

// The first byte of a line that is no text (a control character other than a tab or a
// carriage return), or -1.
int NonTextByte(const std::string &line) {
  for (char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t' && c != '\r') || byte == 0x7F) {
      return byte;
    }
  }
  return -1;
}

// Whether a field has the shape of a location: "0001:00000c0c".
bool IsLocation(const std::string &field) {
  return field.find(':') == 4 && IsHex(field.substr(0, 4)) && IsHex(field.substr(5));
}

bool StartsWithLocation(const std::string &line) {
  std::istringstream in(line);
  std::string location;
  return in >> location && IsLocation(location);
}

// The fields of a symbol line, or nullopt for any other line:
// " 0001:00000c0c       _ModuleEntryPoint          0000000140001c0c     ThermalDriver.cpp.obj"
struct SymbolFields {
  std::string location, name, address;
};
std::optional<SymbolFields> SymbolLineFields(const std::string &line) {
  std::istringstream in(line);
  SymbolFields fields;
  if (!(in >> fields.location >> fields.name >> fields.address) || !IsLocation(fields.location) ||
      fields.address.size() != 16 || !IsHex(fields.address)) {
    return std::nullopt;
  }
  return fields;
}

// The symbol a line names, or nullopt for an absolute one (below the preferred base).
std::optional<LinkMapSymbol> SymbolOf(const SymbolFields &fields, uint64_t base) {
  const uint64_t value = std::stoull(fields.address, nullptr, 16);
  if (value < base) {
    return std::nullopt; // absolute symbols such as __ImageBase's relatives
  }
  return LinkMapSymbol{
      .name = UndecoratedName(fields.name),
      .mangled = fields.name,
      .rva = value - base,
      .section = static_cast<uint16_t>(std::stoul(fields.location.substr(0, 4), nullptr, 16))};
}

} // namespace

std::string UndecoratedName(const std::string &mangled) {
  if (mangled.size() < 2 || mangled[0] != '?' || mangled[1] == '?') {
    return mangled; // undecorated, or a special or template name: shown as the map has it
  }
  const size_t end = mangled.find("@@");
  if (end == std::string::npos) {
    return mangled;
  }
  std::vector<std::string> parts;
  std::istringstream in(mangled.substr(1, end - 1));
  for (std::string part; std::getline(in, part, '@');) {
    parts.push_back(part);
  }
  std::string out;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    out += (out.empty() ? "" : "::") + *it;
  }
  return out;
}

std::string LinkMapPathFor(const std::string &image_path) {
  const size_t slash = image_path.find_last_of('/');
  const size_t dot = image_path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    return image_path + ".map";
  }
  return image_path.substr(0, dot) + ".map";
}

LinkMap LinkMap::Parse(const std::string &text) {
  LinkMap map;
  std::istringstream in(text);
  bool in_symbol_lists = false; // past the publics header: every located line is a symbol
  size_t number = 0;
  for (std::string line; std::getline(in, line);) {
    number++;
    if (const int byte = NonTextByte(line); byte >= 0) {
      FailLine(number, "holds the byte " + HexString(static_cast<uint64_t>(byte), 2) +
                           ", which is no text");
    }
    const size_t at = line.find(kPreferredBase);
    if (at != std::string::npos) {
      std::istringstream value(line.substr(at + sizeof(kPreferredBase) - 1));
      std::string hex;
      value >> hex;
      if (!IsHex(hex) || hex.size() > 16) {
        FailLine(number, "preferred load address '" + hex + "' is not a hex number");
      }
      map.preferred_base_ = std::stoull(hex, nullptr, 16);
      continue;
    }
    if (line.find(kPublicsHeader) != std::string::npos) {
      in_symbol_lists = true;
      continue;
    }
    if (map.preferred_base_ == 0) {
      continue;
    }
    const std::optional<SymbolFields> fields = SymbolLineFields(line);
    if (!fields) {
      if (in_symbol_lists && StartsWithLocation(line)) {
        FailLine(number, "not a symbol (location, name, 16-digit address): '" +
                             line.substr(0, kQuotedLineLength) + "'");
      }
      continue;
    }
    if (auto symbol = SymbolOf(*fields, map.preferred_base_)) {
      map.symbols_.push_back(std::move(*symbol));
    }
  }
  std::stable_sort(map.symbols_.begin(), map.symbols_.end(),
                   [](const LinkMapSymbol &a, const LinkMapSymbol &b) { return a.rva < b.rva; });
  return map;
}

std::optional<LinkMap> LinkMap::Load(const std::string &path) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) {
    return std::nullopt; // no map beside the image: the parts that need one say so
  }
  // A link to a device (/dev/zero) or a directory is no map; nor is a file larger than any.
  if (!std::filesystem::is_regular_file(path, error)) {
    throw LinkMapError(path + ": not a regular file");
  }
  const std::string too_large =
      path + ": larger than the " + std::to_string(kMaxLinkMapSize) + " bytes a link map may have";
  if (std::filesystem::file_size(path, error) > kMaxLinkMapSize) {
    throw LinkMapError(too_large);
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw LinkMapError(path + ": cannot be opened");
  }
  std::string text;
  char chunk[1 << 16];
  while (in.read(chunk, sizeof(chunk)) || in.gcount() > 0) {
    text.append(chunk, static_cast<size_t>(in.gcount()));
    if (text.size() > kMaxLinkMapSize) {
      throw LinkMapError(too_large); // it grew since its size was asked
    }
  }
  LinkMap map;
  try {
    map = Parse(text);
  } catch (const LinkMapError &failure) {
    throw LinkMapError(path + " " + failure.what());
  }
  if (map.symbols_.empty()) {
    return std::nullopt;
  }
  return map;
}

const LinkMapSymbol *LinkMap::Find(const std::string &name) const {
  for (const LinkMapSymbol &symbol : symbols_) {
    if (symbol.name == name) {
      return &symbol;
    }
  }
  return nullptr;
}

const LinkMapSymbol *LinkMap::Enclosing(uint64_t rva, uint16_t section) const {
  const LinkMapSymbol *found = nullptr;
  for (const LinkMapSymbol &symbol : symbols_) {
    if (symbol.rva > rva) {
      break;
    }
    if (symbol.section == section) {
      found = &symbol;
    }
  }
  return found;
}

} // namespace sim
