#!/usr/bin/env bash
# A campaign of random journeys (varen-panel --monkey): every seed of FIRST..LAST on
# every device named, each journey of STEPS steps followed by a restart on the same run
# folder (the next seed, a tenth of the steps), at most JOBS panels at once.
#
#   monkey-campaign.sh PANEL OUT FIRST LAST STEPS JOBS DEVICE...
#
# PANEL is a varen-panel binary (the sanitizer build's for a campaign that counts). Each
# journey runs in OUT/DEVICE-SEED; one that ends with any status but 0, or says anything
# of a sanitizer, the verifier or a finding, is a finding: its journey's scripts and its
# stderr are kept in OUT/findings/DEVICE-SEED, and replay with
#   varen-panel --device DEVICE --virtual-clock --out FRESH-FOLDER --script monkey-SEED.txt
# (then the restart's monkey-SEED+1.txt on the same folder). The last lines give the
# journeys run, the findings and the CPU time the panels used. Exit status 1 when there
# was a finding.
set -uo pipefail
if [ $# -lt 7 ]; then
  sed -n '2,15p' "$0" >&2
  exit 2
fi
panel=$1 out=$2 first=$3 last=$4 steps=$5 jobs=$6
shift 6
mkdir -p "$out/findings"
# As scripts/fuzz runs the sanitizer build: the leak check leaves out what the
# libraries below the panel keep for the process (fontconfig's caches among them,
# which failed a journey that ended cleanly), and a report carries its stack.
: "${LSAN_OPTIONS=suppressions=$(cd "$(dirname "$0")/../.." && pwd)/cmake/lsan.supp}"
: "${UBSAN_OPTIONS=print_stacktrace=1}"
export LSAN_OPTIONS UBSAN_OPTIONS
restart_steps=$(( steps / 10 > 0 ? steps / 10 : 1 ))

# A panel that never ends is a finding too (status 124), not a campaign that waits for
# ever: a journey of 2,000 steps takes a few minutes under the sanitizers.
limit=${MONKEY_JOURNEY_SECONDS:-1800}

journey() {  # DEVICE SEED
  local device=$1 seed=$2 folder="$out/$1-$2" status=0
  rm -rf "$folder"
  mkdir -p "$folder"
  env -u DISPLAY timeout -k 10 "$limit" "$panel" --out "$folder" --device "$device" --monkey "$seed" "$steps" \
    >"$folder/stdout.txt" 2>>"$folder/stderr.txt" || status=$?
  if [ $status -eq 0 ]; then
    env -u DISPLAY timeout -k 10 "$limit" "$panel" --out "$folder" --device "$device" --monkey $((seed + 1)) "$restart_steps" \
      >>"$folder/stdout.txt" 2>>"$folder/stderr.txt" || status=$?
  fi
  if [ $status -ne 0 ] ||
     grep -q -e Sanitizer -e 'runtime error' -e 'VERIFIER STOP' -e finding "$folder/stderr.txt"; then
    mkdir -p "$out/findings/$device-$seed"
    cp "$folder"/monkey-*.txt "$folder/stderr.txt" "$out/findings/$device-$seed/"
    echo "finding: $device seed $seed (status $status), kept in $out/findings/$device-$seed"
  fi
}

count=0
for device in "$@"; do
  for seed in $(seq "$first" "$last"); do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
    journey "$device" "$seed" &
    count=$((count + 1))
  done
done
wait
# The CPU time of the waited-for children (user + system), from the shell's own times.
times >"$out/times.txt"
cpu=$(sed -n 2p "$out/times.txt" | awk '{
  for (i = 1; i <= 2; i++) { split($i, p, "m"); s += p[1] * 60 + substr(p[2], 1, length(p[2]) - 1) }
  printf "%.0f", s }')
findings=$(find "$out/findings" -mindepth 1 -maxdepth 1 -type d | wc -l)
echo "journeys: $count of $steps steps (each with a restart of $restart_steps), on $*"
echo "findings: $findings"
echo "cpu: ${cpu} s"
[ "$findings" -eq 0 ]
