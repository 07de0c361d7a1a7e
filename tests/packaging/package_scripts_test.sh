#!/usr/bin/env bash
# Runs postinst and prerm into a scratch root (DPKG_ROOT) with the desktop's cache tools
# replaced by recorders, and checks the package's control fields.
set -euo pipefail
scripts=$1
cpack_config=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

root=$work/root
mkdir -p "$root/usr/share/applications" "$root/usr/share/icons/hicolor/256x256/apps" "$root/usr/bin" "$work/stubs"
for tool in update-desktop-database gtk-update-icon-cache; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\n' "$tool" "$work" >"$work/stubs/$tool"
  chmod +x "$work/stubs/$tool"
done
: >"$root/usr/share/applications/zalvo.desktop"
: >"$root/usr/share/icons/hicolor/256x256/apps/zalvo.png"
: >"$root/usr/bin/zalvo"
: >"$root/usr/share/applications/other.desktop"

DPKG_ROOT=$root PATH="$work/stubs:$PATH" sh "$scripts/prerm" upgrade
[ -e "$root/usr/bin/zalvo" ] || fail "prerm upgrade removed the program's link"
[ ! -e "$work/calls" ] || fail "prerm upgrade rebuilt caches: $(cat "$work/calls")"

DPKG_ROOT=$root PATH="$work/stubs:$PATH" sh "$scripts/prerm" remove
for f in usr/share/applications/zalvo.desktop usr/share/icons/hicolor/256x256/apps/zalvo.png usr/bin/zalvo; do
  [ ! -e "$root/$f" ] || fail "prerm remove left $f"
done
[ -e "$root/usr/share/applications/other.desktop" ] || fail "prerm remove touched another program's entry"
grep -qx "update-desktop-database -q $root/usr/share/applications" "$work/calls" \
  || fail "prerm remove did not rebuild the desktop database: $(cat "$work/calls")"
grep -q "^gtk-update-icon-cache .*$root/usr/share/icons/hicolor\$" "$work/calls" \
  || fail "prerm remove did not rebuild the icon cache: $(cat "$work/calls")"

# The tools missing altogether is no error.
rm -f "$work/calls"
DPKG_ROOT=$root PATH="/usr/bin:/bin" sh "$scripts/prerm" purge || fail "prerm purge failed without the cache tools"

[ -f "$cpack_config" ] || fail "no $cpack_config"
grep -q 'CPACK_DEBIAN_PACKAGE_RECOMMENDS "[^"]*qt6-translations-l10n' "$cpack_config" \
  || fail "the package neither recommends nor depends on qt6-translations-l10n"
# The windows' texts are Chinese: the package brings a CJK font, one of the usual ones.
depends=$(grep -o 'CPACK_DEBIAN_PACKAGE_DEPENDS "[^"]*"' "$cpack_config" || true)
[ -n "$depends" ] || fail "the package depends on no font"
for font in fonts-noto-cjk fonts-wqy-microhei fonts-wqy-zenhei; do
  printf '%s\n' "$depends" | grep -Eq "(\"|\| *)$font( *\||\")" \
    || fail "the package's font dependency does not offer $font: $depends"
done
echo "package scripts ok"
