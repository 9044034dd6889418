#!/usr/bin/env bash
# ThermalDxe.fv as UEFIExtract reads it: one DXE driver file with the name GUID, user-interface
# name and version of docs/integration.md, its sections PE32, DXE dependency, UI and version in
# that order, the dependency expression of that page, valid volume, file header and file data
# checksums, erase polarity 1, no complaint from the parser; the PE32 body found by the file's
# GUID is ThermalDxe.efi byte for byte, and the whole file is ThermalDxe.ffs.
#
#   check-firmware-volume.sh check VOLUME FFS IMAGE DOC WORKDIR
#   check-firmware-volume.sh corrupt KIND VOLUME FFS IMAGE DOC WORKDIR
#
# corrupt flips one bit of a copy (KIND: volume-checksum, header-checksum, data-checksum) and
# passes only when the check then fails with UEFIExtract's complaint about that checksum.
set -euo pipefail

# The parser's note for a volume without the reset vector's file: this one is not the boot
# volume, so it has none.
readonly NO_TOP_FILE='parse: not a single Volume Top File is found, the image may be corrupted'
readonly FILE_HEADER_SIZE=24
readonly SECTION_HEADER_SIZE=4
readonly VOLUME_CHECKSUM_OFFSET=50
readonly VOLUME_HEADER_LENGTH_OFFSET=48
readonly FILE_HEADER_CHECKSUM_OFFSET=16
readonly PE32_BODY_BYTE=0x100 # a byte well inside the image

fail() {
  echo "check-firmware-volume: $*" >&2
  exit 1
}

# doc_value NAME: the value column of the row for constant NAME in the integration doc.
doc_value() {
  sed -n "s/^| \`$1\` | \`\([^\`]*\)\`.*/\1/p" "$doc" | head -1
}

check() {
  local volume=$1 ffs=$2 image=$3 dir=$4
  rm -rf "$dir"
  mkdir -p "$dir"
  cp "$volume" "$dir/ThermalDxe.fv"
  cd "$dir"

  local guid name build version
  guid=$(doc_value THERMAL_DXE_FILE_GUID)
  name=$(doc_value THERMAL_DXE_UI_NAME | sed 's/^u"\(.*\)"$/\1/')
  build=$(doc_value THERMAL_DXE_BUILD_NUMBER)
  version=$(doc_value THERMAL_DXE_VERSION_STRING | sed 's/^u"\(.*\)"$/\1/')
  [[ -n $guid && -n $name && -n $build && -n $version ]] ||
    fail "the firmware file's rows are missing from $doc"

  local messages
  messages=$(UEFIExtract ThermalDxe.fv 2>&1 | grep -vxF "$NO_TOP_FILE" || true)
  [[ -z $messages ]] || fail "UEFIExtract: $messages"

  local report=ThermalDxe.fv.report.txt
  local files
  files=$(grep -E '^ File ' "$report" || true)
  [[ $(wc -l <<<"$files") == 1 ]] || fail "expected one file, the report has: $files"
  grep -q "| DXE driver .*-- $guid | $name\$" <<<"$files" ||
    fail "expected DXE driver $guid named $name, the report has: $files"
  local sections
  sections=$(awk -F'|' '$1 ~ /^ Section/ { gsub(/^ +| +$/, "", $2); print $2 }' "$report" |
    paste -sd,)
  [[ $sections == "PE32 image,DXE dependency,UI,Version" ]] ||
    fail "sections in the file: $sections"

  local volume_info file_dir
  volume_info=$(find ThermalDxe.fv.dump -maxdepth 2 -path '*/0 *' -name info.txt | head -1)
  grep -q '^Checksum: .*, valid$' "$volume_info" || fail "volume checksum: $(grep '^Checksum' "$volume_info")"
  grep -qx 'Erase polarity: 1' "$volume_info" || fail "erase polarity is not 1"
  file_dir=$(dirname "$(grep -lx "File GUID: $guid" -r ThermalDxe.fv.dump --include=info.txt)")
  grep -q '^Header checksum: .*, valid$' "$file_dir/info.txt" || fail "file header checksum invalid"
  grep -q '^Data checksum: .*, valid$' "$file_dir/info.txt" || fail "file data checksum invalid"

  local expected_depex parsed_depex
  expected_depex=$(awk '/^```depex$/ { inside = 1; next } inside && /^```$/ { exit } inside' "$doc")
  parsed_depex=$(sed -n '/^Parsed expression:$/,$p' "$file_dir"/*"DXE dependency section/info.txt" |
    tail -n +2)
  [[ $parsed_depex == "$expected_depex" ]] ||
    fail "dependency expression: $parsed_depex; $doc has: $expected_depex"
  grep -qx "Text: $name" "$file_dir"/*"UI section/info.txt" || fail "UI section is not $name"
  grep -qx "Build number: $build" "$file_dir"/*"Version section/info.txt" ||
    fail "version section's build number is not $build"
  grep -qx "Version string: $version" "$file_dir"/*"Version section/info.txt" ||
    fail "version section's string is not $version"

  # By the file's GUID, as a platform's tools find it: the PE32 body and the whole file.
  UEFIExtract ThermalDxe.fv "$guid" -o pe32 -m body -t 10 >/dev/null 2>&1 ||
    fail "no PE32 section found in file $guid"
  cmp pe32/body.bin "$image" || fail "the PE32 body is not $image"
  UEFIExtract ThermalDxe.fv "$guid" -o file -m file >/dev/null 2>&1 || fail "file $guid not found"
  cmp file/file.ffs "$ffs" || fail "the file in the volume is not $ffs"
  echo "ThermalDxe.fv: DXE driver $guid ($name $version, build $build): sections $sections;" \
    "checksums valid; PE32 body is ThermalDxe.efi"
}

# flip_bit FILE OFFSET
flip_bit() {
  local byte
  byte=$(od -An -tu1 -j "$2" -N1 "$1" | tr -d ' ')
  printf "$(printf '\\%03o' $((byte ^ 1)))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}

corrupt() {
  local kind=$1 volume=$2 ffs=$3 image=$4 dir=$5
  mkdir -p "$dir"
  local copy=$dir/corrupt.fv header_length offset complaint
  cp "$volume" "$copy"
  header_length=$(od -An -tu2 -j $VOLUME_HEADER_LENGTH_OFFSET -N2 "$copy" | tr -d ' ')
  case $kind in
  volume-checksum)
    offset=$VOLUME_CHECKSUM_OFFSET complaint='volume header checksum is invalid' ;;
  header-checksum)
    offset=$((header_length + FILE_HEADER_CHECKSUM_OFFSET)) complaint='invalid header checksum' ;;
  data-checksum)
    offset=$((header_length + FILE_HEADER_SIZE + SECTION_HEADER_SIZE + PE32_BODY_BYTE))
    complaint='invalid data checksum' ;;
  *) fail "unknown corruption $kind" ;;
  esac
  flip_bit "$copy" "$offset"
  local output status=0
  output=$(check "$copy" "$ffs" "$image" "$dir/check" 2>&1) || status=$?
  ((status != 0)) || fail "$kind: a corrupted volume passed the check"
  grep -q "$complaint" <<<"$output" || fail "$kind: failed, but not for the checksum: $output"
  echo "$kind: rejected ($complaint)"
}

mode=$1
shift
case $mode in
check)
  doc=$4
  check "$1" "$2" "$3" "$5"
  ;;
corrupt)
  doc=$5
  corrupt "$1" "$2" "$3" "$4" "$6"
  ;;
*) fail "unknown mode $mode" ;;
esac
