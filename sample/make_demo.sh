#!/usr/bin/env bash
# Copies the sample directory to a scratch folder with its record dates made
# relative to today, so the demo always shows both kinds of report line.
# Prints the scratch folder's path.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$(mktemp -d "${TMPDIR:-/tmp}/velmora-demo-XXXXXX")
cp "$here/score.suc" "$out/score.suc"
# DAYS_AGO=n in the template becomes the date n days before today.
while IFS= read -r line || [ -n "$line" ]; do
  line=${line%$'\r'}
  if [[ $line =~ ^DAYS_AGO=([0-9]+)$ ]]; then
    line=$(date -d "-${BASH_REMATCH[1]} days" +%m-%d-%Y)
  fi
  printf '%s\r\n' "$line"
done < "$here/user.template" > "$out/user.suc"
echo "$out"
