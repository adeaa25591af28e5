#!/bin/sh
# The properties kept between starts, refused and read as a person's files would be:
# four starts each with a refused kept-properties.txt keep the last three of them
# (".bad", ".bad1", ".bad2", the oldest dropped, each said on stderr), none written
# over at exit; a file edited on Windows (CRLF, a line repeated) is read, not set
# aside; one past 4 MiB is refused without being read whole. Every start exits 0 but
# the last: on a full disk the file written at exit fails, which is said with exit
# status 1, and the properties of the start before stay as they were.
#
#   kept-refused.sh PANEL PROGRAM WORK
set -u
panel=$1 program=$2 work=$3
out="$work/out" kept="$work/out/kept-properties.txt"
rm -rf "$work" && mkdir -p "$out" || exit 1
fail() { echo "$*"; cat "$work/stderr"; exit 1; }
start() {
  echo quit | DISPLAY= "$panel" --out "$out" --program "$program" --virtual-clock --control >"$work/stdout" 2>"$work/stderr"
  rc=$?
  test "$rc" -eq 0 || fail "exit status $rc"
}
for n in 1 2 3 4; do
  printf 'refused %s\n' "$n" >"$kept"
  start
  grep -q "were set aside as '$kept.bad': line 1: not six fields" "$work/stderr" || fail "start $n: no set-aside line"
  if [ "$n" -eq 4 ]; then
    grep -q "the oldest kept copy '$kept.bad2' was dropped" "$work/stderr" || fail "start 4: the drop is not said"
  fi
done
test "$(cat "$kept.bad")" = "refused 4" || fail ".bad is not the last refused file"
test "$(cat "$kept.bad1")" = "refused 3" || fail ".bad1 is not the one before"
test "$(cat "$kept.bad2")" = "refused 2" || fail ".bad2 is not the oldest kept"
test ! -e "$kept.bad3" || fail "a fourth copy was kept"

# Edited on Windows: CRLF line ends and a repeated line (the later wins) read as they are.
printf '1 1 0 1 A -=01\r\n1 1 0 1 A -=02\r\n' >"$kept"
start
! grep -q "set aside" "$work/stderr" || fail "a CRLF file was set aside"
test "$(cat "$kept.bad")" = "refused 4" || fail "the kept copy changed"

# Past the limit: refused, and the copies before it move one older.
head -c 4194305 /dev/zero | tr '\0' '\n' >"$kept"
start
grep -q "set aside as '$kept.bad': larger than 4194304 bytes" "$work/stderr" || fail "a file past 4 MiB was not refused"
test "$(cat "$kept.bad1")" = "refused 4" || fail "the copies did not move one older"

# A full disk at exit: the new file beside the kept one is the full device, so its
# writes fail; the kept file stays as the last start wrote it and the failure is said.
cp "$kept" "$work/kept-before" || exit 1
ln -s /dev/full "$kept.new" || exit 1
echo quit | DISPLAY= "$panel" --out "$out" --program "$program" --virtual-clock --control >"$work/stdout" 2>"$work/stderr"
rc=$?
test "$rc" -eq 1 || fail "a failed write at exit gave exit status $rc"
grep -q "the kept properties could not be written to '$kept': No space left on device; the earlier ones stay" "$work/stderr" ||
  fail "the failed write is not said"
cmp -s "$kept" "$work/kept-before" || fail "the kept properties changed"
test ! -e "$kept.new" && test ! -L "$kept.new" || fail "the new file was left behind"
exit 0
