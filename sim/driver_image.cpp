#include "driver_image.h"

#include <cstdio>
#include <dlfcn.h>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace sim {

static std::string CopyToPrivateFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot open driver image " + path);
  }
  char name[] = "/tmp/thermal-dxe-image-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) {
    throw std::runtime_error("cannot create a private copy of the driver image");
  }
  close(fd);
  std::ofstream out(name, std::ios::binary);
  out << in.rdbuf();
  if (!out) {
    std::remove(name);
    throw std::runtime_error("cannot write the private copy of the driver image");
  }
  return name;
}

DriverImage::DriverImage(const std::string &path) : LoadedImage(path) {
  // The copy stays on disk while it is loaded: a sanitizer report names the driver's functions
  // by reading the symbols from the loaded file.
  copy_ = CopyToPrivateFile(path);
  handle_ = dlopen(copy_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const std::string error = dlerror();
    std::remove(copy_.c_str());
    throw std::runtime_error("cannot load driver image: " + error);
  }
  entry_ = reinterpret_cast<EntryPoint>(dlsym(handle_, "_ModuleEntryPoint"));
  if (entry_ == nullptr) {
    dlclose(handle_);
    std::remove(copy_.c_str());
    throw std::runtime_error("driver image has no _ModuleEntryPoint");
  }
}

DriverImage::~DriverImage() {
  dlclose(handle_);
  std::remove(copy_.c_str());
}

void *DriverImage::Symbol(const char *name) const {
  return dlsym(handle_, name);
}

} // namespace sim
