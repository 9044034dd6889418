#!/usr/bin/env bash
# Checks that a linked image is one the firmware can load and run as a DXE driver, or that the
# objects going into it need nothing the firmware does not provide.
#
#   check-efi-image.sh image IMAGE MAP [--delete-on-failure]
#       PE32+, machine AMD64, subsystem EFI boot-service driver (11), entry point at the
#       address the link map gives _ModuleEntryPoint, base relocations present, no imports and
#       no .CRT section (static constructors, which no firmware runs); with SIZE_BUDGET in the
#       environment, at most that many bytes; with RELEASE_IMAGE=1, none of the debug log's
#       text (its line prefix "ThermalDxe: "): the release image is silent.
#   check-efi-image.sh objects OBJECT...
#       No object calls __chkstk (stack probes of frames over a page; nothing defines it) and no
#       object carries a .CRT section.
#
# Tools: READOBJ (llvm-readobj) and NM (llvm-nm) from the environment, or found on PATH.
# Exits non-zero with one line per failed check.
set -euo pipefail

READOBJ=${READOBJ:-llvm-readobj}
NM=${NM:-llvm-nm}

failures=()
DEBUG_LOG_PREFIX="ThermalDxe: "
fail() { failures+=("$1"); }

# Value of one "Field: value" line of llvm-readobj's header dump.
header_field() {
  awk -v field="$1" '$1 == field ":" { print $2; exit }' <<<"$headers"
}

check_image() {
  local image=$1 map=$2
  headers=$("$READOBJ" --file-headers "$image")

  local magic machine subsystem entry_rva image_base
  magic=$(header_field Magic)
  machine=$(header_field Machine)
  subsystem=$(header_field Subsystem)
  entry_rva=$(header_field AddressOfEntryPoint)
  image_base=$(header_field ImageBase)

  [[ $magic == 0x20B ]] || fail "not PE32+: optional-header magic ${magic:-missing}, expected 0x20B"
  [[ $machine == IMAGE_FILE_MACHINE_AMD64 ]] ||
    fail "machine ${machine:-missing}, expected IMAGE_FILE_MACHINE_AMD64"
  [[ $subsystem == IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER ]] ||
    fail "subsystem ${subsystem:-missing}, expected IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER (11)"

  # The image has no symbol table; the link map says where _ModuleEntryPoint went.
  local entry_va
  entry_va=$(awk '$2 == "_ModuleEntryPoint" { print $3; exit }' "$map")
  if [[ -z $entry_va || -z $entry_rva || -z $image_base ]]; then
    fail "entry point: _ModuleEntryPoint not found in link map $map"
  elif (((image_base + entry_rva) != 0x$entry_va)); then
    fail "entry point at RVA $entry_rva is not _ModuleEntryPoint (at RVA" \
      "$(printf '0x%X' $((0x$entry_va - image_base))))"
  fi

  local relocs
  relocs=$("$READOBJ" --coff-basereloc "$image" | grep -c 'Type: DIR64' || true)
  if [[ $(header_field BaseRelocationTableSize) == 0x0 || $relocs -eq 0 ]]; then
    fail "no base relocations: the firmware could not load the image at another address"
  fi

  local imports
  imports=$("$READOBJ" --coff-imports "$image" | awk '$1 == "Name:" { print $2 }' | sort -u |
    paste -sd, -)
  local field
  for field in ImportTableSize IATSize DelayImportDescriptorSize; do
    if [[ $(header_field $field) != 0x0 ]]; then
      fail "imports: $field is $(header_field $field)${imports:+ ($imports)}; a driver links to nothing"
      break
    fi
  done

  local crt
  crt=$("$READOBJ" --sections "$image" | awk '$1 == "Name:" && $2 ~ /^\.CRT/ { print $2 }' |
    paste -sd, -)
  [[ -z $crt ]] || fail "section $crt: static constructors, which no firmware runs"

  if [[ ${RELEASE_IMAGE:-0} == 1 ]] && grep -qaF "$DEBUG_LOG_PREFIX" "$image"; then
    fail "the release image carries the debug log's text '$DEBUG_LOG_PREFIX'"
  fi

  local size
  size=$(stat -c %s "$image")
  if [[ -n ${SIZE_BUDGET:-} ]] && ((size > SIZE_BUDGET)); then
    fail "size: $size bytes, over the budget of $SIZE_BUDGET bytes"
  fi

  if ((${#failures[@]} == 0)); then
    echo "$(basename "$image"): PE32+, AMD64, subsystem 11 (EFI boot-service driver)," \
      "entry _ModuleEntryPoint, base relocations: $relocs, no imports, no .CRT;" \
      "$size bytes${SIZE_BUDGET:+ (budget $SIZE_BUDGET)}"
  fi
}

# An LLVM bitcode object (link-time optimisation): its code and sections are made in the link,
# where a __chkstk call fails as an undefined symbol and a .CRT section is caught in the image.
is_bitcode() { [[ $(head -c 4 "$1" | od -An -tx1 | tr -d ' ') == 4243c0de ]]; }

check_objects() {
  local object
  for object in "$@"; do
    if is_bitcode "$object"; then
      continue
    fi
    if "$NM" --undefined-only "$object" | awk '{ print $NF }' | grep -qx '__chkstk'; then
      fail "$(basename "$object") calls __chkstk: a stack frame over 4 KiB built with stack probes"
    fi
    if "$READOBJ" --sections "$object" | awk '$1 == "Name:" { print $2 }' | grep -q '^\.CRT'; then
      fail "$(basename "$object") has a .CRT section: a global with a dynamic initializer"
    fi
  done
}

usage() {
  echo "usage: $0 image IMAGE MAP [--delete-on-failure] | $0 objects OBJECT..." >&2
  exit 2
}

(($# >= 2)) || usage
mode=$1
shift
case $mode in
image)
  (($# == 2 || $# == 3)) || usage
  check_image "$1" "$2"
  if ((${#failures[@]} != 0)) && [[ ${3:-} == --delete-on-failure ]]; then
    rm -f "$1" # so that the next build links it again instead of keeping a bad image
  fi
  subject=$1
  ;;
objects)
  check_objects "$@"
  subject="objects"
  ;;
*) usage ;;
esac

if ((${#failures[@]} != 0)); then
  for failure in "${failures[@]}"; do
    echo "$subject: $failure" >&2
  done
  exit 1
fi
