#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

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
