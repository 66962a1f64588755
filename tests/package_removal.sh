#!/usr/bin/env bash
# The package's maintainer scripts against the instances a sysop enables:
# the .deb that cpack builds is installed into a scratch root with dpkg
# --root, two instances of the timer and one of the service are enabled
# there with systemctl --root, and after the purge no link of theirs and
# nothing deb-systemd-helper recorded is left, while other units' links
# stay. Nothing is installed on the machine itself. Exits 77 (skipped)
# without dpkg, dpkg-shlibdeps or systemctl, or when not root (dpkg unpacks
# the files as root's).
# Usage: package_removal.sh BUILD_DIR CPACK
set -euo pipefail
build=$1
cpack=$2
for tool in dpkg dpkg-deb dpkg-shlibdeps systemctl; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "$tool is not installed: the package's scripts are not tested"
    exit 77
  fi
done
if [ "$(id -u)" != 0 ]; then
  echo "not root: dpkg cannot install into a scratch root"
  exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "FAIL: $*"
  exit 1
}

if ! "$cpack" --config "$build/CPackConfig.cmake" -G DEB \
    -B "$scratch/package" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log"
  fail "cpack could not build the package"
fi
deb=$(echo "$scratch"/package/velmora-maint_*.deb)
dpkg-deb -e "$deb" "$scratch/control"

root=$scratch/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
# The scripts run outside a chroot with DPKG_ROOT naming the root; the
# libraries the program needs are the machine's, not the root's. The log
# would otherwise go to the machine's.
in_root() {
  dpkg --root="$root" --log=/dev/null --force-script-chrootless \
    --force-depends "$@" >"$scratch/dpkg.log" 2>&1 ||
    { cat "$scratch/dpkg.log"; fail "dpkg $*"; }
}
etc=$root/etc/systemd/system
state=$root/var/lib/systemd/deb-systemd-helper-enabled
links() {
  find "$etc" -type l -printf '%P -> %l\n' 2>/dev/null | sort
}

in_root -i "$deb"
# The targets the instances are enabled for, as systemd ships them.
for target in timers multi-user; do
  printf '[Unit]\nDescription=%s\n' "$target" \
    >"$root/usr/lib/systemd/system/$target.target"
done
systemctl --root="$root" --quiet enable velmora-maint@srv-velmora.timer \
  velmora-maint@srv-other.timer
systemctl --root="$root" --quiet add-wants multi-user.target \
  velmora-maint@srv-velmora.service
# What deb-systemd-helper records when it enables the template itself.
if command -v deb-systemd-helper >/dev/null 2>&1; then
  DPKG_ROOT=$root DPKG_MAINTSCRIPT_PACKAGE=velmora-maint \
    deb-systemd-helper enable velmora-maint@.timer
  [ -f "$state/velmora-maint@.timer.dsh-also" ] ||
    fail "deb-systemd-helper recorded nothing to purge"
fi
# Other units' links, one of them a name that begins like ours.
ln -s /usr/lib/systemd/system/other.timer "$etc/timers.target.wants/"
ln -s /usr/lib/systemd/system/velmora-maint-report@.timer \
  "$etc/timers.target.wants/velmora-maint-report@srv.timer"
others=$(printf '%s\n' \
  "timers.target.wants/other.timer -> /usr/lib/systemd/system/other.timer" \
  "timers.target.wants/velmora-maint-report@srv.timer -> /usr/lib/systemd/system/velmora-maint-report@.timer")
enabled=$(links)
for unit in multi-user.target.wants/velmora-maint@srv-velmora.service \
    timers.target.wants/velmora-maint@srv-velmora.timer \
    timers.target.wants/velmora-maint@srv-other.timer; do
  grep -q "^$unit -> " <<<"$enabled" || fail "systemctl did not enable $unit"
done

# A removal keeps the instances enabled, as it keeps the conffile.
in_root -r velmora-maint
[ "$(links)" = "$enabled" ] ||
  fail "the removal changed the enable links:"$'\n'"$(links)"
[ -f "$root/etc/default/velmora-maint" ] || fail "the removal took the conffile"

in_root -P velmora-maint
[ "$(links)" = "$others" ] ||
  fail "the purge left these links (or took others'):"$'\n'"$(links)"
[ ! -e "$etc/multi-user.target.wants" ] ||
  fail "the purge left $etc/multi-user.target.wants empty"
[ ! -e "$state" ] ||
  fail "the purge left deb-systemd-helper's record:"$'\n'"$(find "$state")"

# The scripts once more, where they have done their work and on a root that
# holds nothing: they succeed and create nothing.
empty=$scratch/empty
mkdir "$empty"
for target in "$root" "$empty"; do
  before=$(find "$target" | sort)
  for call in "prerm remove" "postrm remove" "postrm purge" \
      "postinst configure"; do
    read -r script argument <<<"$call"
    DPKG_ROOT=$target "$scratch/control/$script" "$argument" ||
      fail "$script $argument failed a second time in $target"
  done
  [ "$(find "$target" | sort)" = "$before" ] ||
    fail "the scripts changed $target a second time"
done
echo "package removal: two enabled timers and a wanted service leave no link after the purge"
