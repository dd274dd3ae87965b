#!/usr/bin/env bash
# Installs what is missing, builds the whole project with AddressSanitizer,
# UndefinedBehaviorSanitizer and leak detection into build-asan/ and runs the
# test suite there. Any report fails the run: undefined behaviour aborts at
# once, a leak fails the process at exit. Only third-party leak reports are suppressed, see
# tests/sanitizers/lsan.supp. The soak test is left out: the allocator's
# quarantine makes resident memory meaningless under the sanitizer.
set -euo pipefail

# shellcheck source=scripts/setup.sh
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
# GCC's sanitizer runtimes come with g++; the suite needs what scripts/test.sh
# installs.
install_packages "${BUILD_PACKAGES[@]}" "${WINDOW_PACKAGES[@]}" "${TEST_PACKAGES[@]}"

ASAN_BUILD_DIR="${ASAN_BUILD_DIR:-$ROOT/build-asan}"
JOBS="${JOBS:-$(nproc)}"
[ "$JOBS" -gt 2 ] && JOBS=2

SANITIZE="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"

cmake -S "$ROOT" -B "$ASAN_BUILD_DIR" -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS="$SANITIZE -O1" \
    -DCMAKE_EXE_LINKER_FLAGS="$SANITIZE" >/dev/null
cmake --build "$ASAN_BUILD_DIR" -j"$JOBS"

cd "$ASAN_BUILD_DIR"
# Qt's libraries have no frame pointers: without the slow unwinder a stack
# stops at the first Qt frame, and neither the reports nor the suppressions
# could name the code that allocated.
export ASAN_OPTIONS="detect_leaks=1:fast_unwind_on_malloc=0:strict_string_checks=1:detect_stack_use_after_return=1"
export LSAN_OPTIONS="suppressions=$ROOT/tests/sanitizers/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Resident memory means nothing under the sanitizer's allocator: the fault
# tests skip their memory bounds here.
export RUROZI_SANITIZED=1
QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software \
    ctest --output-on-failure -j"$JOBS" -LE soak
