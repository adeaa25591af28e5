#!/usr/bin/env bash
# The skin lint over every page of every endpoint of every listed device, its jack
# menus and the main window's dialogs, and the shots of those pages: varen-panel runs
# headless on each device, once, with a script that lints every page a person reaches
# in the first language ("lint") and each menu and dialog ("lint --window"), then
# changes to each other language as the settings dialog does and lints again
# ("lint --lang TAG").
#
#   skin-pages.sh PANEL WORK [--lang TAG]... [--shard I/N] [--shots DIR] [DEVICE...]
#
# PANEL is the varen-panel program, WORK a folder for the runs (emptied first). The
# languages are en-US and de-DE unless --lang names others; the devices are all that
# `PANEL --list` names unless some are given; --shard I/N takes every N-th of them
# from the I-th (0-based), so that N runs side by side share the list. With --shots,
# DIR receives main.png and one PAGE.png for each page name (the first device that
# shows it), and each language has a panel start of its own (the first plain, the
# others as PAGE.TAG.png). Every lint failure is printed as
# "DEVICE TAG: FILE: CONTROL: what"; the exit status is 0 when there is none, 1
# otherwise.
set -uo pipefail
usage="usage: skin-pages.sh PANEL WORK [--lang TAG]... [--shard I/N] [--shots DIR] [DEVICE...]"
if [ $# -lt 2 ]; then
  echo "$usage" >&2
  exit 2
fi
panel=$1 work=$2
shift 2
langs=() shots="" devices=() shard=0 shards=1
while [ $# -gt 0 ]; do
  case "$1" in
    --lang) [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }; langs+=("$2"); shift 2 ;;
    --shots) [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }; shots=$2; shift 2 ;;
    --shard)
      if [ $# -lt 2 ] || ! [[ "$2" =~ ^([0-9]+)/([1-9][0-9]*)$ ]] || [ "${BASH_REMATCH[1]}" -ge "${BASH_REMATCH[2]}" ]; then
        echo "skin-pages.sh: --shard needs I/N with 0 <= I < N" >&2
        exit 2
      fi
      shard=${BASH_REMATCH[1]} shards=${BASH_REMATCH[2]}
      shift 2
      ;;
    *) devices+=("$1"); shift ;;
  esac
done
[ ${#langs[@]} -gt 0 ] || langs=(en-US de-DE)
if [ ${#devices[@]} -eq 0 ]; then
  mapfile -t devices < <("$panel" --list | awk '{print $1}')
  if [ ${#devices[@]} -eq 0 ]; then
    echo "skin-pages.sh: $panel --list named no device" >&2
    exit 1
  fi
fi
rm -rf "$work"
mkdir -p "$work"
[ -z "$shots" ] || mkdir -p "$shots"
failed=0

# The script lines that open each row's jack menu (a right click on its entry) and
# lint it, and on the reference device each dialog a person opens from the main
# window: information and its details, settings, the noise-cancellation prompt, adding
# and deleting a profile, and the main window with its profile strip shown. A row the
# device does not show has no entry to click.
endpoints="$(dirname "$0")/../../resources/skin/endpoints.txt"
windows() {
  local entry
  for entry in $(awk '!/^#/ && NF >= 3 { print $3 }' "$endpoints"); do
    printf 'rclick %s\nlint --window menu\nkey Escape\nwait idle\n' "$entry"
  done
  [ "$1" = uac2-device ] || return 0
  # On a speaker page (the profiles are the endpoint's), the noise cancellation turned
  # off again and the add dialog cancelled, so that the next language meets the same.
  printf '%s\n' "page SpeakerVol" "click BtnInfo" "wait idle" "lint --window DialogInfo" "click BtnDetail" \
    "wait idle" "lint --window DialogInfo_DetailWindow" "click DetailWindowClose" "wait idle" "click BtnClose" \
    "wait idle" "click BtnSetting" "wait idle" "lint --window Dialog_AppSetting" "click Cancel" "wait idle" \
    "click EnableENC" "wait idle" "lint --window Dialog_ENCPromptMsg" "click BtnExit" "wait idle" \
    "click EnableENC" "wait idle" "click PanelSwitchButton" "wait idle" "click AddProfile" "wait idle" \
    "lint --window Dialog_AddProFile" "click AddProFileBtnNo" "wait idle" "lint SpeakerVol"
  # The last language also adds a profile, to open the delete dialog on (with a
  # profile of the user's there, the add button opened no dialog again).
  [ "$2" = "$3" ] && printf '%s\n' "click AddProfile" "wait idle" "click AddProfileName" "type Lint" \
    "click AddProFileBtnYes" "wait idle" "click DeleteProfile" "wait idle" "lint --window Dialog_DelProFile" \
    "click DelProFileBtnNo" "wait idle"
  printf '%s\n' "click PanelSwitchButton" "wait idle"
}

# One panel start on DEVICE in the language FIRST, linting in it and then in each
# further language given.
run() {
  local device=$1 first=$2 out=$3
  shift 3
  mkdir -p "$out/C/ProgramData/Varen_A7_Crest"
  # The language the panel starts in (its settings file in the data folder).
  printf '[Setting]\r\nMultiLanguage=%s\r\nWelcomeMsg=0\r\n' "$first" >"$out/C/ProgramData/Varen_A7_Crest/setting.ini"
  {
    echo lint
    windows "$device" 0 $#
    local n=0
    for lang in "$@"; do
      echo "lint --lang $lang"
      windows "$device" $((n += 1)) $#
    done
    echo quit
  } >"$out/lint.txt"
  env -u DISPLAY "$panel" --device "$device" --out "$out" --script "$out/lint.txt" >"$out/stdout" 2>"$out/stderr"
  local status=$?
  if [ "$status" -ne 0 ] && grep -q 'did not start' "$out/stderr"; then
    return 0  # a device the driver cannot start shows no pages (its error box only)
  fi
  # Each answer to a lint, in the order of the languages.
  local langs_run=("$first" "$@") i=0 answer
  while IFS= read -r answer; do
    lang=${langs_run[$i]:-?}
    case "$answer" in
      "ok lint"*) ;;
      *)
        echo "$device $lang: $answer"
        failed=1
        ;;
    esac
    i=$((i + 1))
  done < <(grep -E '^(ok|error|timeout) lint(:| --lang )' "$out/stdout")
  # A dialog's lint must find its dialog; a menu's may find none (a row not shown).
  while IFS= read -r answer; do
    echo "$device: $answer"
    failed=1
  done < <(grep -E '^(error|timeout) lint --window ' "$out/stdout" | grep -v '^error lint --window menu: no shown menu$')
  if [ "$i" -ne "${#langs_run[@]}" ]; then
    echo "$device: ${#langs_run[@]} lint answers expected, $i given (exit status $status)"
    failed=1
  fi
  # Each failure line follows the lint that found it: a "lint --lang" marks its start
  # on stderr with "lint-language: TAG".
  awk -v device="$device" -v langs="${langs_run[*]}" '
    BEGIN { n = split(langs, l, " "); at = 1 }
    /^lint-language: / { at++ ; next }
    /^lint: / { sub(/^lint: /, ""); print device " " l[at] ": " $0 }' "$out/stderr"
  if grep -q '^lint: ' "$out/stderr"; then failed=1; fi
  if [ "$status" -ne 0 ]; then
    echo "$device: the panel ended with status $status"
    failed=1
  fi
}

for ((d = shard; d < ${#devices[@]}; d += shards)); do
  device=${devices[$d]}
  if [ -z "$shots" ]; then
    run "$device" "${langs[0]}" "$work/$device" "${langs[@]:1}"
    continue
  fi
  for lang in "${langs[@]}"; do
    out="$work/$lang/$device"
    run "$device" "$lang" "$out"
    for png in "$out"/*.png; do
      [ -e "$png" ] || continue
      name=$(basename "$png" .png)
      [ "$lang" = "${langs[0]}" ] && target="$shots/$name.png" || target="$shots/$name.$lang.png"
      [ -e "$target" ] || cp "$png" "$target"
    done
  done
done
exit $failed
