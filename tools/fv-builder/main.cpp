// fv-builder: writes the driver's firmware file and a firmware volume holding it.
//
//   fv-builder ThermalDxe.efi ThermalDxe.ffs ThermalDxe.fv
//
// Exit status 0 when both were written, 1 when they could not be written (nothing
// half-written is left behind), 2 for a wrong command line or an image that cannot be read or
// packed.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>

#include "../exit_status.h"
#include "ThermalDxeFile.h"

namespace {

constexpr int EXPECTED_ARGUMENTS = 4;

bool ReadFile(const char *path, fv::Bytes *contents) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return false;
  }
  contents->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool WriteFile(const char *path, const fv::Bytes &contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(contents.data()),
            static_cast<std::streamsize>(contents.size()));
  out.close();
  if (!out) {
    std::remove(path);
    return false;
  }
  return true;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != EXPECTED_ARGUMENTS) {
    std::cerr << "usage: fv-builder IMAGE.efi OUT.ffs OUT.fv\n";
    return tool::kExitBadInput;
  }
  const char *image_path = argv[1];
  const char *file_path = argv[2];
  const char *volume_path = argv[3];
  fv::Bytes image;
  if (!ReadFile(image_path, &image) || image.empty()) {
    std::cerr << "fv-builder: cannot read " << image_path << "\n";
    return tool::kExitBadInput;
  }
  try {
    const fv::Bytes file = fv::ThermalDxeFirmwareFile(image);
    const fv::Bytes volume = fv::ThermalDxeFirmwareVolume(file);
    if (!WriteFile(file_path, file) || !WriteFile(volume_path, volume)) {
      std::remove(file_path);
      std::cerr << "fv-builder: cannot write " << file_path << " and " << volume_path << "\n";
      return tool::kExitRunFailed;
    }
  } catch (const std::exception &error) {
    std::cerr << "fv-builder: " << image_path << ": " << error.what() << "\n";
    return tool::kExitBadInput;
  }
  return tool::kExitDone;
}
