#!/usr/bin/env bash
# Times --archive --compress over --archive on a generated directory, side by
# side with compressing the same two backups with one-thread gzip -6 and,
# where it is installed, pigz -6. See bench/README.md.
#
#   bench/compress_bench.sh [BINARY...]
#
# BINARY defaults to build/velmora-maint; with several, their runs alternate
# round by round. Environment: BENCH_USERS (1000000), BENCH_SCORES_PER_USER
# (10), BENCH_SEED (1), BENCH_RUNS (5 rounds), TMPDIR (/tmp).
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")
build=$repo/build
tools=$build/bench

binaries=("$@")
[[ ${#binaries[@]} -gt 0 ]] || binaries=("$build/velmora-maint")
users=${BENCH_USERS:-1000000}
per_user=${BENCH_SCORES_PER_USER:-10}
seed=${BENCH_SEED:-1}
runs=${BENCH_RUNS:-5}

if [[ ! -x $tools/gen_directory || ! -x $tools/measure ]]; then
  echo "building the bench target" >&2
  [[ -f $build/CMakeCache.txt ]] ||
    cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release >&2
  cmake --build "$build" -j "$(nproc)" --target bench >&2
fi
for i in "${!binaries[@]}"; do
  [[ ${binaries[$i]} == /* ]] || binaries[$i]=$PWD/${binaries[$i]}
  [[ -x ${binaries[$i]} ]] || { echo "compress_bench: no executable at ${binaries[$i]}" >&2; exit 2; }
done
pigz=$(command -v pigz || true)

scratch=${TMPDIR:-/tmp}/velmora-bench
mkdir -p "$scratch/gen"
work=$scratch/compress.$$
trap 'rm -rf -- "$work"' EXIT
mkdir -p "$work"

# The same generated copy as run_bench.sh keeps, made if missing.
today=$(date +%Y%m%d)
gen_sum=$(cksum <"$here/gen_directory.cc" | cut -d' ' -f1)
pristine=$scratch/gen/N$users-S$per_user-seed$seed-$today-$gen_sum
if [[ ! -f $pristine/score.suc ]]; then
  rm -rf -- "$pristine.tmp.$$"
  mkdir -p "$pristine.tmp.$$"
  "$tools/gen_directory" "$pristine.tmp.$$" "$users" "$per_user" "$seed" >&2
  mv -- "$pristine.tmp.$$" "$pristine"
fi

wall() { sed -n 's/.*wall=\([^ ]*\).*/\1/p' "$work/report"; }
status() { sed -n 's/.*status=\([^ ]*\).*/\1/p' "$work/report"; }
fresh() {
  rm -rf -- "$work/d"
  mkdir -p "$work/d"
  cp -- "$pristine/user.suc" "$pristine/score.suc" "$work/d/"
  sync
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
failed=0

# run_one BINARY OPTIONS...: one timed run in a fresh copy; prints its wall.
run_one() {
  local binary=$1
  shift
  fresh
  (cd "$work/d" && "$tools/measure" "$work/report" "$binary" "$@" \
    </dev/null >/dev/null 2>"$work/stderr")
  if [[ $(status) != 0 ]]; then
    echo "compress_bench: $binary $* ended with $(status):" >&2
    tail -n 3 "$work/stderr" >&2
    failed=1
  fi
  wall
}

# tool_one COMMAND: one timed compression of the two backups (the inputs
# themselves, as the run moves them) into .gz files beside them.
tool_one() {
  fresh
  (cd "$work/d" && "$tools/measure" "$work/report" sh -c \
    "$1 -c user.suc >user.gz && $1 -c score.suc >score.gz && sync user.gz score.gz" \
    </dev/null >/dev/null 2>"$work/stderr")
  wall
}

declare -A plain packed
gzip_walls=() pigz_walls=()
for ((k = 1; k <= runs; k++)); do
  for i in "${!binaries[@]}"; do
    plain[$i]+="$(run_one "${binaries[$i]}" --archive arch) "
    packed[$i]+="$(run_one "${binaries[$i]}" --archive arch --compress) "
    if ((k == 1)); then
      dated=$(echo "$work"/d/arch/*/)
      for f in USER SCORE; do
        if ! gzip -t "$dated/$f.TCR.gz" ||
          ! cmp -s <(gzip -dc "$dated/$f.TCR.gz") "$pristine/$(tr A-Z a-z <<<"$f").suc"; then
          echo "compress_bench: ${binaries[$i]}: $f.TCR.gz does not restore to the backup" >&2
          failed=1
        fi
      done
      sizes[$i]=$(($(stat -c %s "$dated/USER.TCR.gz") + $(stat -c %s "$dated/SCORE.TCR.gz")))
    fi
  done
  gzip_walls+=("$(tool_one 'gzip -6')")
  [[ -z $pigz ]] || pigz_walls+=("$(tool_one 'pigz -6')")
done
gzip_size=$(($(gzip -6 -c "$pristine/user.suc" | wc -c) + $(gzip -6 -c "$pristine/score.suc" | wc -c)))

gzip_median=$(printf '%s\n' "${gzip_walls[@]}" | median)
echo
echo "users: $users   score lines per user: $per_user   rounds: $runs   machine: $(nproc) cores"
echo "backups: $(($(stat -c %s "$pristine/user.suc") + $(stat -c %s "$pristine/score.suc"))) bytes; gzip -6 makes $gzip_size"
printf '%-44s %9s %9s %9s %8s %8s\n' 'binary' '--archive' '+compress' 'added' 'x gzip' 'size'
for i in "${!binaries[@]}"; do
  a=$(tr ' ' '\n' <<<"${plain[$i]}" | grep . | median)
  c=$(tr ' ' '\n' <<<"${packed[$i]}" | grep . | median)
  shown=${binaries[$i]}
  ((${#shown} <= 44)) || shown=...${shown: -41}
  printf '%-44s %9.3f %9.3f %9.3f %8.3f %+7.2f%%\n' "$shown" "$a" "$c" \
    "$(awk -v a="$a" -v c="$c" 'BEGIN { print c - a }')" \
    "$(awk -v a="$a" -v c="$c" -v g="$gzip_median" 'BEGIN { print (c - a) / g }')" \
    "$(awk -v s="${sizes[$i]}" -v g="$gzip_size" 'BEGIN { print 100 * (s - g) / g }')"
done
printf '%-44s %9s %9s %9.3f\n' 'gzip -6, one thread' '' '' "$gzip_median"
if [[ -n $pigz ]]; then
  printf '%-44s %9s %9s %9.3f\n' 'pigz -6' '' '' "$(printf '%s\n' "${pigz_walls[@]}" | median)"
else
  echo "pigz -6: not installed (apt-get install pigz), left out"
fi
echo "seconds, medians of the rounds; added = +compress - --archive;"
echo "x gzip = added / gzip -6; size = both .gz files against gzip -6's"
exit $failed
