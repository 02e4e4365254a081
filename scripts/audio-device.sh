#!/usr/bin/env bash
# Starts (or stops) a PulseAudio server with a null sink, so that a machine without sound
# hardware still has an audio device for the device tests. Needs XDG_RUNTIME_DIR set to a
# private folder (mode 700).
set -euo pipefail
case "${1:-start}" in
  start)
    pulseaudio --start --exit-idle-time=-1 >/dev/null 2>&1 || true
    for _ in $(seq 1 50); do pulseaudio --check 2>/dev/null && break; sleep 0.1; done
    pulseaudio --check
    pactl list short sinks 2>/dev/null | grep -q tovu_null ||
      pactl load-module module-null-sink sink_name=tovu_null >/dev/null
    pactl set-default-sink tovu_null >/dev/null 2>&1 || true
    ;;
  stop)
    pulseaudio --kill 2>/dev/null || true
    ;;
esac
