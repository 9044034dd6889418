#include "driver_image.h"

#include <dlfcn.h>
#include <fstream>
#include <link.h>
#include <map>
#include <memory>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "core/user_text.h"

namespace sim {

// One loaded copy of the module, with its writable memory as it was right after loading. A
// copy serves one image at a time; between images its writable memory is put back, which is
// what loading the file afresh would give, without the file or the dynamic linker.
struct ModuleCopy {
  int fd = -1;
  std::string path; // /proc/<pid>/fd/<fd>: a sanitizer's symbolizer can open it too
  void *handle = nullptr;
  EntryPoint entry = nullptr;
  struct Piece {
    uint8_t *address;
    std::vector<uint8_t> initial;
  };
  std::vector<Piece> writable;
  bool in_use = false;

  ModuleCopy() = default;
  ModuleCopy(const ModuleCopy &) = delete;
  ModuleCopy &operator=(const ModuleCopy &) = delete;
  ~ModuleCopy() {
    if (handle != nullptr) {
      dlclose(handle);
    }
    if (fd >= 0) {
      close(fd);
    }
  }
};

namespace {

// Which file a copy was made from: its path and the version of its contents.
struct Source {
  std::string path;
  off_t size;
  timespec modified;
  bool operator<(const Source &other) const {
    return std::tie(path, size, modified.tv_sec, modified.tv_nsec) <
           std::tie(other.path, other.size, other.modified.tv_sec, other.modified.tv_nsec);
  }
};

std::map<Source, std::vector<std::unique_ptr<ModuleCopy>>> &Copies() {
  static std::map<Source, std::vector<std::unique_ptr<ModuleCopy>>> copies;
  return copies;
}

Source SourceOf(const std::string &path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    throw DriverImageError(path, "it cannot be opened");
  }
  return {path, info.st_size, info.st_mtim};
}

// The file's bytes in an anonymous memory file: nothing on disk to leave behind or to lose.
int CopyToMemoryFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw DriverImageError(path, "it cannot be opened");
  }
  const int fd = memfd_create("ThermalDxe.so", MFD_CLOEXEC);
  if (fd < 0) {
    throw DriverImageError(path, "no memory file can be created for it");
  }
  char buffer[1 << 16];
  while (in.read(buffer, sizeof(buffer)) || in.gcount() > 0) {
    const auto length = static_cast<size_t>(in.gcount());
    if (write(fd, buffer, length) != static_cast<ssize_t>(length)) {
      close(fd);
      throw DriverImageError(path, "it cannot be copied into memory");
    }
  }
  return fd;
}

// Why the dynamic loader refused the copy, without the copy's /proc path its message starts
// with: that path is the simulator's own and means nothing to whoever gave the file.
std::string LoaderRefusal(const std::string &copy_path) {
  const char *error = dlerror();
  std::string message = error != nullptr ? error : "the dynamic loader refuses it";
  const std::string prefix = copy_path + ": ";
  if (message.rfind(prefix, 0) == 0) {
    message.erase(0, prefix.size());
  }
  return message;
}

// The module's writable load segments, less the part the dynamic linker made read-only after
// relocating it.
struct SegmentSearch {
  const char *path;
  std::vector<std::pair<uint8_t *, size_t>> pieces;
};

int FindWritableSegments(dl_phdr_info *info, size_t, void *data) {
  auto &search = *static_cast<SegmentSearch *>(data);
  if (info->dlpi_name == nullptr || std::string(info->dlpi_name) != search.path) {
    return 0;
  }
  uintptr_t relro_begin = 0, relro_end = 0;
  for (int i = 0; i < info->dlpi_phnum; i++) {
    const ElfW(Phdr) &header = info->dlpi_phdr[i];
    if (header.p_type == PT_GNU_RELRO) {
      relro_begin = info->dlpi_addr + header.p_vaddr;
      relro_end = relro_begin + header.p_memsz;
    }
  }
  for (int i = 0; i < info->dlpi_phnum; i++) {
    const ElfW(Phdr) &header = info->dlpi_phdr[i];
    if (header.p_type != PT_LOAD || (header.p_flags & PF_W) == 0) {
      continue;
    }
    uintptr_t begin = info->dlpi_addr + header.p_vaddr;
    const uintptr_t end = begin + header.p_memsz;
    if (relro_begin <= begin && relro_end > begin) {
      begin = relro_end; // the read-only part leads the segment
    }
    if (begin < end) {
      search.pieces.push_back({reinterpret_cast<uint8_t *>(begin), end - begin});
    }
  }
  return 1;
}

// Byte copies the address sanitizer does not look at: a module's writable segments hold the
// poisoned red zones around its globals, which a load writes as a whole.
__attribute__((no_sanitize("address"))) void CopyBytesUnchecked(uint8_t *to, const uint8_t *from,
                                                                size_t length) {
  for (size_t i = 0; i < length; i++) {
    to[i] = from[i];
  }
}

std::unique_ptr<ModuleCopy> LoadCopy(const std::string &path) {
  auto copy = std::make_unique<ModuleCopy>();
  copy->fd = CopyToMemoryFile(path);
  copy->path = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(copy->fd);
  copy->handle = dlopen(copy->path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (copy->handle == nullptr) {
    throw DriverImageError(path, LoaderRefusal(copy->path));
  }
  copy->entry = reinterpret_cast<EntryPoint>(dlsym(copy->handle, "_ModuleEntryPoint"));
  if (copy->entry == nullptr) {
    throw DriverImageError(path, "it has no _ModuleEntryPoint");
  }
  SegmentSearch search{copy->path.c_str(), {}};
  dl_iterate_phdr(&FindWritableSegments, &search);
  if (search.pieces.empty()) {
    throw DriverImageError(path, "it has no writable segment to restore between boots");
  }
  for (const auto &[address, length] : search.pieces) {
    ModuleCopy::Piece piece{address, std::vector<uint8_t>(length)};
    CopyBytesUnchecked(piece.initial.data(), address, length);
    copy->writable.push_back(std::move(piece));
  }
  return copy;
}

} // namespace

DriverImageError::DriverImageError(const std::string &path, const std::string &reason)
    : std::runtime_error("cannot load driver image '" + Shortened(path, kShownNameChars) +
                         "': " + reason),
      reason_(reason) {}

DriverImage::DriverImage(const std::string &path) : LoadedImage(path) {
  auto &copies = Copies()[SourceOf(path)];
  for (const auto &candidate : copies) {
    if (!candidate->in_use) {
      copy_ = candidate.get();
      break;
    }
  }
  if (copy_ == nullptr) {
    copies.push_back(LoadCopy(path));
    copy_ = copies.back().get();
  }
  for (const ModuleCopy::Piece &piece : copy_->writable) {
    CopyBytesUnchecked(piece.address, piece.initial.data(), piece.initial.size());
  }
  copy_->in_use = true;
  entry_ = copy_->entry;
}

DriverImage::~DriverImage() {
  copy_->in_use = false;
}

void *DriverImage::Symbol(const char *name) const {
  return dlsym(copy_->handle, name);
}

} // namespace sim
