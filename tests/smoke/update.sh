#!/usr/bin/env bash
# The real executable installs a signed release from the workspace server and restarts into it;
# a second launch hands a link to the running client. Runs tests/smoke/update.mjs inside the
# private test network on a private X display and session bus.
# Usage: tests/smoke/update.sh [build-dir | path/to/velmora]   (default: build)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
arg="$(realpath -m "${1:-$root/build}")"
if [ -f "$arg" ]; then exe="$arg"; else exe="$arg/velmora"; fi
cd "$root"
exec timeout 180 tests/netns/run xvfb-run -a -s "-screen 0 1280x1024x24" \
  dbus-run-session -- node tests/smoke/update.mjs "$exe"
