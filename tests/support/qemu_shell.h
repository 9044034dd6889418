// A QEMU machine (software emulation) running OVMF, whose own shell loads one image from a
// directory drive through a startup.nsh, watched through QMP: registers, guest memory and the
// serial console. The machine is killed when the object goes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/loaded_image_check.h"

namespace test {

struct QemuTools {
  std::string qemu;     // qemu-system-x86_64
  std::string ovmf_dir; // holding OVMF_CODE.fd and OVMF_VARS.fd
};

// The emulator on PATH and OVMF (OVMF_DIR, else /usr/share/OVMF); nullopt when either is missing.
std::optional<QemuTools> FindQemuTools();

class QemuShellMachine {
public:
  // Boots machine ("pc", "q35") with image copied to the drive as the file the shell loads.
  QemuShellMachine(const QemuTools &tools, const std::string &machine, const std::string &image,
                   const std::string &workdir);
  ~QemuShellMachine();
  QemuShellMachine(const QemuShellMachine &) = delete;
  QemuShellMachine &operator=(const QemuShellMachine &) = delete;

  // The serial console so far, without carriage returns and terminal escape sequences.
  std::string Console() const;
  bool Running();
  // A key on the machine's keyboard, by QEMU's key name ("ret").
  void PressKey(const std::string &key);
  CpuSample Registers();
  std::optional<std::vector<uint8_t>> Read(uint64_t address, size_t size);
  GuestMemoryReader Reader() {
    return [this](uint64_t address, size_t size) { return Read(address, size); };
  }

private:
  nlohmann::json Execute(const std::string &command, const nlohmann::json &arguments = {});
  void Connect();

  std::string workdir_;
  pid_t pid_ = -1;
  int qmp_ = -1;
  std::string pending_; // QMP text received after the last full line
  size_t reads_ = 0;
};

// The shell's prompt that counts down before it runs startup.nsh; any key skips the wait.
constexpr const char *kStartupCountdown = "to skip startup.nsh";
// The shell's prompt on the drive, once startup.nsh has changed to it.
constexpr const char *kScriptRunning = "FS0:\\>";
// What the firmware's exception handler prints before it stops the CPU.
constexpr const char *kExceptionDump = "!!!! X64 Exception";

} // namespace test
