#!/usr/bin/env bash
# Makes tests/data/hand/reference.json: the hand models' outputs on the drawn test frames,
# computed by TFLite's own runtime (the npm package @tensorflow/tfjs-tflite, its WebAssembly
# build run by Node.js). Run by hand when the models, the test frames or the cases change;
# the tests only read the result. Needs npm and a build folder with make_hand_inputs
# (default build/).
set -euo pipefail
cd "$(dirname "$0")/../.."

BUILD=${1:-build}
WORK=.cache/hand-reference
bash scripts/fetch-hand-models.sh
ninja -C "$BUILD" make_hand_inputs
mkdir -p "$WORK"
cp tools/hand_frames/reference/package.json tools/hand_frames/reference/make_reference.js "$WORK/"
(cd "$WORK" && npm install --silent --no-audit --no-fund)
rm -rf "$WORK/inputs"
"$BUILD/tools/make_hand_inputs" "$WORK/inputs"
mkdir -p tests/data/hand
node "$WORK/make_reference.js" assets/hand "$WORK/inputs" tests/data/hand/reference.json
