#!/usr/bin/env bash
# Installs what is missing, builds tovu-player and tovu for release and installs them with their
# shipped assets, the desktop entry, the Edition file type and the icons under a prefix:
# ~/.local for a user, /usr/local as root, or the one given (--prefix DIR or PREFIX=DIR).
# Afterwards a .tovu file opens in the Player from the file manager.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -eq 0 ]; then PREFIX=${PREFIX:-/usr/local}; else PREFIX=${PREFIX:-$HOME/.local}; fi
while [ $# -gt 0 ]; do
  case "$1" in
    --prefix) PREFIX=$2; shift 2 ;;
    --prefix=*) PREFIX=${1#--prefix=}; shift ;;
    *) echo "usage: scripts/install.sh [--prefix DIR]" >&2; exit 2 ;;
  esac
done

bash scripts/install-deps.sh

BUILD=${TOVU_INSTALL_BUILD_DIR:-build-release}
cmake -G Ninja -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DTOVU_BUILD_TESTS=OFF \
  -DTOVU_BUILD_BENCH=OFF
cmake --build "$BUILD" -j "$(nproc)" --target tovu-player tovu
cmake --install "$BUILD" --prefix "$PREFIX"

echo "install: tovu-player and tovu are in $PREFIX/bin"
case ":$PATH:" in
  *":$PREFIX/bin:"*) ;;
  *) echo "install: $PREFIX/bin is not on your PATH; the desktop entry names the program by its full path" ;;
esac
