#!/usr/bin/env bash
# Runs the native tests labelled "pulse" against a PulseAudio daemon of their own: two null sinks
# (speakers, the default, and a headset) and two sine sources (440 Hz, the default, and 880 Hz),
# reached only through a throw-away runtime folder, so no desktop sound server is touched.
# Works as root (CI) and as a normal user.
# Usage: tests/native/run-with-pulse.sh <build dir> [ctest arguments...]
set -euo pipefail
BUILD=$(cd "${1:?usage: $0 <build dir> [ctest args...]}" && pwd)
shift

TMP=$(mktemp -d "${TMPDIR:-/tmp}/velmora-pulse-XXXXXX")
DAEMON=
stop_daemon() {
  if [[ -n $DAEMON ]] && kill "$DAEMON" 2>/dev/null; then
    wait "$DAEMON" 2>/dev/null || true
  fi
  rm -rf "$TMP"
}
trap stop_daemon EXIT
mkdir -p "$TMP/home" "$TMP/run/pulse"
chmod 700 "$TMP/run" "$TMP/run/pulse"

# Nothing of the caller's session: no other server, no cookie, no display to look a server up on.
export HOME=$TMP/home XDG_CONFIG_HOME=$TMP/home/.config XDG_RUNTIME_DIR=$TMP/run
export PULSE_RUNTIME_PATH=$TMP/run/pulse PULSE_SERVER=unix:$TMP/run/pulse/native
unset PULSE_SINK PULSE_SOURCE PULSE_COOKIE DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

cat >"$TMP/test.pa" <<EOF
load-module module-native-protocol-unix socket=$TMP/run/pulse/native auth-anonymous=1
load-module module-null-sink sink_name=velmora_test_speakers sink_properties='device.description="Test speakers"'
load-module module-null-sink sink_name=velmora_test_headset sink_properties='device.description="Test headset"'
load-module module-sine-source source_name=velmora_test_mic frequency=440 source_properties='device.description="Test microphone"'
load-module module-sine-source source_name=velmora_test_headset_mic frequency=880 source_properties='device.description="Test headset microphone"'
set-default-sink velmora_test_speakers
set-default-source velmora_test_mic
EOF

# -n: only our script, none of the system's modules. Root is warned about, not refused.
pulseaudio -n -F "$TMP/test.pa" --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
  --realtime=no --high-priority=no --log-target=file:"$TMP/daemon.log" &
DAEMON=$!
for _ in $(seq 100); do
  pactl info >/dev/null 2>&1 && break
  if ! kill -0 "$DAEMON" 2>/dev/null; then
    cat "$TMP/daemon.log" >&2 || true
    echo "run-with-pulse: the PulseAudio daemon did not start" >&2
    exit 1
  fi
  sleep 0.1
done
pactl info >/dev/null || { echo "run-with-pulse: the PulseAudio daemon does not answer" >&2; exit 1; }

# The tests share the daemon's devices: one at a time, as ctest runs them unless told otherwise.
cd "$BUILD"
VELMORA_PULSE=1 ctest --output-on-failure -L pulse "$@"
