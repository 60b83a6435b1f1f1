#!/usr/bin/env bash
# Install and package checks. Installs the build into a temporary prefix, validates the desktop
# entry and the AppStream metainfo there, builds the Debian package and checks it with lintian and
# for files outside /usr, then, on a private X display and session bus, checks the icons and that
# the desktop hands velmora:// links to the installed client (link.mjs).
# Usage: tests/install/run.sh [build-dir]   (default: build; it must have been built)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(realpath -m "${1:-$root/build}")"
id=com.dorvane.velmora.desktop
work="$(mktemp -d "${TMPDIR:-/tmp}/velmora-install.XXXXXX")"
trap 'rm -rf "$work"' EXIT
failed=0
ok() { echo "ok   $*"; }
fail() { echo "FAIL $*"; failed=$((failed + 1)); }

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; exit 1; }
ok "cmake --install into $prefix"

entry="$prefix/share/applications/$id.desktop"
if out=$(desktop-file-validate "$entry" 2>&1) && [ -z "$out" ]; then ok "desktop-file-validate $id.desktop"
else fail "desktop-file-validate $id.desktop: $out"; fi
if out=$(appstreamcli validate --no-net "$prefix/share/metainfo/$id.metainfo.xml" 2>&1); then ok "appstreamcli validate"
else fail "appstreamcli validate: $out"; fi

# The package: built from the same build, checked by lintian, everything under /usr.
cpack --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/package/velmora-desktop_*.deb)
ok "cpack wrote $(basename "$deb")"
if lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>&1; then ok "lintian reports no error"
else fail "lintian reports errors"; fi
# Its remarks below errors (warnings, such as the missing manual page) are shown, not failed on.
grep -v 'running with root privileges' "$work/lintian.txt" | sed 's/^/     /' || true
outside=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v -e '^\./$' -e '^\./usr/' || true)
if [ -z "$outside" ]; then ok "the package installs nothing outside /usr"; else fail "files outside /usr: $outside"; fi
# The package holds exactly what `cmake --install` puts into a prefix, less the scheme-handler
# cache that a direct install refreshes (GIO finds handlers through it) and a package must not ship.
if [ -f "$prefix/share/applications/mimeinfo.cache" ] &&
  grep -q "^x-scheme-handler/velmora=$id.desktop;" "$prefix/share/applications/mimeinfo.cache"; then
  ok "the install refreshed the scheme-handler cache"
else fail "no velmora handler in $prefix/share/applications/mimeinfo.cache"; fi
(cd "$prefix" && find . -type f ! -name mimeinfo.cache | sort) >"$work/prefix.list"
dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./usr/|./|' | sort >"$work/deb.list"
if diff -u "$work/prefix.list" "$work/deb.list" >"$work/list.diff"; then ok "the package holds the installed files"
else fail "package and install differ: $(cat "$work/list.diff")"; fi
depends=$(dpkg-deb -f "$deb" Depends)
if [[ $depends == *libwebkit2gtk-4.1-0* && $depends == *libsecret-1-0* && $depends == *libc6* ]]; then
  ok "Depends comes from the linked libraries"
else fail "Depends lacks the linked libraries: $depends"; fi
# Voice recording's AAC encoder, which the web view's library only recommends.
if [[ ", $depends," == *", gstreamer1.0-plugins-bad,"* ]]; then ok "Depends names gstreamer1.0-plugins-bad"
else fail "Depends lacks gstreamer1.0-plugins-bad: $depends"; fi
if [ "$(dpkg-deb -f "$deb" Recommends)" = "gstreamer1.0-libav, fonts-noto-color-emoji" ]; then ok "Recommends gstreamer1.0-libav and fonts-noto-color-emoji"
else fail "Recommends: $(dpkg-deb -f "$deb" Recommends)"; fi
dpkg-deb -e "$deb" "$work/control"
if grep -q update-desktop-database "$work/control/postinst" && grep -q gtk-update-icon-cache "$work/control/postinst"; then
  ok "postinst refreshes the desktop and icon caches"
else fail "postinst does not refresh the caches"; fi

timeout 240 xvfb-run -a -s "-screen 0 1280x1024x24" \
  dbus-run-session -- node "$root/tests/install/link.mjs" "$prefix" "$build" || failed=$((failed + 1))

if [ "$failed" -ne 0 ]; then echo "$failed install check(s) failed"; exit 1; fi
echo "install checks passed"
