#!/usr/bin/env bash
# Installs the built program into a temporary DESTDIR as root would (under fakeroot) and checks what
# landed there and who owns the install records in the build folder, then removes it with `make
# uninstall`, then builds the Debian package and checks its contents, dependencies and lintian's
# verdict.
# Usage: check-install.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build_dir=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
prefix=/opt/odk-install-check
id=com.tarvo.ondrake-rurarozida
program=ondrake-rurarozida

work=$(mktemp -d)
# Installing and packaging rewrite the install records in the build folder: keep the user's ones.
records=(install_manifest.txt installed-files.txt)
for record in "${records[@]}"; do
  [ -f "$build_dir/$record" ] && cp -p "$build_dir/$record" "$work/$record.saved"
done
restore() {
  for record in "${records[@]}"; do
    if [ -f "$work/$record.saved" ]; then
      cp -p "$work/$record.saved" "$build_dir/$record"
    else
      rm -f "$build_dir/$record"
    fi
  done
  rm -rf "$work"
}
trap restore EXIT

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
check_list() {  # what, expected file, actual file
  if ! diff -u "$2" "$3" >"$work/diff"; then
    fail "$1 differs from the expected list:"
    cat "$work/diff" >&2
  fi
}

expected() {  # the installed files under a prefix, sorted
  sort <<LIST
$1/bin/$program
$1/share/applications/$id.desktop
$1/share/doc/$program/changelog.Debian.gz
$1/share/doc/$program/copyright
$1/share/icons/hicolor/128x128/apps/$id.png
$1/share/icons/hicolor/256x256/apps/$id.png
$1/share/icons/hicolor/48x48/apps/$id.png
$1/share/icons/hicolor/scalable/apps/$id.svg
$1/share/man/man1/$program.1.gz
$1/share/metainfo/$id.metainfo.xml
LIST
}
stripped() {  # PROGRAM: whether it carries no symbol table and no debugging information
  # grep reads to the end (no -q): under pipefail readelf's broken pipe would pass an unstripped one.
  ! readelf -SW "$1" | grep -E ' \.(symtab|debug_[a-z]+) ' >/dev/null
}

# --- make install into a DESTDIR as root, over a build folder that belongs to a user (`sudo make
# install` after `make`): fakeroot plays root, and the folder's owner is faked too, nothing changed
dest="$work/dest"
rm -f "${records[@]/#/$build_dir/}"
FAKEROOTDONTTRYCHOWN=1 fakeroot -- bash -c '
  chown 65534:65534 "$1" &&
    make -s -C "$2" --no-print-directory install BUILD_DIR="$1" PREFIX="$3" DESTDIR="$4" >"$5" 2>&1 &&
    stat -c "%u:%g %n" "$1" "$1/install_manifest.txt" "$1/installed-files.txt"' \
  _ "$build_dir" "$source_dir" "$prefix" "$dest" "$work/install.log" >"$work/owners" ||
  { cat "$work/install.log" >&2; exit 1; }
owner=$(awk 'NR == 1 { print $1 }' "$work/owners")
while read -r who file; do
  fail "an install as root leaves $file owned by $who in a build folder owned by $owner"
done < <(awk -v owner="$owner" 'NR > 1 && $1 != owner' "$work/owners")
root="$dest$prefix"
expected "$root" >"$work/expected"
(find "$dest" -type f -o -type l) | sort >"$work/actual"
check_list "the installed file list" "$work/expected" "$work/actual"
check_list "the list make uninstall reads" "$work/expected" <(sort "$build_dir/installed-files.txt")
stripped "$root/bin/$program" || fail "the installed program is not stripped"
"$here/check-hardening.sh" "$root/bin/$program" >/dev/null || fail "the installed program lacks its hardening"

desktop="$root/share/applications/$id.desktop"
metainfo="$root/share/metainfo/$id.metainfo.xml"
desktop-file-validate "$desktop" || fail "desktop-file-validate refuses $desktop"
appstreamcli validate --no-net "$metainfo" >"$work/appstream.log" 2>&1 || {
  cat "$work/appstream.log" >&2
  fail "appstreamcli refuses $metainfo"
}

key() { sed -n "s/^$1=//p" "$desktop"; }
exec_line=$(key Exec)
program=${exec_line%% *}
if [[ "$program" == */* ]]; then
  fail "Exec names a path ($program): it must be found on PATH in the prefix"
elif [ ! -x "$root/bin/$program" ]; then
  fail "Exec '$program' is not an executable in $prefix/bin"
fi
icon=$(key Icon)
for size in 48x48 128x128 256x256; do
  [ -s "$root/share/icons/hicolor/$size/apps/$icon.png" ] || fail "Icon '$icon' has no $size PNG in the prefix"
  actual_size=$(identify -format '%wx%h' "$root/share/icons/hicolor/$size/apps/$icon.png" 2>/dev/null || true)
  [ "$actual_size" = "$size" ] || fail "the $size icon is $actual_size"
done
[ -s "$root/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "Icon '$icon' has no SVG in the prefix"
[ "$(key StartupWMClass)" = "$id" ] || fail "StartupWMClass is '$(key StartupWMClass)', not the window's class $id"
[ "$(key Name)" = "Ondrake Rurarozida" ] || fail "Name is '$(key Name)'"
grep -q "^Categories=.*Office;" "$desktop" && grep -q "^Categories=.*Finance;" "$desktop" ||
  fail "Categories lack Office or Finance"
grep -q "<id>$id</id>" "$metainfo" || fail "the metadata's id is not $id"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
  fail "the metadata does not launch $id.desktop"

# --- make uninstall removes exactly those files
make -s -C "$source_dir" --no-print-directory uninstall BUILD_DIR="$build_dir" >"$work/uninstall.log" 2>&1 ||
  { cat "$work/uninstall.log" >&2; fail "make uninstall failed"; }
left=$(find "$dest" -type f -o -type l)
[ -z "$left" ] || fail "make uninstall left files behind: $left"

# --- the Debian package holds the same files under /usr and names its run-time dependencies
if command -v cpack >/dev/null && command -v dpkg-deb >/dev/null; then
  (cd "$build_dir" && cpack -G DEB -B "$work/deb" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; exit 1; }
  deb=$(ls "$work"/deb/*.deb)
  dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' | sort >"$work/deb-files"
  expected /usr >"$work/deb-expected"
  check_list "the package's file list" "$work/deb-expected" "$work/deb-files"
  depends=$(dpkg-deb --field "$deb" Depends)
  for package in libwebkit2gtk-4.1-0 libgtk-3-0 libsecret-1-0 libsqlite3-0 libc6 gnome-keyring; do
    [[ ", $depends," == *", $package "* || ", $depends," == *", $package,"* || ", $depends," == *", $package |"* ]] ||
      fail "the package does not depend on $package: $depends"
  done
  [ "$(dpkg-deb --field "$deb" Package)" = $program ] || fail "the package is not named $program"
  dpkg-deb -x "$deb" "$work/deb-root"
  stripped "$work/deb-root/usr/bin/$program" || fail "the packaged program is not stripped"
  "$here/check-hardening.sh" "$work/deb-root/usr/bin/$program" >/dev/null ||
    fail "the packaged program lacks its hardening"
  # lintian's errors fail the check; its warnings are shown.
  lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || {
    cat "$work/lintian.log" >&2
    fail "lintian finds errors in the package"
  }
  grep '^W:' "$work/lintian.log" >&2 || true
fi

# --- the copyright file names each package of the interface whose files the program embeds (the
# locked packages it is built with, apart from the tools and the optional native ones that only node
# loads), with that package's licence
python3 - "$source_dir/ui/package-lock.json" "$source_dir/desktop/copyright" >"$work/copyright.log" <<'PY' ||
import json, re, sys
lock = json.load(open(sys.argv[1]))["packages"]
text = open(sys.argv[2]).read()
short = {"MIT": "Expat"}
named = {}
for paragraph in text.split("\n\n"):
    files = re.search(r"^Files:(.*?)(?=^\S)", paragraph + "\nEnd:", re.S | re.M)
    licence = re.search(r"^License: *(.*)$", paragraph, re.M)
    if files and licence:
        for pattern in files.group(1).split():
            named[pattern] = licence.group(1)
missing = 0
for path, entry in sorted(lock.items()):
    if not path or entry.get("dev") or entry.get("optional"):
        continue
    name = path[len("node_modules/"):]
    want = short.get(entry.get("license"), entry.get("license"))
    have = named.get(f"ui/node_modules/{name}/*")
    if have is None or want not in re.split(r" and | or |, ", have):
        print(f"{name} ({want}) has no paragraph with its licence: {have}")
        missing += 1
sys.exit(1 if missing else 0)
PY
  { cat "$work/copyright.log" >&2; fail "desktop/copyright misses an embedded package"; }

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "install: all checks passed"
