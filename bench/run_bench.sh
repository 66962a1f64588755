#!/usr/bin/env bash
# Times velmora-maint on generated directories of growing size, next to a
# copy baseline that moves the same bytes. See bench/README.md.
#
#   bench/run_bench.sh [BINARY] [SIZES...]
#
# BINARY defaults to build/velmora-maint under the repository; SIZES (user
# counts) default to 10000 100000 1000000. A first argument made only of
# digits is taken as a size.
#
# Environment: BENCH_SCORES_PER_USER (10), BENCH_SEED (1), BENCH_RUNS (1; with
# more, the fastest run is shown and the highest peak), BENCH_TIMEOUT (600 s),
# CXX (g++), TMPDIR (/tmp).
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")

binary=$repo/build/velmora-maint
if [[ $# -gt 0 && ! $1 =~ ^[0-9]+$ ]]; then
  binary=$1
  shift
fi
sizes=("$@")
[[ ${#sizes[@]} -gt 0 ]] || sizes=(10000 100000 1000000)
for n in "${sizes[@]}"; do
  [[ $n =~ ^[0-9]+$ ]] || { echo "run_bench: size '$n' is not a number" >&2; exit 2; }
done

per_user=${BENCH_SCORES_PER_USER:-10}
seed=${BENCH_SEED:-1}
runs=${BENCH_RUNS:-1}
timeout=${BENCH_TIMEOUT:-600}
cxx=${CXX:-g++}

# The run happens in a scratch directory, so the binary needs a full path.
[[ $binary == /* ]] || binary=$PWD/$binary
if [[ ! -x $binary ]]; then
  echo "run_bench: no executable at $binary" >&2
  exit 2
fi

scratch=${TMPDIR:-/tmp}/velmora-bench
tools=$scratch/tools
mkdir -p "$tools" "$scratch/gen" "$scratch/logs"
trap 'rm -rf -- "$scratch/run.$$" "$scratch/base.$$" "$scratch/report.$$"' EXIT

# Builds bench/NAME.cc into the scratch area when missing or out of date.
build_tool() {
  local name=$1 src=$here/$1.cc out=$tools/$1
  if [[ ! -x $out || $src -nt $out ]]; then
    echo "building $name" >&2
    "$cxx" -std=c++20 -O2 -o "$out.tmp.$$" "$src"
    mv -f "$out.tmp.$$" "$out"
  fi
}
build_tool gen_directory
build_tool measure

# Generated data depends on today's date and on the generator, so both are
# in the cache key; stale copies of the same size are removed.
today=$(date +%Y%m%d)
gen_sum=$(cksum <"$here/gen_directory.cc" | cut -d' ' -f1)

pristine_for() {
  local n=$1
  local stem=N$n-S$per_user-seed$seed
  local dir=$scratch/gen/$stem-$today-$gen_sum
  if [[ ! -f $dir/score.suc ]]; then
    local old
    for old in "$scratch/gen/$stem"-*; do
      [[ -e $old && $old != "$dir" ]] && rm -rf -- "$old"
    done
    local tmp=$dir.tmp.$$
    rm -rf -- "$tmp"
    mkdir -p "$tmp"
    "$tools/gen_directory" "$tmp" "$n" "$per_user" "$seed" >&2
    mv -- "$tmp" "$dir"
  fi
  echo "$dir"
}

size_of() { stat -c %s -- "$1"; }
mib() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }

# Reads a report of measure into the r_* variables.
read_report() {
  local line
  line=$(<"$1")
  r_status=$(sed -n 's/.*status=\([^ ]*\).*/\1/p' <<<"$line")
  r_wall=$(sed -n 's/.*wall=\([^ ]*\).*/\1/p' <<<"$line")
  r_user=$(sed -n 's/.*user=\([^ ]*\).*/\1/p' <<<"$line")
  r_sys=$(sed -n 's/.*sys=\([^ ]*\).*/\1/p' <<<"$line")
  r_rss=$(sed -n 's/.*maxrss_kib=\([^ ]*\).*/\1/p' <<<"$line")
}

lt() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }

rows=()
notes=()
failed=0

for n in "${sizes[@]}"; do
  pristine=$(pristine_for "$n")
  in_user=$(size_of "$pristine/user.suc")
  in_score=$(size_of "$pristine/score.suc")
  run_dir=$scratch/run.$$
  base_dir=$scratch/base.$$
  log=$scratch/logs/N$n.stderr
  best_wall='' best_cpu='' peak=0 base_wall='' status=0 layout=''

  for ((k = 1; k <= runs; k++)); do
    # A fresh copy for each run: the run renames its inputs away.
    rm -rf -- "$run_dir"
    mkdir -p "$run_dir"
    cp -- "$pristine/user.suc" "$pristine/score.suc" "$run_dir/"
    (cd "$run_dir" && "$tools/measure" -t "$timeout" "$scratch/report.$$" \
      "$binary" </dev/null >/dev/null 2>"$log")
    read_report "$scratch/report.$$"
    [[ $r_status == 0 ]] || status=$r_status
    cpu=$(awk -v u="$r_user" -v s="$r_sys" 'BEGIN { printf "%.3f", u + s }')
    if [[ -z $best_wall ]] || lt "$r_wall" "$best_wall"; then best_wall=$r_wall; fi
    if [[ -z $best_cpu ]] || lt "$cpu" "$best_cpu"; then best_cpu=$cpu; fi
    ((r_rss > peak)) && peak=$r_rss

    # The outputs, wherever the run left them.
    out_user=$in_user out_score=$in_score
    if [[ -f $run_dir/USER.TCR && -f $run_dir/USER.SUC ]]; then
      out_user=$(size_of "$run_dir/USER.SUC")
    elif [[ -f $run_dir/USER.VLM ]]; then
      out_user=$(size_of "$run_dir/USER.VLM")
    fi
    if [[ -f $run_dir/SCORE.TCR && -f $run_dir/SCORE.SUC ]]; then
      out_score=$(size_of "$run_dir/SCORE.SUC")
    elif [[ -f $run_dir/SCORE.VLM ]]; then
      out_score=$(size_of "$run_dir/SCORE.VLM")
    fi
    layout=$(find "$run_dir" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort | paste -sd' ' -)
    rm -rf -- "$run_dir"

    # Baseline under the same conditions: fresh copies of the inputs, then
    # read them whole and write as many bytes as the run wrote.
    mkdir -p "$base_dir"
    cp -- "$pristine/user.suc" "$pristine/score.suc" "$base_dir/"
    (cd "$base_dir" && "$tools/measure" -c "$scratch/report.$$" \
      user.suc USER.VLM "$out_user" score.suc SCORE.VLM "$out_score")
    read_report "$scratch/report.$$"
    [[ $r_status == 0 ]] || notes+=("N=$n: baseline copy failed with status $r_status")
    if [[ -z $base_wall ]] || lt "$r_wall" "$base_wall"; then base_wall=$r_wall; fi
    rm -rf -- "$base_dir"
  done
  rm -f -- "$scratch/report.$$"

  target=$((2 * in_score + 64 * 1048576))
  peak_bytes=$((peak * 1024))
  mem_ok=yes
  ((peak_bytes <= target)) || mem_ok=NO
  ratio=$(awk -v a="$best_wall" -v b="$base_wall" \
    'BEGIN { if (b > 0) printf "%.1f", a / b; else print "-" }')
  shown_status=$status
  if [[ $status != 0 ]]; then
    shown_status="FAIL($status)"
    failed=1
    notes+=("N=$n: run ended with status $status; stderr in $log:")
    while IFS= read -r line; do notes+=("    $line"); done < <(tail -n 5 "$log")
  fi
  expected='SCORE.SUC SCORE.TCR USER.SUC USER.TCR'
  if [[ $layout != "$expected" ]]; then
    notes+=("N=$n: directory after the run: ${layout:-empty} (expected $expected)")
  fi
  rows+=("$(printf '%9s %9s %9s %9.3f %9.3f %9s %9s %6s %9.3f %7s  %s' \
    "$n" "$(mib "$in_user")" "$(mib "$in_score")" "$best_wall" "$best_cpu" \
    "$(mib "$peak_bytes")" "$(mib "$target")" "$mem_ok" "$base_wall" "$ratio" \
    "$shown_status")")
done

echo
echo "binary: $binary   score lines per user: $per_user   seed: $seed   runs: $runs"
printf '%9s %9s %9s %9s %9s %9s %9s %6s %9s %7s  %s\n' \
  N 'user MiB' 'score MiB' 'wall s' 'cpu s' 'peak MiB' 'target' 'mem ok' \
  'base s' 'ratio' status
for row in "${rows[@]}"; do echo "$row"; done
echo "cpu = user + system time; target = 2 x score file + 64 MiB;"
echo "base = read both inputs and write the run's output sizes; ratio = wall / base"
for note in "${notes[@]+"${notes[@]}"}"; do echo "$note"; done
exit $failed
