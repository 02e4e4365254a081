#!/bin/sh
# The live-path graph rendered side by side, in one run, by this project's engine
# (bench_live_graph --once), by Chromium's OfflineAudioContext and by the npm package
# node-web-audio-api, on the same graph (live_graph.js mirrors live_graph_bench.cpp) and the
# same length; prints one table: engine, seconds of audio, wall seconds, real-time factor
# (the median of RUNS renders each).
#
# Usage: bench/webaudio/compare/run.sh [SECONDS] [RUNS]     (defaults: 60 s, 3 runs)
# Environment: TOVU_BENCH_LIVE_GRAPH=path of a built bench_live_graph (otherwise it is built
# in build-compare/ at the top of the repository); CHROMIUM=path of the browser.
#
# Needs node and npm; installs chromium with apt-get when it is missing, and node-web-audio-api
# and playwright-core into this folder's node_modules (git-ignored). Nothing else is touched.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../../.." && pwd)
seconds=${1:-60}
runs=${2:-3}
chromium=${CHROMIUM:-/usr/bin/chromium}
results=$(mktemp)
trap 'rm -f "$results"' EXIT

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

command -v node >/dev/null && command -v npm >/dev/null || {
    echo "run.sh: node and npm are needed (apt-get install nodejs npm)" >&2
    exit 1
}
if [ ! -x "$chromium" ]; then
    echo "== installing chromium" >&2
    as_root apt-get install -y chromium >&2 || echo "run.sh: chromium could not be installed" >&2
fi
if [ ! -d "$here/node_modules/node-web-audio-api" ] || [ ! -d "$here/node_modules/playwright-core" ]; then
    echo "== installing node-web-audio-api and playwright-core into $here/node_modules" >&2
    (cd "$here" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm install --no-save --no-audit \
        --no-fund --no-package-lock node-web-audio-api playwright-core >&2) ||
        echo "run.sh: npm install failed (see above)" >&2
fi

bench=${TOVU_BENCH_LIVE_GRAPH:-}
if [ -z "$bench" ]; then
    bench="$repo/build-compare/bench/webaudio/bench_live_graph"
    echo "== building bench_live_graph in $repo/build-compare" >&2
    cmake -G Ninja -S "$repo" -B "$repo/build-compare" -DTOVU_BUILD_BENCH=ON \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null >&2
    ninja -C "$repo/build-compare" bench_live_graph >&2
fi

# One engine, RUNS times; each run appends a JSON line (or an error line) to $results.
measure() {
    name=$1
    shift
    i=0
    while [ "$i" -lt "$runs" ]; do
        echo "== $name, run $((i + 1)) of $runs" >&2
        if line=$("$@" 2>"$results.err" | tail -n 1) && [ -n "$line" ]; then
            echo "$line" | node -e '
                const r = JSON.parse(require("fs").readFileSync(0, "utf8"));
                console.log(JSON.stringify({ engine: process.argv[1], ...r }));' "$name" >>"$results"
        else
            reason=$(tail -n 3 "$results.err" | tr '\n' ' ')
            echo "{\"engine\":\"$name\",\"error\":$(node -e 'console.log(JSON.stringify(process.argv[1]))' "$reason")}" >>"$results"
            break
        fi
        i=$((i + 1))
    done
    rm -f "$results.err"
}

measure "TOVU webaudio (C++)" "$bench" "--once=$seconds"
measure "Chromium OfflineAudioContext" node "$here/chromium_runner.js" "$seconds" "$chromium"
measure "node-web-audio-api" node "$here/node_runner.js" "$seconds"

node "$here/table.js" <"$results"
