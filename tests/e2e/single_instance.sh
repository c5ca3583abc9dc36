#!/usr/bin/env bash
# A second launch of the program, on the same display and session bus, hands over to the running
# one (which presents its window) and ends at once, so that two programs never work on the same
# files. Runs the real program under a private Xvfb and D-Bus session. Usage: single_instance.sh PROGRAM
set -euo pipefail
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] || [ -z "${ODK_SINGLE_INSTANCE_SESSION:-}" ]; then
  exec env ODK_SINGLE_INSTANCE_SESSION=1 dbus-run-session -- "$0" "$@"
fi
program=$1
T=$(mktemp -d /tmp/odk-single-XXXXXX)
xvfb="" first=""
cleanup() {
  set +e
  [ -n "$first" ] && kill "$first" 2>/dev/null && wait "$first" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$T"
  return 0
}
trap cleanup EXIT
export HOME=$T XDG_CONFIG_HOME=$T/.config XDG_DATA_HOME=$T/.local/share XDG_RUNTIME_DIR=$T/run
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
exec 3<> "$T/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 >/dev/null 2>&1 &
xvfb=$!
until [ -s "$T/display" ]; do sleep 0.1; done
export DISPLAY=:$(head -n1 "$T/display")

has_owner() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner com.tarvo.ondrake-rurarozida | grep -q true
}

"$program" >"$T/first.log" 2>&1 &
first=$!
until has_owner; do
  kill -0 "$first" 2>/dev/null || { echo "the first program ended"; cat "$T/first.log"; exit 1; }
  sleep 0.1
done

status=0
timeout 120 "$program" >"$T/second.log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then echo "the second launch ended with $status"; cat "$T/second.log"; exit 1; fi
if [ -s "$T/second.log" ]; then echo "the second launch wrote:"; cat "$T/second.log"; exit 1; fi
kill -0 "$first" 2>/dev/null || { echo "the first program did not stay"; exit 1; }
echo "a second launch handed over to the running program"
exit 0
