/*
 * Boots the UEFI shell in a QEMU child process with the image under test on its drive, and
 * controls it over a QMP socket. The constructor prepares the working directory, forks QEMU and
 * finishes the QMP handshake, so a constructed machine is ready for commands. Key presses,
 * register dumps and memory reads all go through Execute, which pairs one request with one reply.
 * Bulk data takes another way: QEMU writes the serial console and memory dumps to files in the
 * working directory, and they are read back from there.
 */
#include "qemu_shell.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace test {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char *kDefaultOvmfDir = "/usr/share/OVMF";
constexpr const char *kImageOnDrive = "ThermalDxe.efi";
constexpr const char *kMemoryMegabytes = "256";
// QEMU makes its QMP socket before the firmware's first instruction.
constexpr auto kQmpSocketWait = 10s;

// A file that cannot be opened gives an empty string, so the console can be asked for before QEMU
// has created its log.
std::string ReadText(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Removes carriage returns and colour or cursor sequences: ESC[01;37mShell>\r\n becomes Shell>\n.
// Sequences with other characters after the bracket, such as '=' or '?', stay in the text.
std::string WithoutTerminalCodes(const std::string &text) {
  static const std::regex escape("\x1b\\[[0-9;]*[A-Za-z]|\r");
  return std::regex_replace(text, escape, "");
}

// The name goes into the pattern unescaped, so it must hold no regex characters. For CS in the
// example below, the match is 0038 and the result 0x38, the selector without the descriptor fields
// after it.
uint64_t RegisterValue(const std::string &dump, const std::string &name) {
  // "RIP=000000000de1b416", "CS =0038 0000000000000000 ffffffff ...": the first number.
  const std::regex pattern("\\b" + name + " *=([0-9a-f]+)");
  std::smatch match;
  if (!std::regex_search(dump, match, pattern)) {
    throw std::runtime_error("no " + name + " in the monitor's register dump:\n" + dump);
  }
  return std::stoull(match[1].str(), nullptr, 16);
}

} // namespace

// The first executable on PATH wins, and OVMF_DIR replaces the default firmware directory. The
// result is nullopt if either QEMU or OVMF_CODE.fd is missing.
std::optional<QemuTools> FindQemuTools() {
  QemuTools tools;
  const char *path = std::getenv("PATH");
  std::istringstream dirs(path == nullptr ? "" : path);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const fs::path candidate = fs::path(dir) / "qemu-system-x86_64";
    if (access(candidate.c_str(), X_OK) == 0) {
      tools.qemu = candidate;
      break;
    }
  }
  const char *ovmf = std::getenv("OVMF_DIR");
  tools.ovmf_dir = ovmf != nullptr ? ovmf : kDefaultOvmfDir;
  if (tools.qemu.empty() || !fs::exists(fs::path(tools.ovmf_dir) / "OVMF_CODE.fd")) {
    return std::nullopt;
  }
  return tools;
}

QemuShellMachine::QemuShellMachine(const QemuTools &tools, const std::string &machine,
                                   const std::string &image, const std::string &workdir)
    : workdir_(workdir) {
  const fs::path dir(workdir);
  // Everything in workdir is deleted, so it must be a directory used for nothing else. This also
  // clears an earlier run's socket and logs.
  fs::remove_all(dir);
  fs::create_directories(dir / "drive");
  fs::copy_file(image, dir / "drive" / kImageOnDrive);
  // The temporary stream closes at the end of this statement, so the script is on disk before QEMU
  // starts. The image is always copied under the one name the script loads.
  std::ofstream(dir / "drive" / "startup.nsh") << "fs0:\r\nload " << kImageOnDrive << "\r\n";
  // The variable store is the machine's to write: a copy, never the packaged file.
  fs::copy_file(fs::path(tools.ovmf_dir) / "OVMF_VARS.fd", dir / "vars.fd");

  const std::vector<std::string> args = {
      tools.qemu,
      "-machine",
      machine,
      "-m",
      kMemoryMegabytes,
      "-drive",
      "if=pflash,format=raw,readonly=on,file=" + tools.ovmf_dir + "/OVMF_CODE.fd",
      "-drive",
      "if=pflash,format=raw,file=" + (dir / "vars.fd").string(),
      "-drive",
      "format=raw,file=fat:rw:" + (dir / "drive").string(),
      "-serial",
      "file:" + (dir / "serial.log").string(),
      "-qmp",
      "unix:" + (dir / "qmp.sock").string() + ",server=on,wait=off",
      "-display",
      "none",
      "-monitor",
      "none",
      "-net",
      "none",
      "-no-reboot"};
  // These pointers borrow from args, which must stay unchanged until execv has run.
  std::vector<char *> argv;
  for (const std::string &arg : args) {
    argv.push_back(const_cast<char *>(arg.c_str()));
  }
  argv.push_back(nullptr);
  const std::string log = (dir / "qemu.log").string();
  pid_ = fork();
  if (pid_ == 0) {
    // The machine goes with the test process, however that ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const FILE *out = freopen(log.c_str(), "w", stdout);
    const FILE *err = freopen(log.c_str(), "a", stderr);
    if (out != nullptr && err != nullptr) {
      execv(argv[0], argv.data());
    }
    // Leaves without running the exit handlers or flushing the stdio buffers the child inherited
    // from the test process.
    _exit(127);
  }
  if (pid_ < 0) {
    throw std::runtime_error("cannot start " + tools.qemu);
  }
  Connect();
}

// The wait after the kill reaps the child, so no zombie is left.
QemuShellMachine::~QemuShellMachine() {
  if (qmp_ >= 0) {
    close(qmp_);
  }
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void QemuShellMachine::Connect() {
  const std::string socket_path = workdir_ + "/qmp.sock";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Using >= keeps one byte for the terminating zero, which the zeroed structure supplies.
  if (socket_path.size() >= sizeof(address.sun_path)) {
    throw std::runtime_error("QMP socket path too long: " + socket_path);
  }
  std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
  const auto deadline = std::chrono::steady_clock::now() + kQmpSocketWait;
  while (true) {
    qmp_ = socket(AF_UNIX, SOCK_STREAM, 0);
    if (connect(qmp_, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0) {
      break;
    }
    close(qmp_);
    qmp_ = -1;
    // A QEMU that has already exited ends the wait at once instead of using up the full timeout.
    if (!Running() || std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("QEMU did not open its QMP socket: " +
                               ReadText(workdir_ + "/qemu.log"));
    }
    std::this_thread::sleep_for(20ms);
  }
  // QMP accepts no other command until capabilities have been negotiated.
  Execute("qmp_capabilities");
}

nlohmann::json QemuShellMachine::Execute(const std::string &command,
                                         const nlohmann::json &arguments) {
  nlohmann::json request = {{"execute", command}};
  if (!arguments.is_null()) {
    request["arguments"] = arguments;
  }
  const std::string line = request.dump() + "\n";
  // MSG_NOSIGNAL turns a closed connection into an error here; otherwise SIGPIPE would kill the
  // test process.
  if (send(qmp_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
    throw std::runtime_error("QMP connection lost sending " + command);
  }
  // Replies come in order, with the greeting and asynchronous events between them.
  while (true) {
    // One recv may bring half a line or several lines. pending_ keeps what is left over, also
    // between calls, and lines with neither "error" nor "return" are dropped.
    const size_t newline = pending_.find('\n');
    if (newline == std::string::npos) {
      char buffer[4096];
      const ssize_t got = recv(qmp_, buffer, sizeof(buffer), 0);
      if (got <= 0) {
        throw std::runtime_error("QMP connection lost waiting for " + command);
      }
      pending_.append(buffer, static_cast<size_t>(got));
      continue;
    }
    const nlohmann::json reply = nlohmann::json::parse(pending_.substr(0, newline));
    pending_.erase(0, newline + 1);
    if (reply.contains("error")) {
      throw std::runtime_error("QMP " + command + ": " + reply["error"].dump());
    }
    if (reply.contains("return")) {
      return reply["return"];
    }
  }
}

std::string QemuShellMachine::Console() const {
  return WithoutTerminalCodes(ReadText(workdir_ + "/serial.log"));
}

bool QemuShellMachine::Running() {
  if (pid_ <= 0) {
    return false;
  }
  // A successful waitpid reaps the child and frees its process ID, so pid_ is cleared to keep the
  // destructor from signalling an unrelated process.
  if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

void QemuShellMachine::PressKey(const std::string &key) {
  // The key is a QEMU key code name such as "ret", sent as a list of one.
  Execute("send-key", {{"keys", {{{"type", "qcode"}, {"data", key}}}}});
}

CpuSample QemuShellMachine::Registers() {
  // All five registers come from one dump, so they describe the same moment.
  const std::string dump =
      Execute("human-monitor-command", {{"command-line", "info registers"}}).get<std::string>();
  return CpuSample{.rip = RegisterValue(dump, "RIP"),
                   .rsp = RegisterValue(dump, "RSP"),
                   .rdx = RegisterValue(dump, "RDX"),
                   .cs = RegisterValue(dump, "CS"),
                   .ss = RegisterValue(dump, "SS")};
}

std::optional<std::vector<uint8_t>> QemuShellMachine::Read(uint64_t address, size_t size) {
  // memsave reads through the CPU's page tables, as the code running there sees memory.
  const std::string file = workdir_ + "/memory-" + std::to_string(reads_++) + ".bin";
  try {
    Execute("memsave", {{"val", address}, {"size", size}, {"filename", file}});
  } catch (const std::runtime_error &) {
    // Any failure of the command counts as unreadable memory, a lost connection included.
    return std::nullopt;
  }
  const std::string bytes = ReadText(file);
  fs::remove(file);
  if (bytes.size() != size) {
    return std::nullopt;
  }
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

} // namespace test
