#!/usr/bin/env bash
# Installs BUILD_DIR's programs into a scratch prefix, as `cmake --install`
# does for a user, and checks what a desktop needs of them: the programs, the
# launcher entry naming the installed program, the icon, and a launch-at-login
# entry that starts the installed program (not the build tree's).
set -euo pipefail
build_dir=${1:?usage: install_test.sh BUILD_DIR}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$tmp/prefix
cmake --install "$build_dir" --prefix "$prefix" >"$tmp/install.log" || { cat "$tmp/install.log" >&2; fail "install failed"; }
for file in bin/quenzil bin/quenzil-synctool share/applications/com.tolvek.quenzil.desktop \
            share/icons/hicolor/32x32/apps/com.tolvek.quenzil.png; do
  [ -e "$prefix/$file" ] || fail "$file was not installed"
done
[ -x "$prefix/bin/quenzil" ] || fail "bin/quenzil is not executable"
grep -qx "Exec=\"$prefix/bin/quenzil\"" "$prefix/share/applications/com.tolvek.quenzil.desktop" ||
  fail "the launcher entry does not start $prefix/bin/quenzil: $(grep Exec= "$prefix/share/applications/com.tolvek.quenzil.desktop")"
grep -qx "Icon=com.tolvek.quenzil" "$prefix/share/applications/com.tolvek.quenzil.desktop" || fail "the launcher entry names no icon"
[ "$(head -c 8 "$prefix/share/icons/hicolor/32x32/apps/com.tolvek.quenzil.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
  fail "the icon is not a PNG"

# The installed program writes the launch-at-login entry with its own
# installed location.
cat >"$tmp/script" <<'LINES'
save_settings {"settings": {"launchAtLogin": true, "downloadBpsLimit": 0, "uploadBpsLimit": 0, "notifyUploads": true, "notifyConflicts": true, "notifyLockEvents": false, "notifyErrors": true, "syncMode": "mirror", "storageBudgetBytes": 0}}
LINES
XDG_CONFIG_HOME=$tmp/config "$prefix/bin/quenzil-synctool" app --data-dir "$tmp/data" --script "$tmp/script" \
  --seconds 0 >"$tmp/app.out" 2>"$tmp/app.err" || { cat "$tmp/app.err" >&2; fail "the installed tool failed"; }
entry=$tmp/config/autostart/com.tolvek.quenzil.desktop
[ -f "$entry" ] || { cat "$tmp/app.out" >&2; fail "no launch-at-login entry"; }
grep -q "^Exec=\"\\?$prefix/bin/quenzil-synctool\"\\? " "$entry" ||
  fail "the launch-at-login entry does not start the installed program: $(grep Exec= "$entry")"
echo PASS
