#include "link_map.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace sim {

namespace {

constexpr char kPreferredBase[] = "Preferred load address is";

bool IsHex(const std::string &text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
  });
}

// " 0001:00000c0c       _ModuleEntryPoint          0000000140001c0c     ThermalDriver.cpp.obj"
std::optional<LinkMapSymbol> ParseSymbolLine(const std::string &line, uint64_t base) {
  std::istringstream in(line);
  std::string location, name, address;
  if (!(in >> location >> name >> address)) {
    return std::nullopt;
  }
  const size_t colon = location.find(':');
  if (colon != 4 || !IsHex(location.substr(0, 4)) || !IsHex(location.substr(5)) ||
      address.size() != 16 || !IsHex(address)) {
    return std::nullopt;
  }
  const uint64_t value = std::stoull(address, nullptr, 16);
  if (value < base) {
    return std::nullopt; // absolute symbols such as __ImageBase's relatives
  }
  return LinkMapSymbol{.name = UndecoratedName(name),
                       .mangled = name,
                       .rva = value - base,
                       .section =
                           static_cast<uint16_t>(std::stoul(location.substr(0, 4), nullptr, 16))};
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
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find(kPreferredBase);
    if (at != std::string::npos) {
      std::istringstream value(line.substr(at + sizeof(kPreferredBase) - 1));
      std::string hex;
      value >> hex;
      if (IsHex(hex)) {
        map.preferred_base_ = std::stoull(hex, nullptr, 16);
      }
      continue;
    }
    if (map.preferred_base_ == 0) {
      continue;
    }
    if (auto symbol = ParseSymbolLine(line, map.preferred_base_)) {
      map.symbols_.push_back(std::move(*symbol));
    }
  }
  std::stable_sort(map.symbols_.begin(), map.symbols_.end(),
                   [](const LinkMapSymbol &a, const LinkMapSymbol &b) { return a.rva < b.rva; });
  return map;
}

std::optional<LinkMap> LinkMap::Load(const std::string &path) {
  std::ifstream in(path);
  if (!in) {
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  LinkMap map = Parse(text.str());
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
