#!/usr/bin/env bash
# The packaged timer and service as systemd reads them: installed from the
# build into a scratch root, checked by `systemd-analyze verify` for the
# instance of /srv/velmora. Exits 77 (skipped) without systemd-analyze.
# Usage: systemd_units.sh BUILD_DIR
set -euo pipefail
build=$1
if ! command -v systemd-analyze >/dev/null 2>&1; then
  echo "systemd-analyze is not installed: skipped"
  exit 77
fi
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
cmake --install "$build" --prefix "$root/usr" >/dev/null
units=$root/usr/lib/systemd/system
# The units these two pull in by their default dependencies, from the
# system's own systemd.
for target in sysinit basic shutdown timers time-set time-sync local-fs \
    paths sockets slices swap; do
  for dir in /usr/lib/systemd/system /lib/systemd/system; do
    if [ -f "$dir/$target.target" ]; then
      cp "$dir/$target.target" "$units/"
      break
    fi
  done
done
mkdir -p "$root/srv/velmora" "$root/srv/velmora-archive"

# The README's instance name is the data directory escaped.
if command -v systemd-escape >/dev/null 2>&1; then
  instance=$(systemd-escape --path /srv/velmora)
  if [ "$instance" != "srv-velmora" ]; then
    echo "FAIL: systemd-escape --path /srv/velmora gives $instance"
    exit 1
  fi
fi

verify() {
  systemd-analyze verify --man=no --root="$root" \
    velmora-maint@srv-velmora.service velmora-maint@srv-velmora.timer 2>&1
}
if ! out=$(verify) || [ -n "$out" ]; then
  echo "FAIL: systemd-analyze verify on the installed units:"
  echo "$out"
  exit 1
fi

# The check is a real one: a service whose program is missing fails it.
mv "$root/usr/bin/velmora-maint" "$root/usr/bin/velmora-maint.away"
if verify >/dev/null; then
  echo "FAIL: verify passed with the program missing"
  exit 1
fi
echo "systemd units: velmora-maint@srv-velmora.service and .timer verify clean"
