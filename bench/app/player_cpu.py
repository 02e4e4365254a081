#!/usr/bin/env python3
"""What the Player costs while a listener listens.

Starts tovu-player with its default Edition in private folders, drives it through its
automation socket into each state (standby, playing, reduced motion, minimised, hidden) and
reports, per state, the CPU time the process used per second of wall time (100 % = one core)
and per drawn frame. Run it under a display server (xvfb-run) to include the window system's
share, or with QT_QPA_PLATFORM=offscreen.

    xvfb-run -a -s "-screen 0 1440x900x24" python3 bench/app/player_cpu.py build/app/tovu-player [--seconds 10] [--size 1440x900]
"""
import argparse
import json
import os
import socket
import subprocess
import sys
import tempfile
import time

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime and stime are fields 14 and 15 of the whole line (11 and 12 after the name).
    return (int(fields[11]) + int(fields[12])) / TICKS


class Player:
    def __init__(self, binary, size, extra):
        self.root = tempfile.mkdtemp(prefix="tovu-cpu-")
        runtime = os.path.join(self.root, "runtime")
        os.makedirs(runtime, mode=0o700)
        env = dict(os.environ)
        env.update({
            "XDG_RUNTIME_DIR": runtime,
            "XDG_DATA_HOME": os.path.join(self.root, "data-home"),
            "XDG_CONFIG_HOME": os.path.join(self.root, "config"),
            "TOVU_DATA_ROOT": os.path.join(self.root, "Documents/TOVU"),
        })
        self.socket_path = os.path.join(runtime, "tovu/tovu.sock")
        self.process = subprocess.Popen([os.path.abspath(binary), "--audio=null", *extra], env=env,
                                        cwd=self.root, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        deadline = time.time() + 30
        while time.time() < deadline:
            try:
                if self.request({"op": "window"}).get("ok"):
                    break
            except OSError:
                time.sleep(0.2)
        else:
            raise SystemExit("the player did not answer on its socket")
        width, height = size
        self.request({"op": "setSize", "w": width, "h": height})

    def request(self, message):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(10)
            s.connect(self.socket_path)
            s.sendall((json.dumps(message) + "\n").encode())
            data = b""
            while not data.endswith(b"\n"):
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
        return json.loads(data)

    def frames(self):
        return self.request({"op": "frames"})["ok"]

    def settle(self, limit=5.0):
        """Lets a state change settle: a second, or until a still picture has come to rest."""
        time.sleep(1.0)
        deadline = time.time() + limit
        while self.frames().get("resting") is False and time.time() < deadline:
            time.sleep(0.1)

    def measure(self, seconds, rest=False):
        if rest:
            self.settle()
        else:
            time.sleep(1.0)  # let a state change settle
        frames0, cpu0, wall0 = self.frames(), cpu_seconds(self.process.pid), time.monotonic()
        drawn0 = frames0.get("drawn", frames0["count"])
        time.sleep(seconds)
        frames1, cpu1, wall1 = self.frames(), cpu_seconds(self.process.pid), time.monotonic()
        drawn1 = frames1.get("drawn", frames1["count"])
        wall = wall1 - wall0
        cpu = cpu1 - cpu0
        ticks = frames1["count"] - frames0["count"]
        drawn = drawn1 - drawn0
        return {
            "cpu_percent": round(100 * cpu / wall, 1),
            "frames_per_second": round(ticks / wall, 1),
            "drawn_per_second": round(drawn / wall, 1),
            "cpu_ms_per_frame": round(1000 * cpu / ticks, 2) if ticks else None,
            "clock_advance_s": round(frames1["t"] - frames0["t"], 2),
            "load_average": round(os.getloadavg()[0], 2),
        }

    def close(self):
        try:
            self.request({"op": "quit"})
            self.process.wait(timeout=10)
        except Exception:
            self.process.kill()
        subprocess.run(["rm", "-rf", self.root])


def measure_window_states(player, states, seconds, results):
    if "standby" in states:
        results["standby"] = player.measure(seconds)
    player.request({"op": "play"})
    if "playing" in states:
        results["playing"] = player.measure(seconds)
    for state in ("minimised", "hidden"):
        if state not in states:
            continue
        answer = player.request({"op": "windowState", "state": state})
        if "error" in answer:
            results[state] = {"error": answer["error"]}
            continue
        results[state + " playing"] = player.measure(seconds)
        player.request({"op": "windowState", "state": "shown"})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("player")
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--size", default="1440x900")
    parser.add_argument("--states", default="standby,playing,reduced")
    args = parser.parse_args()
    size = tuple(int(v) for v in args.size.split("x"))
    states = args.states.split(",")
    results = {}

    window_states = [s for s in states if s in ("standby", "playing", "minimised", "hidden")]
    if window_states:
        player = Player(args.player, size, [])
        try:
            measure_window_states(player, states, args.seconds, results)
        finally:
            player.close()

    if "reduced" in states:
        player = Player(args.player, size, ["--reduce-motion"])
        try:
            results["standby reduced motion"] = player.measure(args.seconds, rest=True)
        finally:
            player.close()

    print(json.dumps(results, indent=2))


if __name__ == "__main__":
    sys.exit(main())
