#!/usr/bin/env bash
# Smoke test of the real executable: builds it, then runs tests/smoke/smoke.mjs on a private X
# display (xvfb-run) and session bus (dbus-run-session).
# Usage: tests/smoke/run.sh [build-dir | path/to/velmora]   (default: build)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
arg="$(realpath -m "${1:-$root/build}")"
if [ -f "$arg" ]; then build="$(dirname "$arg")"; exe="$arg"; else build="$arg"; exe="$arg/velmora"; fi
cd "$root"
[ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja >/dev/null
ninja -C "$build" velmora >/dev/null
# A guard against a hang, with room for a loaded machine.
exec timeout 300 xvfb-run -a -s "-screen 0 1280x1024x24" \
  dbus-run-session -- node tests/smoke/smoke.mjs "$exe" "$build/smoke"
