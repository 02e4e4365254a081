#!/usr/bin/env bash
# Starts (or stops) a PulseAudio server whose default sink is a null sink, so that a machine
# without sound hardware still has an audio device for the device tests.
set -euo pipefail
case "${1:-start}" in
  start)
    pulseaudio --check 2>/dev/null && exit 0
    pulseaudio --daemonize=yes --exit-idle-time=-1 --system=false --disallow-exit \
      -n --load="module-null-sink sink_name=tovu_null" --load="module-native-protocol-unix" \
      --log-target=stderr >/dev/null 2>&1
    for _ in $(seq 1 50); do pulseaudio --check 2>/dev/null && break; sleep 0.1; done
    pactl set-default-sink tovu_null >/dev/null 2>&1 || true
    pulseaudio --check
    ;;
  stop)
    pulseaudio --kill 2>/dev/null || true
    ;;
esac
