#!/usr/bin/env bash
# Usage: settings_file_mode.sh SOURCE_DIR BIN_DIR
# The settings file the real installer puts in place may hold the remote
# control's password. The system service's is readable by the service's user
# and group alone, and the service can still read it and save it (a new file
# renamed over it); a user service's is its user's alone. An update narrows a
# file an older installation left readable by all, and keeps a stricter one.
# Installs as root, with `nobody` standing in for the service's user and
# systemctl left out; skips (77) for anyone else.
set -euo pipefail
src="$1"
bin="$2"
if [ "$(id -u)" -ne 0 ]; then
  echo "the system service is installed as root: skipped"
  exit 77
fi
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
# The stand-in user must reach the folder inside.
chmod 755 "$tmp"
fail() { echo "FAIL: $*"; exit 1; }
mode_of() { stat -c '%a %U:%G' "$1"; }
install_() {
  HOME="$tmp/home" QVM_BIN_DIR="$bin" QVM_SERVICE_NO_SYSTEMCTL=1 \
    QVM_SERVICE_UNIT_DIR="$tmp/units" QVM_SERVICE_USER=nobody \
    "$src/dist/install-service" "$@" > "$tmp/out" 2>&1 || fail "installer $*: $(cat "$tmp/out")"
}
as() { runuser -u "$1" -- "${@:2}"; }

printf '[Setting]\nDevice=Null output\nHTTPPort=8090\nHTTPPass=secret\n' > "$tmp/settings.ini"
chmod 644 "$tmp/settings.ini"
group="$(id -gn nobody)"

# The system service.
relay="$tmp/relay"
ini="$relay/QVMirelta.ini"
install_ --settings "$tmp/settings.ini" "$relay"
cmp -s "$ini" "$tmp/settings.ini" || fail "settings not copied"
[ "$(mode_of "$ini")" = "640 nobody:$group" ] || fail "system service's file: $(mode_of "$ini")"
grep -qx "User=nobody" "$tmp/units/qvmirelta.service" ||
  fail "the unit runs as $(grep '^User=' "$tmp/units/qvmirelta.service")"
as nobody test -r "$ini" || fail "the service cannot read its settings"
as nobody test -w "$ini" || fail "the service cannot write its settings"
as nobody test -w "$relay" || fail "the service cannot put a new settings file in place"
as daemon test ! -r "$ini" || fail "another user can read the settings"

# Updates: a file an older installer left readable by all is narrowed; a
# stricter one stays; the station's settings stay either way.
echo '; changed' >> "$ini"
chmod 644 "$ini"
install_ "$relay"
[ "$(mode_of "$ini")" = "640 nobody:$group" ] || fail "update of a 0644 file: $(mode_of "$ini")"
grep -q '; changed' "$ini" || fail "the update replaced the settings"
chmod 600 "$ini"
install_ "$relay"
[ "$(mode_of "$ini")" = "600 nobody:$group" ] || fail "update of a 0600 file: $(mode_of "$ini")"

# A user service (here root's).
relay="$tmp/home/relay"
ini="$relay/QVMirelta.ini"
install_ --user --settings "$tmp/settings.ini" "$relay"
cmp -s "$ini" "$tmp/settings.ini" || fail "user service: settings not copied"
[ "$(mode_of "$ini")" = "600 root:root" ] || fail "user service's file: $(mode_of "$ini")"
chmod 644 "$ini"
install_ --user "$relay"
[ "$(mode_of "$ini")" = "600 root:root" ] || fail "update of a user service's 0644 file: $(mode_of "$ini")"
echo "settings files: system service 640 nobody:$group, user service 600"
