#!/usr/bin/env bash
# Installs what is missing, builds tovu-player and starts it with the default Edition.
# Extra arguments go to the player (a .tovu document, --audio=null, --reduce-motion, ...).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

BUILD=${TOVU_BUILD_DIR:-build}
cmake -G Ninja -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVU_BUILD_TESTS=OFF -DTOVU_BUILD_BENCH=OFF
cmake --build "$BUILD" -j "$(nproc)" --target tovu-player tovu
exec "$BUILD/app/tovu-player" "$@"
