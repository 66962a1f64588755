#!/usr/bin/env bash
# The packaged timer and service: installed from the build into a scratch
# root, the service's commands run as systemd runs them for the instance of
# /srv/velmora, and both units checked by `systemd-analyze verify`. Exits
# 77 (skipped) without systemd-analyze, after the commands.
# Usage: systemd_units.sh BUILD_DIR
set -euo pipefail
build=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
cmake --install "$build" --prefix "$root/usr" >/dev/null
units=$root/usr/lib/systemd/system

# The service's commands as systemd runs them for /srv/velmora: in that
# directory, %f the directory, $VELMORA_MAINT_OPTIONS from the shipped
# options split into words. Two months: nothing to recover either time,
# and each month's run moves its own backups aside with its record.
data=$root/srv/velmora
mkdir -p "$data" "$data-archive"
today=$(date +%m-%d-%Y)
for name in Anna Bob; do
  printf '%s\r\n' "$name" key 3 4 5 "$today" 7 8 9 10 11 12 13 14 15
done >"$data/user.suc"
printf 'key,1\r\n' >"$data/score.suc"
# shellcheck source=/dev/null
source "$root/usr/etc/default/velmora-maint"
for month in 1 2; do
  while IFS= read -r line; do
    command=${line#ExecStart=}
    command=${command//%f/$data}
    command=${command//\$VELMORA_MAINT_OPTIONS/$VELMORA_MAINT_OPTIONS}
    read -r -a words <<<"$command"
    words[0]=$root/usr/bin/${words[0]}
    if ! (cd "$data" && "${words[@]}" >/dev/null 2>"$root/errors"); then
      echo "FAIL: month $month: '$command' failed:"
      cat "$root/errors"
      exit 1
    fi
  done < <(grep '^ExecStart=' "$units/velmora-maint@.service")
done
# Each month's run archives its own backups with the record of the run.
if [ "$(ls "$data-archive"/*/USER.TCR 2>/dev/null | wc -l)" != 2 ] ||
    [ "$(ls "$data-archive"/*/dropped.csv 2>/dev/null | wc -l)" != 2 ]; then
  echo "FAIL: two months did not leave two archived runs in $data-archive"
  exit 1
fi

if ! command -v systemd-analyze >/dev/null 2>&1; then
  echo "systemd-analyze is not installed: the units' check is skipped"
  exit 77
fi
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
