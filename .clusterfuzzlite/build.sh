#!/bin/bash
# Builds the fuzz targets of fuzz/ as OSS-Fuzz and ClusterFuzzLite build a project: with the
# engine's compiler and flags ($CXX, $CXXFLAGS; the project has no C sources, so $CC and $CFLAGS
# have nothing to build), linked with $LIB_FUZZING_ENGINE, compiled in $WORK, and written to
# $OUT: each target, its <target>_seed_corpus.zip, <target>.dict and <target>.options, and the
# driver module a whole boot loads, found beside the targets. The checkout is $SRC/thermal-dxe.
# THERMAL_JOBS caps the build's parallelism (one job per core otherwise).
set -euo pipefail

: "${SRC:?}" "${WORK:?}" "${OUT:?}" "${CXX:?}" "${LIB_FUZZING_ENGINE:?}"
project=$SRC/thermal-dxe
source "$project/scripts/common.sh"

build=$WORK/thermal-dxe-build
# The engine's flags are the whole story: no build type adds its own, the project adds no
# sanitizer or instrumentation of its own, and the simulated platform and libcrypto are linked
# into each target so that $OUT needs no library of the build's.
cmake -S "$project" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE= \
  -DCMAKE_CXX_COMPILER="$CXX" \
  -DCMAKE_CXX_FLAGS="${CXXFLAGS:-}" \
  -DBUILD_TESTING=OFF \
  -DTHERMAL_FUZZ=ON \
  -DTHERMAL_STATIC_SIM=ON \
  -DTHERMAL_FUZZ_INSTRUMENT= \
  -DTHERMAL_FUZZING_ENGINE="$LIB_FUZZING_ENGINE" \
  -DOPENSSL_USE_STATIC_LIBS=ON

fuzz_binaries=()
for target in "${FUZZ_TARGETS[@]}"; do
  fuzz_binaries+=("fuzz_$target")
done
cmake --build "$build" -j "$(job_count)" --target "${fuzz_binaries[@]}" thermal_driver \
  fuzz_dictionary_files

mkdir -p "$OUT"
cp "$build/ThermalDxe.so" "$OUT/"
for target in "${FUZZ_TARGETS[@]}"; do
  cp "$build/fuzz/fuzz_$target" "$OUT/$target"
  cp "$build/fuzz/fuzz_$target.dict" "$OUT/$target.dict"
  write_fuzz_options "$target" >"$OUT/$target.options"
  rm -f "$OUT/${target}_seed_corpus.zip"
  python3 -m zipfile -c "$OUT/${target}_seed_corpus.zip" "$project/fuzz/corpus/$target"/*
done
