#!/usr/bin/env bash
# Runs IMAP session tests against a private Dovecot on 127.0.0.1: makes a CA and a certificate
# for localhost, seeds the mailboxes, starts Dovecot as nobody, runs the given unit_tests filter
# and stops Dovecot again. Usage: imap.sh UNIT_TESTS GTEST_FILTER
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
unit_tests=$1
filter=$2

D=$(mktemp -d /tmp/odk-imap-XXXXXX)
master=""
cleanup() {
  if [ -n "$master" ] && kill -0 "$master" 2>/dev/null; then
    kill "$master"
    wait "$master" 2>/dev/null || true
  fi
  rm -rf "$D"
}
trap cleanup EXIT

"$here/make-certs.sh" "$D"
port=$(python3 "$here/free-port.py")

# Users: alice has an empty inbox; bob's password holds a double quote and a backslash;
# carol has three messages; the fetch tests fill mail folders of dave themselves.
cat > "$D/passwd" <<PASSWD
alice:{PLAIN}alice-secret
bob:{PLAIN}pa"ss\\word
carol:{PLAIN}carol-secret
dave:{PLAIN}dave-secret
PASSWD
mkdir -p "$D/mail/dave/Maildir/new" "$D/mail/dave/Maildir/cur" "$D/mail/dave/Maildir/tmp"

seed() {  # user file-name date-header
  local box="$D/mail/$1/Maildir"
  mkdir -p "$box/new" "$box/cur" "$box/tmp"
  printf 'From: Bank <statements@bank.example>\r\nTo: carol@example.com\r\nSubject: Statement %s\r\nDate: %s\r\nMessage-ID: <%s@bank.example>\r\n\r\nYour statement.\r\n' \
    "$2" "$3" "$2" > "$box/new/$2.eml"
}
seed carol m1 "Mon, 15 Jan 2024 10:00:00 +0000"
seed carol m2 "Thu, 15 Feb 2024 10:00:00 +0000"
printf 'From: Friend <friend@other.example>\r\nSubject: Hello\r\nDate: Fri, 16 Feb 2024 10:00:00 +0000\r\n\r\nHi.\r\n' \
  > "$D/mail/carol/Maildir/new/m3.eml"

cat > "$D/dovecot.conf" <<CONF
protocols = imap
listen = 127.0.0.1
base_dir = $D/run
state_dir = $D/state
log_path = $D/dovecot.log
info_log_path = $D/dovecot.log
default_internal_user = nobody
default_internal_group = nogroup
default_login_user = nobody
first_valid_uid = 1
ssl = required
ssl_cert = <$D/cert.pem
ssl_key = <$D/key.pem
disable_plaintext_auth = yes
auth_mechanisms = plain login xoauth2
auth_failure_delay = 0
passdb {
  driver = passwd-file
  args = scheme=PLAIN $D/passwd
}
userdb {
  driver = static
  args = uid=nobody gid=nogroup home=$D/mail/%u
}
mail_location = maildir:~/Maildir
service imap-login {
  chroot =
  inet_listener imap {
    port = 0
  }
  inet_listener imaps {
    port = $port
  }
}
# The auth process cannot reach this socket and so adds no growing delay after the sign-in
# failures the tests provoke.
service anvil {
  chroot =
  unix_listener anvil-auth-penalty {
    mode = 0
  }
}
CONF
chown -R nobody:nogroup "$D"
chmod 755 "$D"

setpriv --reuid=nobody --regid=nogroup --clear-groups /usr/sbin/dovecot -F -c "$D/dovecot.conf" &
master=$!
for _ in $(seq 100); do
  kill -0 "$master" 2>/dev/null || { cat "$D/dovecot.log" >&2 || true; exit 1; }
  if python3 -c "import socket,sys; socket.create_connection(('127.0.0.1', $port), 0.2)" 2>/dev/null; then
    break
  fi
  sleep 0.05
done

export ODK_TEST_CA=$D/ca.pem ODK_TEST_CERT=$D/cert.pem ODK_TEST_KEY=$D/key.pem
export ODK_IMAP_PORT=$port ODK_IMAP_MAIL=$D/mail
status=0
"$unit_tests" --gtest_brief=1 --gtest_filter="$filter" || status=$?
if [ "$status" -ne 0 ]; then
  echo "--- dovecot.log" >&2
  tail -n 40 "$D/dovecot.log" >&2 || true
fi
exit "$status"
