#!/usr/bin/env bash
# The package's maintainer scripts where systemd runs, which a test machine
# or a container seldom has: in a mount namespace, /run/systemd/system
# exists, /etc/systemd/system is a scratch copy, and systemctl is a stand-in
# for the running manager that knows which units are active, tells from the
# links which are enabled, and records what it starts and stops. The real
# deb-systemd-invoke sits between the scripts and it. Exits 77 (skipped)
# where a mount namespace cannot be made or deb-systemd-invoke is missing.
# Usage: package_scripts_systemd.sh DIST_DEBIAN_DIR
set -euo pipefail
scripts=$(cd "$1" && pwd)
if ! command -v deb-systemd-invoke >/dev/null 2>&1 ||
    ! unshare --mount true 2>/dev/null; then
  echo "no deb-systemd-invoke or no mount namespace: skipped"
  exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

mkdir "$scratch/bin"
cat >"$scratch/bin/systemctl" <<'EOF'
#!/bin/sh
# The running manager, as far as the scripts and deb-systemd-invoke ask it:
# one active unit a line in $FAKE_SYSTEMD/active; patterns match those.
set -e
active=$FAKE_SYSTEMD/active
action=
for arg; do
  case $arg in
  -*) ;;
  *) if [ -z "$action" ]; then action=$arg; else set -- "$@" "$arg"; fi ;;
  esac
  shift
done
case $action in
daemon-reload) echo daemon-reload >>"$FAKE_SYSTEMD/calls" ;;
is-enabled)
  for link in /etc/systemd/system/*.wants/"$1"; do
    [ -L "$link" ] && { echo enabled; exit 0; }
  done
  echo disabled; exit 1 ;;
is-active) grep -qxF "$1" "$active" ;;
start)
  for unit; do
    grep -qxF "$unit" "$active" || echo "$unit" >>"$active"
  done ;;
stop)
  for pattern; do
    while IFS= read -r unit; do
      # shellcheck disable=SC2254
      case $unit in $pattern) continue ;; esac
      echo "$unit"
    done <"$active" >"$active.new"
    mv "$active.new" "$active"
  done ;;
*) echo "systemctl $action: not expected from the scripts" >&2; exit 1 ;;
esac
EOF
# The machine's policy may forbid starting anything (a container's does);
# the manager here allows all.
printf '#!/bin/sh\nexit 0\n' >"$scratch/bin/policy-rc.d"
chmod +x "$scratch/bin/systemctl" "$scratch/bin/policy-rc.d"

# Runs the maintainer script $1 with the argument $2 against the scratch
# /etc/systemd/system, systemd running unless NO_SYSTEMD is set.
fake=$scratch/systemd
etc=$scratch/etc
# $extra, when set, is one more variable of the environment.
extra=
# shellcheck disable=SC2016 # the namespace's shell expands its own script
run() {
  env ${extra:+"$extra"} FAKE_SYSTEMD="$fake" PATH="$scratch/bin:$PATH" \
    DPKG_MAINTSCRIPT_PACKAGE=velmora-maint \
    unshare --mount --propagation private sh -e -c '
      mount -t tmpfs tmpfs /run
      [ -n "${NO_SYSTEMD:-}" ] || mkdir -p /run/systemd/system
      mount --bind "$1" /etc/systemd/system
      if [ -e /usr/sbin/policy-rc.d ]; then
        mount --bind "$2" /usr/sbin/policy-rc.d
      fi
      cd /
      exec "$3" "$4"' sh "$etc" "$scratch/bin/policy-rc.d" \
    "$scripts/$1" "$2" || fail "$1 $2 failed"
}

# Two instances enabled, one of them with its timer active; one service
# started by the timer and one by hand; another package's timer.
reset() {
  rm -rf "$etc" "$fake"
  mkdir -p "$etc/timers.target.wants" "$fake"
  for instance in srv-velmora srv-other; do
    ln -s /usr/lib/systemd/system/velmora-maint@.timer \
      "$etc/timers.target.wants/velmora-maint@$instance.timer"
  done
  ln -s /usr/lib/systemd/system/other.timer "$etc/timers.target.wants/"
  printf '%s\n' velmora-maint@srv-velmora.timer \
    velmora-maint@srv-velmora.service velmora-maint@by-hand.service \
    other.timer >"$fake/active"
  : >"$fake/calls"
}
active() {
  sort "$fake/active" | tr '\n' ' '
}

# Each row: the script and its argument, what is active afterwards, whether
# systemd was told to reload.
while IFS='|' read -r script argument after reload; do
  reset
  run "$script" "$argument"
  [ "$(active)" = "$after" ] ||
    fail "$script $argument: active afterwards: $(active), not $after"
  [ "$(cat "$fake/calls")" = "$reload" ] ||
    fail "$script $argument: reloads: '$(cat "$fake/calls")', not '$reload'"
done <<'EOF'
prerm|remove|other.timer |
prerm|upgrade|other.timer velmora-maint@by-hand.service velmora-maint@srv-velmora.service velmora-maint@srv-velmora.timer |
postinst|configure|other.timer velmora-maint@by-hand.service velmora-maint@srv-other.timer velmora-maint@srv-velmora.service velmora-maint@srv-velmora.timer |daemon-reload
postrm|remove|other.timer velmora-maint@by-hand.service velmora-maint@srv-velmora.service velmora-maint@srv-velmora.timer |daemon-reload
EOF

# The purge takes the instances' links and tells systemd.
reset
run postrm purge
links=$(find "$etc" -type l -printf '%P\n')
[ "$links" = timers.target.wants/other.timer ] ||
  fail "postrm purge left: $links"
[ "$(cat "$fake/calls")" = daemon-reload ] || fail "postrm purge did not reload"

# Installing into another root, or where systemd does not run, leaves the
# running manager alone.
for extra in "DPKG_ROOT=$scratch/elsewhere" NO_SYSTEMD=1; do
  for call in "prerm remove" "postinst configure" "postrm remove"; do
    reset
    before=$(active)
    # shellcheck disable=SC2086
    run $call
    if [ "$(active)" != "$before" ] || [ -s "$fake/calls" ]; then
      fail "$call with $extra touched the running manager"
    fi
  done
done
echo "package scripts with systemd: removal stops every instance, a reinstall starts the enabled timers"
