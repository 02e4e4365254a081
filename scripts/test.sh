#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds everything with warnings as errors,
# runs every test, then runs the audio graph's and the engine's tests again under
# ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/check-format.sh

BUILD=${TOVU_BUILD_DIR:-build}
cmake -G Ninja -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVU_WERROR=ON
cmake --build "$BUILD" -j "$(nproc)"

# A private runtime folder (single-instance socket, Qt) and no display: widgets render offscreen.
export XDG_RUNTIME_DIR
XDG_RUNTIME_DIR=$(mktemp -d /tmp/tovu-runtime.XXXXXX)
chmod 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=offscreen
trap 'bash scripts/audio-device.sh stop >/dev/null 2>&1 || true; rm -rf "$XDG_RUNTIME_DIR"' EXIT

# A real audio path for the device tests: a PulseAudio server with a null sink.
bash scripts/audio-device.sh start || echo "test: no audio server; device tests will skip"

ctest --test-dir "$BUILD" --output-on-failure -j "$(nproc)" --timeout 600

# ThreadSanitizer over the two layers where the render thread meets the control thread. A
# build of its own with only those layers' test programs; -O1 keeps it fast to build and run,
# and without NDEBUG the control-thread assertions are checked as well.
TSAN_BUILD=${TOVU_TSAN_BUILD_DIR:-build-tsan}
cmake -G Ninja -S . -B "$TSAN_BUILD" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
  -DCMAKE_C_FLAGS_DEBUG="-g -O1" -DTOVU_SANITIZE=thread -DTOVU_WERROR=ON \
  -DTOVU_BUILD_APPS=OFF -DTOVU_BUILD_BENCH=OFF
cmake --build "$TSAN_BUILD" -j "$(nproc)" --target tovu_tests_webaudio tovu_tests_engine
# Only those programs are built; CTest lists the others' cases as one "<program>_NOT_BUILT" each,
# and the fuzzers' corpus replays (programs of their own, not a layer's) are not built either.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp" \
  ctest --test-dir "$TSAN_BUILD" -E '_NOT_BUILT$|^fuzz_[a-z]+_corpus$' -LE '^device$' --output-on-failure \
  -j "$(nproc)" --timeout 900
