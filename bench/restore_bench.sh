#!/usr/bin/env bash
# Times a restore of one user into a directory of USERS users, side by side
# with copying the two live files with cat (and with cat and a sync, since a
# restore puts its new files on the disk), in fresh copies alternated RUNS
# times; prints each pair and the ratio of the fastest.
#
#   bench/restore_bench.sh [BINARY] [USERS]
#
# BINARY defaults to build/velmora-maint, USERS to 1000000; the data comes
# from build/bench/gen_directory (10 score lines a user), the archive's
# folder is made by hand: the live files plus the user restored. Environment:
# BENCH_RUNS (5), TMPDIR (/tmp).
set -euo pipefail
export LC_ALL=C
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(dirname "$here")/build
binary=${1:-$build/velmora-maint}
users=${2:-1000000}
runs=${BENCH_RUNS:-5}
tools=$build/bench
work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-restore-bench.XXXXXX")
trap 'rm -rf -- "$work"' EXIT

mkdir -p "$work/gen"
"$tools/gen_directory" "$work/gen" "$users" 10 1 >/dev/null
folder=$work/gen/arch/2027-01-01
mkdir -p "$folder"
cp "$work/gen/user.suc" "$folder/USER.TCR"
printf 'Zed Restored\r\nUZZZZZZZ\r\nf3\r\nf4\r\nf5\r\n01-01-2027\r\nf7\r\nf8\r\nf9\r\nf10\r\nf11\r\nf12\r\nf13\r\nf14\r\nf15\r\n' >>"$folder/USER.TCR"
cp "$work/gen/score.suc" "$folder/SCORE.TCR"
printf 'uzzzzzzz,1\r\nUZZZZZZZ,2\r\n' >>"$folder/SCORE.TCR"

wall() { sed -n 's/.*wall=\([^ ]*\).*/\1/p' "$work/report"; }
fresh() {
  rm -rf -- "$work/run"
  cp -r "$work/gen" "$work/run"
  sync
}
best_restore='' best_copy='' best_synced=''
lt() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }
for ((i = 1; i <= runs; i++)); do
  fresh
  (cd "$work/run" && "$tools/measure" "$work/report" "$binary" --restore \
    'zed restored' --from arch/2027-01-01 </dev/null >/dev/null 2>&1)
  restore=$(wall)
  fresh
  (cd "$work/run" && "$tools/measure" "$work/report" sh -c \
    'cat user.suc >USER.CPY && cat score.suc >SCORE.CPY' </dev/null >/dev/null)
  copy=$(wall)
  fresh
  (cd "$work/run" && "$tools/measure" "$work/report" sh -c \
    'cat user.suc >USER.CPY && cat score.suc >SCORE.CPY && sync -f USER.CPY' \
    </dev/null >/dev/null)
  synced=$(wall)
  echo "restore ${restore}s  copy ${copy}s  copy+sync ${synced}s"
  if [[ -z $best_restore ]] || lt "$restore" "$best_restore"; then best_restore=$restore; fi
  if [[ -z $best_copy ]] || lt "$copy" "$best_copy"; then best_copy=$copy; fi
  if [[ -z $best_synced ]] || lt "$synced" "$best_synced"; then best_synced=$synced; fi
done
awk -v r="$best_restore" -v c="$best_copy" -v s="$best_synced" -v n="$users" \
  'BEGIN { printf "%d users: restore %.3fs, %.2fx the copy (%.3fs), %.2fx the copy and sync (%.3fs)\n", n, r, r / c, c, r / s, s }'
