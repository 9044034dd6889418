# shellcheck shell=bash disable=SC2034
# Shared by the scripts in this folder (sourced, not run): the Debian packages the project
# builds with, and installing the ones that are missing.

# Host build, simulator, thermal-sim and tests (g++), plus the ACPI compiler, the CPU
# emulator library, zlib (the timeline test inflates its picture with it), the JSON Schema
# validator some tests use and libcrypto (the report's SHA-256 of the driver image).
HOST_PACKAGES=(cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev libcli11-dev
  acpica-tools libunicorn-dev zlib1g-dev libvalijson-dev libssl-dev)
# The clang builds, clang's sanitizer runtimes, the firmware image (lld-link, llvm-readobj) and
# the layout check.
CLANG_PACKAGES=(clang lld llvm libclang-rt-dev clang-format)
# The firmware file and volume checker of the firmware suite (UEFIExtract), and the machine and
# firmware the UEFI probe boots on (QEMU with OVMF).
FIRMWARE_PACKAGES=(uefitool-cli qemu-system-x86 ovmf)
# Checkers the tests run on thermal-sim's output: sigrok's I2C decoder reads its VCD (and
# thermal-sim --compare-capture reads captures with it), the browser renders the boot timeline.
TEST_TOOL_PACKAGES=(sigrok-cli chromium)

# ensure_packages PACKAGE...: installs those not installed yet with apt-get (refreshing the
# package lists first, and only then); needs root or sudo when something is missing.
ensure_packages() {
  if ! command -v dpkg-query >/dev/null; then
    echo "not a Debian system: make sure these are installed: $*" >&2
    return 0
  fi
  local missing=() package
  for package in "$@"; do
    if [[ $(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null) != installed ]]; then
      missing+=("$package")
    fi
  done
  ((${#missing[@]} != 0)) || return 0

  local as_root=()
  if ((EUID != 0)); then
    if ! command -v sudo >/dev/null; then
      echo "missing packages: ${missing[*]}; run as root or install sudo" >&2
      exit 1
    fi
    as_root=(sudo)
  fi
  echo "== installing ${missing[*]}"
  "${as_root[@]}" apt-get update
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y --no-install-recommends "${missing[@]}"
}

# Parallel jobs for builds and test runs: one per core, or THERMAL_JOBS on a shared machine.
job_count() { echo "${THERMAL_JOBS:-$(nproc 2>/dev/null || echo 2)}"; }

# quietly COMMAND...: runs the command with its output kept aside, and shows that output only
# when the command fails.
quietly() {
  local log status=0
  log=$(mktemp)
  "$@" >"$log" 2>&1 || status=$?
  if ((status != 0)); then
    cat "$log" >&2
  fi
  rm -f "$log"
  return $status
}

# The fuzz suite's second engine: AFL++ with its libFuzzer-compatible driver (libAFLDriver.a).
FUZZ_PACKAGES=(afl++)

# The libFuzzer targets of fuzz/, each built as build/fuzz/fuzz/fuzz_TARGET.
FUZZ_TARGETS=(hob_walk table_loader table_removal scenario boot)

# The limits of one input, for every run of a target: seconds before it counts as a hang, and
# the memory past which it counts as a leak or a blow-up.
FUZZ_TIMEOUT_SECONDS=20
FUZZ_RSS_LIMIT_MB=3000
# The sanitizers' options for every run of a target: leaks count, and undefined behaviour stops
# the run with its stack.
FUZZ_ASAN_OPTIONS=detect_leaks=1
FUZZ_UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# write_fuzz_options TARGET: the target's .options file, as the fuzzing engines read it: its
# dictionary (beside it) and the limits above.
write_fuzz_options() {
  printf '[libfuzzer]\ndict = %s.dict\ntimeout = %s\nrss_limit_mb = %s\n' "$1" \
    "$FUZZ_TIMEOUT_SECONDS" "$FUZZ_RSS_LIMIT_MB"
}

# run_fuzz_target TARGET SECONDS: runs the built target from its checked-in corpus for that
# long, with its dictionary, keeping what it adds in build/fuzz/corpus/TARGET and a finding in
# build/fuzz/findings/. Returns the fuzzer's status: non-zero for a finding (a crash, a
# sanitizer report, a hang past the per-input timeout, a finding the target reports itself).
run_fuzz_target() {
  local target=$1 seconds=$2
  local work=build/fuzz/corpus/$target findings=build/fuzz/findings
  mkdir -p "$work" "$findings"
  ASAN_OPTIONS=$FUZZ_ASAN_OPTIONS UBSAN_OPTIONS=$FUZZ_UBSAN_OPTIONS \
    "build/fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout="$FUZZ_TIMEOUT_SECONDS" \
    -rss_limit_mb="$FUZZ_RSS_LIMIT_MB" -dict="build/fuzz/fuzz/fuzz_$target.dict" \
    -print_final_stats=1 -artifact_prefix="$findings/$target-" "$work" "fuzz/corpus/$target"
}

# build_stamp PRESET [BUILD_ARGS...]: the file that records a finished build of the preset with
# those arguments (all targets, or the ones named), so that the first build of what is asked
# shows its progress even where an earlier, narrower build already configured the folder.
build_stamp() {
  local preset=$1
  shift
  local what=${*:-all}
  echo "$root/build/$preset/.built-${what//[^A-Za-z0-9_.-]/_}"
}

# build_preset PRESET [BUILD_ARGS...]: configures and builds the preset. On the first build of
# what is asked the configure and build output goes to standard error as it happens (that is
# minutes, not seconds); afterwards both stay quiet unless they fail.
build_preset() {
  local preset=$1
  shift
  local stamp
  stamp=$(build_stamp "$preset" "$@")
  if [[ ! -f $stamp ]]; then
    echo "== first build of build/$preset${*:+ ($*)}: configuring and compiling what it needs" >&2
    cmake --preset "$preset" >&2 && cmake --build --preset "$preset" -j "$(job_count)" "$@" >&2 &&
      touch "$stamp"
    return
  fi
  quietly cmake --preset "$preset" && quietly cmake --build --preset "$preset" -j "$(job_count)" "$@"
}
