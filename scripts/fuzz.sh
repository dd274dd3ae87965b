#!/usr/bin/env bash
# Installs what is missing (clang and its runtimes among it), builds the
# libFuzzer targets of fuzz/ with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer into build-fuzz/ and runs each for a bounded
# time, starting from its seed corpus in fuzz/corpus/<target>/.
#
#   scripts/fuzz.sh [SECONDS]   run every target SECONDS seconds (default 30;
#                               CI uses the default, a long run by hand e.g. 3600)
#   scripts/fuzz.sh --seeds     rebuild the seed corpora from real messages
#
# New inputs go to build-fuzz/corpus/<target>/, never into the checkout.
# A crash, hang (over 10 s), leak or sanitizer report fails the run and
# leaves the input in build-fuzz/artifacts/<target>/; once fixed, copy it
# into fuzz/corpus/<target>/ so every later run replays it.
set -euo pipefail

# shellcheck source=scripts/setup.sh
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
install_packages "${BUILD_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}"

FUZZ_BUILD_DIR="${FUZZ_BUILD_DIR:-$ROOT/build-fuzz}"
TARGETS=(fuzz_session fuzz_objectlist fuzz_config fuzz_bytes)
JOBS="${JOBS:-$(nproc)}"
[ "$JOBS" -gt 2 ] && JOBS=2

SANITIZE="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S "$ROOT" -B "$FUZZ_BUILD_DIR" -DCMAKE_BUILD_TYPE=Debug -DRUROZI_FUZZ=ON \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCMAKE_CXX_FLAGS="$SANITIZE -fsanitize=fuzzer-no-link -O1 -g" \
    -DCMAKE_EXE_LINKER_FLAGS="$SANITIZE" >/dev/null

if [ "${1:-}" = "--seeds" ]; then
    cmake --build "$FUZZ_BUILD_DIR" -j"$JOBS" --target fuzz-make-seeds
    "$FUZZ_BUILD_DIR/fuzz/fuzz-make-seeds" "$ROOT/fuzz/corpus"
    echo "Seed corpora written to fuzz/corpus/."
    exit 0
fi

SECONDS_PER_TARGET="${1:-30}"
cmake --build "$FUZZ_BUILD_DIR" -j"$JOBS" --target "${TARGETS[@]}"

# The configuration target writes and renames a file for every input;
# memory-backed storage keeps the disk from setting its pace.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    export TMPDIR=/dev/shm
fi
export ASAN_OPTIONS="detect_leaks=1:fast_unwind_on_malloc=0"
export LSAN_OPTIONS="suppressions=$ROOT/fuzz/lsan.supp"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
failed=0
for target in "${TARGETS[@]}"; do
    corpus="$FUZZ_BUILD_DIR/corpus/$target"
    artifacts="$FUZZ_BUILD_DIR/artifacts/$target/"
    log="$FUZZ_BUILD_DIR/$target.log"
    mkdir -p "$corpus" "$artifacts"
    status=0
    "$FUZZ_BUILD_DIR/fuzz/$target" -max_total_time="$SECONDS_PER_TARGET" -timeout=10 \
        -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts" \
        "$corpus" "$ROOT/fuzz/corpus/${target#fuzz_}" >"$log" 2>&1 || status=$?
    runs="$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$log" | tail -n1)"
    coverage="$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -n1)"
    if [ "$status" -eq 0 ]; then
        echo "$target: ${runs:-?} runs in ${SECONDS_PER_TARGET} s, ${coverage:-no coverage line}"
    else
        failed=1
        echo "$target: FAILED (exit $status), inputs kept in $artifacts"
        tail -n 60 "$log"
    fi
done
exit "$failed"
