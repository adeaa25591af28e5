#!/usr/bin/env bash
# The skin lint over every page of every endpoint of every listed device, and the
# shots of those pages: varen-panel runs headless on each device in each language
# with the script "lint", which shows the main window's every page in turn, lints it
# and writes its picture.
#
#   skin-pages.sh PANEL WORK [--lang TAG]... [--shots DIR] [DEVICE...]
#
# PANEL is the varen-panel program, WORK a folder for the runs (emptied first). The
# languages are en-US and de-DE unless --lang names others; the devices are all that
# `PANEL --list` names unless some are given. With --shots, DIR receives main.png and
# one PAGE.png for each page name (the first device that shows it; the first language
# plain, the others as PAGE.TAG.png). Every lint failure is printed as
# "DEVICE TAG: FILE: CONTROL: what"; the exit status is 0 when there is none, 1 otherwise.
set -uo pipefail
if [ $# -lt 2 ]; then
  echo "usage: skin-pages.sh PANEL WORK [--lang TAG]... [--shots DIR] [DEVICE...]" >&2
  exit 2
fi
panel=$1 work=$2
shift 2
langs=() shots="" devices=()
while [ $# -gt 0 ]; do
  case "$1" in
    --lang) langs+=("$2"); shift 2 ;;
    --shots) shots=$2; shift 2 ;;
    *) devices+=("$1"); shift ;;
  esac
done
[ ${#langs[@]} -gt 0 ] || langs=(en-US de-DE)
if [ ${#devices[@]} -eq 0 ]; then
  mapfile -t devices < <("$panel" --list | awk '{print $1}')
fi
rm -rf "$work"
mkdir -p "$work"
printf 'lint\nquit\n' >"$work/lint.txt"
[ -z "$shots" ] || mkdir -p "$shots"
failed=0
for lang in "${langs[@]}"; do
  for device in "${devices[@]}"; do
    out="$work/$lang/$device"
    mkdir -p "$out/C/ProgramData/Varen_A7_Crest"
    # The language the panel starts in (its settings file in the data folder).
    printf '[Setting]\r\nMultiLanguage=%s\r\nWelcomeMsg=0\r\n' "$lang" >"$out/C/ProgramData/Varen_A7_Crest/setting.ini"
    env -u DISPLAY "$panel" --device "$device" --out "$out" --script "$work/lint.txt" >"$out/stdout" 2>"$out/stderr"
    status=$?
    answer=$(grep '^\(ok\|error\|timeout\) lint' "$out/stdout" || true)
    if [ "$status" -ne 0 ] && grep -q 'did not start' "$out/stderr"; then
      continue  # a device the driver cannot start shows no pages (its error box only)
    fi
    grep '^lint: ' "$out/stderr" | sed "s/^lint: /$device $lang: /"
    case "$answer" in
      "ok lint"*) ;;
      *)
        echo "$device $lang: ${answer:-no answer to lint (exit status $status)}"
        failed=1
        ;;
    esac
    if [ -n "$shots" ]; then
      for png in "$out"/*.png; do
        [ -e "$png" ] || continue
        name=$(basename "$png" .png)
        [ "$lang" = "${langs[0]}" ] && target="$shots/$name.png" || target="$shots/$name.$lang.png"
        [ -e "$target" ] || cp "$png" "$target"
      done
    fi
  done
done
exit $failed
