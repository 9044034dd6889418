#!/usr/bin/env bash
# Shows one check of check-efi-image.sh at work: builds a small image that is wrong in exactly
# one way (or, for "good", in none) with the firmware compiler and flags, runs the checker and
# expects it to reject the image for that reason (or to pass it).
#
#   check-efi-image-test.sh CASE CHECKER CXX LLD_LINK WORKDIR COMPILE_FLAGS... -- LINK_FLAGS...
set -euo pipefail

case_name=$1 checker=$2 cxx=$3 lld_link=$4 workdir=$5
shift 5
compile_flags=()
while (($# > 0)) && [[ $1 != -- ]]; do
  compile_flags+=("$1")
  shift
done
shift || true
link_flags=("$@")

dir=$workdir/$case_name
rm -rf "$dir"
mkdir -p "$dir"
cd "$dir"

# A driver that is right in every way the checker looks at: an entry point, a table of function
# pointers (absolute addresses, so base relocations) and a stack frame over 4 KiB, which the
# firmware flags must build without a __chkstk call.
cat >good.cpp <<'EOF'
typedef unsigned long long UINTN;
struct TABLE {
  UINTN (*Twice)(UINTN);
};
static UINTN Twice(UINTN Value) { return 2 * Value; }
TABLE mTable = {Twice};
UINTN FillLargeFrame(UINTN Seed) {
  volatile unsigned char Buffer[8192];
  for (UINTN Index = 0; Index < sizeof(Buffer); Index++) {
    Buffer[Index] = static_cast<unsigned char>(Seed + Index);
  }
  return Buffer[Seed % sizeof(Buffer)];
}
extern "C" __attribute__((ms_abi)) UINTN _ModuleEntryPoint(void *, void *) {
  return mTable.Twice(FillLargeFrame(1));
}
extern "C" __attribute__((ms_abi)) UINTN OtherEntry(void *, void *) { return 0; }
EOF

compile() { # SOURCE OBJECT [EXTRA_FLAGS...]
  local source=$1 object=$2
  shift 2
  "$cxx" --target=x86_64-unknown-windows -std=c++20 "${compile_flags[@]}" "$@" -c "$source" \
    -o "$object"
}
link() { # IMAGE [EXTRA_FLAGS...] -- OBJECTS...
  local image=$1
  shift
  local extra=()
  while [[ $1 != -- ]]; do
    extra+=("$1")
    shift
  done
  shift
  "$lld_link" "${link_flags[@]}" "${extra[@]}" /map:image.map "/out:$image" "$@"
}

# expect_rejection PHRASE MODE ARGS...: the checker must fail, saying PHRASE.
expect_rejection() {
  local phrase=$1
  shift
  if bash "$checker" "$@" >checker.out 2>&1; then
    echo "checker accepted a bad image ($case_name):"
    cat checker.out
    exit 1
  fi
  if ! grep -qF -- "$phrase" checker.out; then
    echo "checker rejected the $case_name image, but not for '$phrase':"
    cat checker.out
    exit 1
  fi
  echo "rejected as expected: $(grep -F -- "$phrase" checker.out)"
}

case $case_name in
good)
  compile good.cpp good.obj
  link good.efi -- good.obj
  bash "$checker" objects good.obj
  bash "$checker" image good.efi image.map
  ;;
pe32)
  compile good.cpp good.obj --target=i686-unknown-windows
  link good.efi /machine:x86 -- good.obj
  expect_rejection "not PE32+" image good.efi image.map
  ;;
machine)
  compile good.cpp good.obj --target=aarch64-unknown-windows
  link good.efi /machine:arm64 -- good.obj
  expect_rejection "machine IMAGE_FILE_MACHINE_ARM64" image good.efi image.map
  ;;
subsystem)
  compile good.cpp good.obj
  link good.efi /subsystem:efi_application -- good.obj
  expect_rejection "subsystem IMAGE_SUBSYSTEM_EFI_APPLICATION" image good.efi image.map
  ;;
entry)
  compile good.cpp good.obj
  link good.efi /entry:OtherEntry -- good.obj
  expect_rejection "is not _ModuleEntryPoint" image good.efi image.map
  ;;
debug-text)
  cat >debug.cpp <<'EOF'
const char *volatile mLine = "ThermalDxe: INFO entry";
extern "C" __attribute__((ms_abi)) unsigned long long _ModuleEntryPoint(void *, void *) {
  return static_cast<unsigned long long>(mLine[0]);
}
EOF
  compile debug.cpp debug.obj
  link debug.efi -- debug.obj
  RELEASE_IMAGE=1 expect_rejection "carries the debug log's text" image debug.efi image.map
  ;;
size)
  compile good.cpp good.obj
  link good.efi -- good.obj
  SIZE_BUDGET=512 expect_rejection "over the budget of 512 bytes" image good.efi image.map
  ;;
relocations)
  compile good.cpp good.obj
  link good.efi /dynamicbase:no /fixed -- good.obj
  expect_rejection "no base relocations" image good.efi image.map
  ;;
imports)
  # A function of another image, reached through an import library.
  cat >helper.cpp <<'EOF'
extern "C" unsigned long long HelperFunction(unsigned long long Value) { return Value + 1; }
EOF
  cat >importer.cpp <<'EOF'
extern "C" unsigned long long HelperFunction(unsigned long long Value);
extern "C" __attribute__((ms_abi)) unsigned long long _ModuleEntryPoint(void *, void *) {
  return HelperFunction(1);
}
EOF
  compile helper.cpp helper.obj
  "$lld_link" /nologo /dll /noentry /nodefaultlib /machine:x64 /export:HelperFunction \
    /out:Helper.dll /implib:Helper.lib helper.obj
  compile importer.cpp importer.obj
  link importer.efi -- importer.obj Helper.lib
  expect_rejection "imports:" image importer.efi image.map
  ;;
crt | crt-object)
  # A global whose initial value is computed at run time: a constructor in .CRT.
  cat >constructor.cpp <<'EOF'
typedef unsigned long long UINTN;
UINTN ReadCounter();
struct COUNTER {
  COUNTER() : Value(ReadCounter()) {}
  UINTN Value;
};
COUNTER mCounter;
UINTN ReadCounter() { // read at run time, so that no optimisation folds the constructor away
  volatile UINTN Counter = 7;
  return Counter;
}
extern "C" __attribute__((ms_abi)) UINTN _ModuleEntryPoint(void *, void *) {
  return mCounter.Value;
}
EOF
  compile constructor.cpp constructor.obj
  if [[ $case_name == crt ]]; then
    link constructor.efi -- constructor.obj
    expect_rejection "section .CRT" image constructor.efi image.map
  else
    expect_rejection "has a .CRT section" objects constructor.obj
  fi
  ;;
chkstk)
  # The same large frame with stack probes turned back on.
  compile good.cpp good.obj -mstack-arg-probe
  expect_rejection "calls __chkstk" objects good.obj
  ;;
*)
  echo "unknown case $case_name" >&2
  exit 2
  ;;
esac
