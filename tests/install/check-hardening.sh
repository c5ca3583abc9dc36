#!/usr/bin/env bash
# Checks that a built program carries the hardening a reader of mailed files needs, as readelf shows
# it: a position-independent executable, read-only relocations bound at start (RELRO with BIND_NOW),
# the stack protector and the fortified C library calls (imports of __stack_chk_fail and of *_chk).
# Usage: check-hardening.sh PROGRAM
set -euo pipefail
program=$1
[ -f "$program" ] || { echo "FAIL: no program at $program" >&2; exit 1; }

failures=0
fail() { echo "FAIL: $program: $*" >&2; failures=$((failures + 1)); }

header=$(readelf -hW "$program")
dynamic=$(readelf -dW "$program")
segments=$(readelf -lW "$program")
imports=$(readelf --dyn-syms -W "$program" | awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }')

grep -q 'Type: *DYN' <<<"$header" && grep -Eq 'FLAGS_1.*\<PIE\>' <<<"$dynamic" ||
  fail "is not a position-independent executable"
grep -q 'GNU_RELRO' <<<"$segments" || fail "has no RELRO segment (-z relro)"
grep -Eq '\(FLAGS\).*\<BIND_NOW\>|\(FLAGS_1\).*\<NOW\>' <<<"$dynamic" ||
  fail "binds its symbols lazily: no BIND_NOW (-z now)"
grep -qx '__stack_chk_fail' <<<"$imports" || fail "imports no __stack_chk_fail (-fstack-protector-strong)"
# Not grep -q at the end of a pipe: it stops at the first match, and under pipefail the first grep's
# broken pipe would fail the check now and then.
grep -Ev '^__stack_chk_fail$' <<<"$imports" | grep -E '^__[a-z0-9_]+_chk$' >/dev/null ||
  fail "imports no fortified *_chk function (-D_FORTIFY_SOURCE=2)"

if [ "$failures" -gt 0 ]; then
  exit 1
fi
echo "hardening: $program is a PIE with full RELRO, the stack protector and fortified calls"
