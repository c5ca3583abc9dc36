#!/usr/bin/env bash
# Runs HTTP client tests against two stand-ins on 127.0.0.1, one plain and one with TLS and a
# certificate for localhost from its own CA, then stops them.
# Usage: http.sh UNIT_TESTS GTEST_FILTER
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
unit_tests=$1
filter=$2

D=$(mktemp -d /tmp/odk-http-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$D"
}
trap cleanup EXIT

"$here/make-certs.sh" "$D"
python3 "$here/http_standin.py" > "$D/plain.port" &
pids+=($!)
python3 "$here/http_standin.py" --tls "$D/cert.pem" "$D/key.pem" > "$D/tls.port" &
pids+=($!)
for _ in $(seq 200); do
  [ -s "$D/plain.port" ] && [ -s "$D/tls.port" ] && break
  for pid in "${pids[@]}"; do kill -0 "$pid" || exit 1; done
  sleep 0.05
done

export ODK_TEST_CA=$D/ca.pem
export ODK_HTTP_URL=http://127.0.0.1:$(cat "$D/plain.port")
export ODK_HTTPS_URL=https://localhost:$(cat "$D/tls.port")
"$unit_tests" --gtest_filter="$filter"
