#!/bin/sh
# A skin the panel cannot start from: varen-panel ends at once with exit status 2, its
# last line on stderr the reason (the panel's traces come before it, each "panel: ...")
# and nothing on stdout.
#
#   start-fails.sh PANEL PROGRAM WORK CASE
#
# PANEL is the varen-panel program, PROGRAM the built program folder (copied into WORK
# and changed there), CASE one of: too-large (MainWindow.skn above the reader's 4 MiB),
# negative-width, negative-height (the root window's side), no-language (no lang
# folder), no-library (no configuration library in the Driver folder).
set -u
panel=$1 program=$2 work=$3 case=$4
rm -rf "$work" && mkdir -p "$work" && cp -r "$program" "$work/program" || exit 1
skin="$work/program/Skin/Lumetra/MainWindow.skn"
case "$case" in
  too-large)
    { printf '<!-- '; head -c 4194304 /dev/zero | tr '\0' x; printf ' -->\n'; cat "$program/Skin/Lumetra/MainWindow.skn"; } >"$skin"
    want='MainWindow.skn: File too large (above 4194304 bytes)$' ;;
  negative-width)
    sed -i 's/\(<Window[^>]* \)Width="[0-9]*"/\1Width="-760"/' "$skin"
    want='MainWindow.skn: the main window has no area' ;;
  negative-height)
    sed -i 's/\(<Window[^>]* \)Height="[0-9]*"/\1Height="-2147483648"/' "$skin"
    want='MainWindow.skn: the main window has no area' ;;
  no-language)
    rm -r "$work/program/lang"
    want='no language files were found in P:.*lang' ;;
  no-library)
    find "$work/program/Driver" -name DevCfgLink.dll -exec rm {} +
    want='No supported audio device was found\.$' ;;
  *) echo "unknown case $case" >&2; exit 2 ;;
esac
# A sanitizer build's leak check lists the suppressions it used after the program's own
# last line: keep that list out of stderr.
LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}print_suppressions=0" DISPLAY= "$panel" --out "$work/out" --program "$work/program" --control </dev/null >"$work/stdout" 2>"$work/stderr"
rc=$?
cat "$work/stderr"
last=$(grep -v '^==' "$work/stderr" | grep -v '^SUMMARY' | grep . | tail -n 1)
test "$rc" -eq 2 || { echo "exit status $rc, not 2"; exit 1; }
test ! -s "$work/stdout" || { echo "stdout not empty"; exit 1; }
printf '%s\n' "$last" | grep -q "^varen-panel: the panel did not start: .*$want" || { echo "last line: $last"; exit 1; }
