#!/usr/bin/env bash
# install_test.sh BUILD_DIR [plain|sanitized]: installs the build into a temporary prefix, as a person's
# `cmake --install` does into /usr/local, and checks what lands there: the program,
# stripped, a desktop entry that desktop-file-validate accepts and that starts the
# installed program, and the icon as a PNG in the hicolor theme. The prefix holds a space
# and the characters that Exec's quoting must escape (but no backslash, which CMake's own
# install takes for a folder separator).
set -euo pipefail
build=$1
kind=${2:-plain}
work=$(mktemp -d "${TMPDIR:-/tmp}/tollwick-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix="$work/my apps \"q\" \$HOME \`id\`/prefix"

fail() { echo "install_test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log" >&2; fail "install failed"; }

[ -x "$prefix/bin/tollwick" ] || fail "no program at bin/tollwick"
# Stripped: with its debug information the program is over 50 MB, without it under 3 MB
# (a sanitizer build's is 30 MB all the same).
size=$(stat -c %s "$prefix/bin/tollwick")
[ "$kind" = sanitized ] || [ "$size" -lt $((10 * 1024 * 1024)) ] || fail "bin/tollwick is $size bytes"
if readelf -S "$prefix/bin/tollwick" | grep -qF .debug_; then fail "bin/tollwick carries debug information"; fi
entry=$prefix/share/applications/tollwick.desktop
[ -f "$entry" ] || fail "no desktop entry at share/applications/tollwick.desktop"
desktop-file-validate "$entry" || fail "desktop-file-validate refused the entry"

value() { sed -n "s/^$1=//p" "$entry"; }
[ "$(value Name)" = Tollwick ] || fail "Name is '$(value Name)'"
[ "$(value StartupWMClass)" = tollwick ] || fail "StartupWMClass is '$(value StartupWMClass)'"
[ "$(value Icon)" = tollwick ] || fail "Icon is '$(value Icon)'"
value Categories | grep -q '^Utility;' || fail "Categories is '$(value Categories)'"

for size in 48 128 256; do
  icon=$prefix/share/icons/hicolor/${size}x${size}/apps/tollwick.png
  [ -f "$icon" ] || fail "no icon at $icon"
  # A PNG of that size: the signature, then the IHDR width and height.
  [ "$(head -c 8 "$icon" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "$icon is not a PNG"
  dims=$(od -An -tu4 --endian=big -j16 -N8 "$icon" | xargs)
  [ "$dims" = "$size $size" ] || fail "$icon is not ${size}x${size} ($dims)"
done

# Every installed file is in the manifest, which is what the README's uninstall reads.
manifest=$build/install_manifest.txt
while IFS= read -r f; do
  grep -qxF "$f" "$manifest" || fail "$f is missing from install_manifest.txt"
done < <(find "$prefix" -type f)
# What a launcher makes of Exec: gio starts the installed program by its whole path and
# with no arguments. A stand-in in its place writes down how it was started.
started=$work/started
mv "$prefix/bin/tollwick" "$work/tollwick"
cat >"$prefix/bin/tollwick" <<EOF
#!/bin/sh
printf '%s\n' "\$0" "\$#" >"$started.part" && mv "$started.part" "$started"
EOF
chmod +x "$prefix/bin/tollwick"
DBUS_SESSION_BUS_ADDRESS=disabled: gio launch "$entry" || fail "gio launch refused the entry (Exec is '$(value Exec)')"
for _ in $(seq 600); do [ -f "$started" ] && break; sleep 0.1; done  # up to a minute on a busy machine
[ -f "$started" ] || fail "gio launch did not start the installed program (Exec is '$(value Exec)')"
[ "$(cat "$started")" = "$prefix/bin/tollwick"$'\n'0 ] || fail "Exec '$(value Exec)' started: $(cat "$started")"
echo "install_test: passed"
