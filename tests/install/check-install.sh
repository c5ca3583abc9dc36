#!/usr/bin/env bash
# Installs the built program into a temporary DESTDIR and checks what landed there, then removes it
# with `make uninstall`, then builds the Debian package and checks its contents and dependencies.
# Usage: check-install.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build_dir=$2
prefix=/opt/odk-install-check
id=com.tarvo.ondrake-rurarozida

work=$(mktemp -d)
# Installing and packaging rewrite CMake's manifest in the build folder: keep the user's one.
manifest="$build_dir/install_manifest.txt"
[ -f "$manifest" ] && cp -p "$manifest" "$work/manifest.saved"
restore() {
  if [ -f "$work/manifest.saved" ]; then cp -p "$work/manifest.saved" "$manifest"; else rm -f "$manifest"; fi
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
$1/bin/ondrake-rurarozida
$1/share/applications/$id.desktop
$1/share/icons/hicolor/128x128/apps/$id.png
$1/share/icons/hicolor/256x256/apps/$id.png
$1/share/icons/hicolor/48x48/apps/$id.png
$1/share/icons/hicolor/scalable/apps/$id.svg
$1/share/metainfo/$id.metainfo.xml
LIST
}

# --- make install into a DESTDIR, the way a user or a package build does it
dest="$work/dest"
make -s -C "$source_dir" --no-print-directory install BUILD_DIR="$build_dir" PREFIX="$prefix" DESTDIR="$dest" \
  >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; exit 1; }
root="$dest$prefix"
expected "$root" >"$work/expected"
(find "$dest" -type f -o -type l) | sort >"$work/actual"
check_list "the installed file list" "$work/expected" "$work/actual"
check_list "the list make uninstall reads" "$work/expected" <(sort "$build_dir/installed-files.txt")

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
  [ "$(dpkg-deb --field "$deb" Package)" = ondrake-rurarozida ] || fail "the package is not named ondrake-rurarozida"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "install: all checks passed"
