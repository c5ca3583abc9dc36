#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with a fresh gnome-keyring, unlocked, whose files
# live in a temporary home that is removed afterwards. The user's own keyring is never reached.
# Usage: with_keyring.sh COMMAND [ARGS...]
set -euo pipefail

T=$(mktemp -d /tmp/odk-keyring-XXXXXX)
trap 'rm -rf "$T"' EXIT
export HOME=$T XDG_DATA_HOME=$T/.local/share XDG_CONFIG_HOME=$T/.config XDG_RUNTIME_DIR=$T/run
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
# Tests that need this store check for it, so that they never run against a real keyring.
export ODK_TEST_SECRET_SERVICE=private

dbus-run-session -- bash -c '
  set -euo pipefail
  printf test-pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  "$@"
' with_keyring "$@"
