#!/usr/bin/env bash
# The bash completion of velmora-maint in a real bash: what it offers for a
# command line typed so far, in a directory with a folder and a file.
# Usage: completion_test.sh COMPLETION_FILE
set -uo pipefail
completion=$(realpath "$1")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/old archive" "$scratch/older"
: >"$scratch/spare.txt"
cd "$scratch" || exit 1
# shellcheck source=/dev/null
source "$completion"

failures=0
# offers "WORD..." "EXPECTED": the words typed so far (the last is being
# completed, empty for a new word) and what COMPREPLY holds, sorted, one
# per line joined by "|".
offers() {
  local line=$1 expected=$2
  read -r -a COMP_WORDS <<<"$line"
  if [[ $line == *" " ]]; then
    COMP_WORDS+=("")
  fi
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _velmora_maint
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd '|')
  if [[ $got != "$expected" ]]; then
    echo "FAIL: '$line' offers '$got', expected '$expected'"
    failures=$((failures + 1))
  fi
}

offers "velmora-maint --d" "--dry-run"
offers "velmora-maint --ar" "--archive"
offers "velmora-maint --rec" "--recover"
offers "velmora-maint --re" "--recover|--restore|--restore-date|--restore-list"
offers "velmora-maint --f" "--from"
offers "velmora-maint --u" "--undo"
offers "velmora-maint --restore x --from ol" "old archive|older"
offers "velmora-maint --undo " "old archive|older"
offers "velmora-maint --restore-list sp" "spare.txt"
offers "velmora-maint --restore-date " "today"
offers "velmora-maint --restore " ""
offers "velmora-maint --s" "--spare|--syslog"
offers "velmora-maint --t" "--temp-dir"
offers "velmora-maint --co" "--compress"
offers "velmora-maint --q" "--quiet"
offers "velmora-maint --m" "--max-drop|--memory"
offers "velmora-maint --k" "--keep"
offers "velmora-maint --v" "--version"
offers "velmora-maint te" ""
offers "velmora-maint T" "TEST"
offers "velmora-maint --archive " "old archive|older"
offers "velmora-maint --archive ol" "old archive|older"
offers "velmora-maint --temp-dir older" "older"
offers "velmora-maint --archive = " "old archive|older"
offers "velmora-maint --spare " "old archive|older|spare.txt"
offers "velmora-maint --spare sp" "spare.txt"
offers "velmora-maint --max-drop " ""
offers "velmora-maint --keep " ""
offers "velmora-maint -- --d" ""
offers "velmora-maint --dry-run --sy" "--syslog"

if ((failures > 0)); then
  echo "$failures completion cases failed"
  exit 1
fi
echo "completion: every case offers what it should"
