#!/usr/bin/env bash
# Times velmora-maint on generated directories of growing size, side by side
# with copying the same two input files with cat, on all cores and pinned to
# one core. See bench/README.md.
#
#   bench/run_bench.sh [BINARY] [SIZES...]
#
# BINARY defaults to build/velmora-maint under the repository (configured and
# built, with the bench tools, when missing); SIZES (user counts) default to
# 10000 100000 100000@64M 1000000 1000000@64M; the word `scale` stands for
# 10000000 10000000@512M 30000000@1G. A size N@BUDGET runs with --memory
# BUDGET and is held to a peak of BUDGET + 64 MiB; its spill column is the
# most the run's temporary files held on the disk. A first argument that is
# a size is taken as one.
#
# Environment: BENCH_SCORES_PER_USER (10), BENCH_SEED (1), BENCH_RUNS (1; with
# more, the fastest run is shown and the highest peak), BENCH_TIMEOUT (600 s),
# BENCH_TERMINAL (1: also time a run on a pseudo-terminal), BENCH_CURVE
# (1000000: the users of the curve over cores; 0: no curve), BENCH_CURVE_CORES
# (2 4 8 15), TMPDIR (/tmp).
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")
build=$repo/build

binary=$build/velmora-maint
size_form='^[0-9]+(@[0-9]+[KMGkmg]?)?$'
if [[ $# -gt 0 && ! $1 =~ $size_form && $1 != scale ]]; then
  binary=$1
  shift
fi
sizes=()
for n in "$@"; do
  if [[ $n == scale ]]; then
    sizes+=(10000000 10000000@512M 30000000@1G)
  else
    sizes+=("$n")
  fi
done
[[ ${#sizes[@]} -gt 0 ]] || sizes=(10000 100000 100000@64M 1000000 1000000@64M)
for n in "${sizes[@]}"; do
  [[ $n =~ $size_form ]] || { echo "run_bench: size '$n' is not a number (or N@BUDGET)" >&2; exit 2; }
done

per_user=${BENCH_SCORES_PER_USER:-10}
seed=${BENCH_SEED:-1}
runs=${BENCH_RUNS:-1}
timeout=${BENCH_TIMEOUT:-600}
terminal=${BENCH_TERMINAL:-1}
curve_users=${BENCH_CURVE:-1000000}
read -ra curve_cores <<<"${BENCH_CURVE_CORES:-2 4 8 15}"

# The tools come from the CMake `bench` target.
tools=$build/bench
if [[ ! -x $tools/gen_directory || ! -x $tools/measure ||
      ( $binary == "$build/velmora-maint" && ! -x $binary ) ]]; then
  echo "building the bench target" >&2
  [[ -f $build/CMakeCache.txt ]] ||
    cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release >&2
  cmake --build "$build" -j "$(nproc)" --target bench >&2
fi
[[ $binary == /* ]] || binary=$PWD/$binary
if [[ ! -x $binary ]]; then
  echo "run_bench: no executable at $binary" >&2
  exit 2
fi
if [[ $terminal == 1 ]] && ! command -v script >/dev/null; then
  terminal=0
fi

scratch=${TMPDIR:-/tmp}/velmora-bench
mkdir -p "$scratch/gen" "$scratch/logs"
work=$scratch/work.$$
trap 'rm -rf -- "$work"' EXIT
mkdir -p "$work/spilled"

# One core for the pinned rows: the first this script may run on.
core=$(taskset -pc $$ | sed 's/.*: *//; s/[,-].*//')

# Generated data depends on today's date and on the generator, so both are
# in the cache key; stale copies of the same size are removed.
today=$(date +%Y%m%d)
gen_sum=$(cat "$here/gen_directory.cc" "$here"/../src/testing/directory_generator.cc \
  "$here"/../src/testing/generator_*.h | cksum | cut -d' ' -f1)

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
lt() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }
div() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.1f", a / b; else print "-" }'; }

# The most blocks the run's temporary files in the folder SPILL held,
# sampled five times a second until the file STOP appears. They have no
# name, so they are found among the open files of the run in DIR, each file
# once however many descriptors it has. Prints bytes.
sample_spill() {
  local dir=$1 spill=$2 stop=$3 most=0 p fd sum line
  local -A seen
  while [[ ! -e $stop ]]; do
    for p in /proc/[0-9]*; do
      [[ $p/cwd -ef $dir && $p/exe -ef $binary ]] 2>/dev/null || continue
      sum=0
      seen=()
      for fd in "$p"/fd/*; do
        [[ $(readlink "$fd" 2>/dev/null) == "$spill"/* ]] || continue
        line=$(stat -L -c '%i %b %B' "$fd" 2>/dev/null) || continue
        read -r inode blocks unit <<<"$line"
        [[ -z ${seen[$inode]:-} ]] || continue
        seen[$inode]=1
        sum=$((sum + blocks * unit))
      done
      ((sum > most)) && most=$sum
    done
    sleep 0.2
  done
  echo "$most"
}

# Reads a report of measure into the r_* variables.
read_report() {
  local line
  line=$(<"$1")
  r_status=$(sed -n 's/.*status=\([^ ]*\).*/\1/p' <<<"$line")
  r_wall=$(sed -n 's/.*wall=\([^ ]*\).*/\1/p' <<<"$line")
  r_rss=$(sed -n 's/.*maxrss_kib=\([^ ]*\).*/\1/p' <<<"$line")
}

# measure_in DIR PIN KIND: times one KIND (run, copy or terminal) in a fresh
# copy of the inputs in DIR; PIN is empty or a core number. Leaves r_*.
measure_in() {
  local dir=$1 pin=$2 kind=$3
  local -a prefix=()
  [[ -z $pin ]] || prefix=(taskset -c "$pin")
  # Only the one measured holds files: at the largest sizes the disk may not
  # hold a run's and a copy's side by side.
  rm -rf -- "$work/run" "$work/copy"
  mkdir -p "$dir"
  cp -- "$pristine/user.suc" "$pristine/score.suc" "$dir/"
  # The copies reach the disk first, so that their write-back does not fall
  # into the timed run or copy.
  sync
  case $kind in
    run)
      local sampler=''
      rm -f -- "$work/spill.stop" "$work/spill"
      if [[ -n $budget ]]; then
        sample_spill "$dir" "$work/spilled" "$work/spill.stop" >"$work/spill" &
        sampler=$!
      fi
      (cd "$dir" && "${prefix[@]}" "$tools/measure" -t "$timeout" "$work/report" \
        "$binary" "${run_options[@]}" </dev/null >/dev/null 2>"$log")
      r_spill=0
      if [[ -n $sampler ]]; then
        : >"$work/spill.stop"
        wait "$sampler"
        r_spill=$(<"$work/spill")
      fi ;;
    copy)
      (cd "$dir" && "${prefix[@]}" "$tools/measure" "$work/report" \
        sh -c 'cat user.suc >USER.CPY && cat score.suc >SCORE.CPY' \
        </dev/null >/dev/null 2>>"$log") ;;
    terminal)
      (cd "$dir" && "${prefix[@]}" "$tools/measure" -t "$timeout" "$work/report" \
        script -qec "$binary ${run_options[*]}" /dev/null </dev/null >/dev/null 2>>"$log") ;;
  esac
  read_report "$work/report"
}

rows=()
notes=()
failed=0
declare -A wall_of

# Bytes of a budget written as --memory takes it.
budget_bytes() {
  awk -v b="$1" 'BEGIN { n = b + 0; u = toupper(substr(b, length(b)));
    if (u == "K") n *= 1024; else if (u == "M") n *= 1048576;
    else if (u == "G") n *= 1073741824; printf "%.0f", n }'
}

for n in "${sizes[@]}"; do
  budget=''
  [[ $n != *@* ]] || budget=${n#*@}
  users=${n%@*}
  run_options=()
  # With a budget the temporary files go to a folder of their own (on the
  # same filesystem), where they are told from the new files.
  [[ -z $budget ]] || run_options=(--memory "$budget" --temp-dir "$work/spilled")
  pristine=$(pristine_for "$users")
  in_score=$(size_of "$pristine/score.suc")
  in_user=$(size_of "$pristine/user.suc")
  log=$scratch/logs/N$n.stderr
  : >"$log"
  run_all='' copy_all='' run_one='' copy_one='' term='' peak=0 spill=0 status=0 layout=''
  for ((k = 1; k <= runs; k++)); do
    # Each run and its copy side by side, in fresh copies of the inputs.
    measure_in "$work/run" '' run
    [[ $r_status == 0 ]] || status=$r_status
    ((r_rss > peak)) && peak=$r_rss
    ((r_spill > spill)) && spill=$r_spill
    if [[ -z $run_all ]] || lt "$r_wall" "$run_all"; then run_all=$r_wall; fi
    layout=$(find "$work/run" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort | paste -sd' ' -)
    measure_in "$work/copy" '' copy
    if [[ -z $copy_all ]] || lt "$r_wall" "$copy_all"; then copy_all=$r_wall; fi

    measure_in "$work/run" "$core" run
    [[ $r_status == 0 ]] || status=$r_status
    ((r_rss > peak)) && peak=$r_rss
    if [[ -z $run_one ]] || lt "$r_wall" "$run_one"; then run_one=$r_wall; fi
    measure_in "$work/copy" "$core" copy
    if [[ -z $copy_one ]] || lt "$r_wall" "$copy_one"; then copy_one=$r_wall; fi

    if [[ $terminal == 1 ]]; then
      measure_in "$work/run" '' terminal
      [[ $r_status == 0 ]] || status=$r_status
      if [[ -z $term ]] || lt "$r_wall" "$term"; then term=$r_wall; fi
    fi
  done
  rm -rf -- "$work/run" "$work/copy"
  wall_of[$n]=$run_all

  limit=$((2 * in_score + 64 * 1048576))
  [[ -z $budget ]] || limit=$(($(budget_bytes "$budget") + 64 * 1048576))
  peak_bytes=$((peak * 1024))
  mem_ok=yes
  ((peak_bytes <= limit)) || mem_ok=NO
  shown_status=$status
  if [[ $status != 0 ]]; then
    shown_status="FAIL($status)"
    failed=1
    notes+=("N=$n: a run ended with status $status; stderr in $log:")
    while IFS= read -r line; do notes+=("    $line"); done < <(tail -n 5 "$log")
  fi
  expected='SCORE.SUC SCORE.TCR USER.SUC USER.TCR'
  if [[ $layout != "$expected" ]]; then
    notes+=("N=$n: directory after the run: ${layout:-empty} (expected $expected)")
  fi
  term_ratio=- term_shown=-
  if [[ -n $term ]]; then
    term_ratio=$(awk -v a="$term" -v b="$run_all" 'BEGIN { printf "%.2f", a / b }')
    term_shown=$(awk -v a="$term" 'BEGIN { printf "%.3f", a }')
  fi
  spill_shown=-
  [[ -z $budget ]] || spill_shown=$(mib "$spill")
  rows+=("$(printf '%12s %7s %7s | %7.3f %6.3f %6s | %7.3f %6.3f %6s | %7s %7s %3s %7s | %7s %6s  %s' \
    "$n" "$(mib "$in_user")" "$(mib "$in_score")" \
    "$run_all" "$copy_all" "$(div "$run_all" "$copy_all")" \
    "$run_one" "$copy_one" "$(div "$run_one" "$copy_one")" \
    "$(mib "$peak_bytes")" "$(mib "$limit")" "$mem_ok" "$spill_shown" \
    "$term_shown" "$term_ratio" "$shown_status")")
done

echo
echo "binary: $binary   score lines per user: $per_user   seed: $seed   runs: $runs"
echo "machine: $(nproc) cores, $(uname -r); one-core rows pinned to core $core"
printf '%12s %7s %7s | %7s %6s %6s | %7s %6s %6s | %7s %7s %3s %7s | %7s %6s  %s\n' \
  '' '' '' 'all' 'cores' '' 'one' 'core' '' 'memory' '' '' '' 'terminal' '' ''
printf '%12s %7s %7s | %7s %6s %6s | %7s %6s %6s | %7s %7s %3s %7s | %7s %6s  %s\n' \
  'N[@budget]' 'user' 'score' 'run s' 'cat s' 'ratio' 'run s' 'cat s' 'ratio' \
  'peak' 'limit' 'ok' 'spill' 'run s' 'x redir' status
for row in "${rows[@]}"; do echo "$row"; done
echo "user, score, peak, limit and spill in MiB; cat = both inputs copied with cat;"
echo "ratio = run / cat; limit = 2 x score file + 64 MiB, or the budget + 64 MiB;"
echo "terminal = the run on a pseudo-terminal (script), against the redirected"
echo "run on all cores; spill = the most the temporary files held on the disk,"
echo "sampled five times a second in the all-core runs with a budget"
# Growth between sizes ten times apart.
for n in "${sizes[@]}"; do
  m=$((${n%@*} * 10))
  [[ $n != *@* ]] || m=$m@${n#*@}
  if [[ -n ${wall_of[$m]:-} ]]; then
    echo "growth $n -> $m users: $(div "${wall_of[$m]}" "${wall_of[$n]}")x"
  fi
done

# The curve over cores: the run without a budget on the first 2, 4, 8 and 15
# cores this script may use, each beside the copy on the same cores.
if [[ $curve_users != 0 ]]; then
  allowed=()
  IFS=, read -ra spans <<<"$(taskset -pc $$ | sed 's/.*: *//')"
  for span in "${spans[@]}"; do
    if [[ $span == *-* ]]; then
      for ((c = ${span%-*}; c <= ${span#*-}; c++)); do allowed+=("$c"); done
    else
      allowed+=("$span")
    fi
  done
  pristine=$(pristine_for "$curve_users")
  run_options=()
  log=$scratch/logs/curve.stderr
  : >"$log"
  echo
  echo "curve over cores at $curve_users users (fastest of $runs):"
  printf '%6s | %7s %6s %6s  %s\n' cores 'run s' 'cat s' ratio status
  for k in "${curve_cores[@]}"; do
    ((k <= ${#allowed[@]})) || continue
    pin=$(IFS=,; echo "${allowed[*]:0:k}")
    run_k='' copy_k='' status=0
    for ((r = 1; r <= runs; r++)); do
      measure_in "$work/run" "$pin" run
      [[ $r_status == 0 ]] || status=$r_status
      if [[ -z $run_k ]] || lt "$r_wall" "$run_k"; then run_k=$r_wall; fi
      measure_in "$work/copy" "$pin" copy
      if [[ -z $copy_k ]] || lt "$r_wall" "$copy_k"; then copy_k=$r_wall; fi
    done
    rm -rf -- "$work/run" "$work/copy"
    if [[ $status != 0 ]]; then
      failed=1
      status="FAIL($status)"
    fi
    printf '%6s | %7.3f %6.3f %6s  %s\n' "$k" "$run_k" "$copy_k" \
      "$(div "$run_k" "$copy_k")" "$status"
  done
fi
for note in "${notes[@]+"${notes[@]}"}"; do echo "$note"; done
exit $failed
