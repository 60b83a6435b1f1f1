#!/usr/bin/env bash
# Runs the native tests labelled "dbus" on a private session bus with an unlocked gnome-keyring,
# in throw-away home and data folders so no real keyring is touched.
# Usage: tests/native/run-with-keyring.sh <build dir> [ctest arguments...]
set -euo pipefail
BUILD=$(cd "${1:?usage: $0 <build dir> [ctest args...]}" && pwd)
shift

TMP=$(mktemp -d "${TMPDIR:-/tmp}/velmora-keyring-XXXXXX")
trap 'rm -rf "$TMP"' EXIT
mkdir -p "$TMP/home" "$TMP/data" "$TMP/config" "$TMP/cache" "$TMP/run"
chmod 700 "$TMP/run"

export HOME=$TMP/home XDG_DATA_HOME=$TMP/data XDG_CONFIG_HOME=$TMP/config XDG_CACHE_HOME=$TMP/cache
export XDG_RUNTIME_DIR=$TMP/run

dbus-run-session -- bash -euo pipefail -c '
  # --unlock reads the login password from stdin and creates the login keyring unlocked.
  printf "%s" velmora-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  cd "$1"
  shift
  VELMORA_KEYRING=1 ctest --output-on-failure -L dbus "$@"
' run-with-keyring "$BUILD" "$@"
