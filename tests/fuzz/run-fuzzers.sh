#!/bin/sh
# Builds the fuzzers and their seed corpora, then runs each fuzzer for a
# bounded time. Fails when a fuzzer finds a crash or a broken property.
#
#   tests/fuzz/run-fuzzers.sh [BUILD_DIR] [SECONDS]
#
# BUILD_DIR is configured with clang and -DKELVARA_FUZZ=ON when it has no
# cache yet (default build-fuzz beside the sources); SECONDS per fuzzer (12,
# so that the test command stays short with every format's fuzzer).
set -eu

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${1:-$source_dir/build-fuzz}
seconds=${2:-12}

if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DKELVARA_FUZZ=ON -DKELVARA_TESTS=OFF
fi
cmake --build "$build_dir" --target \
  fuzz_adapters_plain fuzz_adapters_enciphered fuzz_preferences fuzz_flash_control_file fuzz_vpd_field fuzz_rom_chain \
  fuzz_legacy_image fuzz_mbi fuzz_mbi_component fuzz_vpd_update fuzz_image_status fuzz_board_config_file \
  fuzz_two_set_image \
  kelvara_fuzz_seeds

work=$build_dir/fuzz-work
rm -rf "$work/seeds"
mkdir -p "$work/corpus" "$work/artifacts"
"$build_dir/bin/kelvara_fuzz_seeds" "$work/seeds"

run() {
  name=$1
  seeds=$2
  max_len=${3:-8192}
  mkdir -p "$work/corpus/$name"
  echo "== $name (${seconds}s)"
  # The corpus directory comes first so that new inputs are kept there.
  "$build_dir/bin/$name" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$work/artifacts/$name-" \
    "$work/corpus/$name" "$work/seeds/$seeds"
}

status=0
run fuzz_adapters_plain plain || status=1
run fuzz_adapters_enciphered enciphered || status=1
run fuzz_preferences preferences || status=1
run fuzz_flash_control_file flashctrl || status=1
run fuzz_vpd_field vpd || status=1
run fuzz_rom_chain romchain || status=1
run fuzz_legacy_image legacy || status=1
run fuzz_mbi mbi 65536 || status=1
run fuzz_mbi_component mbicomponent 65536 || status=1
run fuzz_vpd_update vpd || status=1
run fuzz_image_status imagestatus || status=1
run fuzz_board_config_file boardcfg || status=1
run fuzz_two_set_image twoset 65536 || status=1
if [ "$status" -ne 0 ]; then
  echo "run-fuzzers: a fuzzer failed; reproducers are in $work/artifacts" >&2
fi
exit "$status"
