#!/bin/sh
# A test program's cases from one run of the whole program (VAREN_TEST_ONE_RUN).
#
#   test-report.sh run REPORT PROGRAM [ARGS...]
#     Runs every case of the program in one process and keeps GoogleTest's XML report
#     in REPORT. Succeeds when the program ran to its end with no sanitizer report:
#     a failed case is the failure of that case's own test, which reads the report.
#     A crash, an abort, a sanitizer report (a leak found at exit included) or a
#     missing report is this run's failure, and every case's test then does not run.
#
#   test-report.sh case REPORT PROGRAM --gtest_filter=SUITE.CASE [ARGS...]
#     The program's stand-in for CTest's test of one case: prints the case's result
#     from REPORT as GoogleTest prints it and exits as the program would have.
#     Other command lines (the listing of the cases) run the program itself.
set -u
mode=$1 report=$2
shift 2

if [ "$mode" = run ]; then
  log=$report.log
  rm -f "$report" "$log"
  "$@" --gtest_output="xml:$report" >"$log" 2>&1
  rc=$?
  cat "$log"
  if grep -q '^SUMMARY: [A-Za-z]*Sanitizer' "$log"; then
    echo "test-report: a sanitizer reported an error (exit status $rc)"
    exit 1
  fi
  if [ ! -s "$report" ] || ! grep -q '</testsuites>' "$report"; then
    echo "test-report: the program ended (exit status $rc) before writing its report"
    exit 1
  fi
  if [ "$rc" -eq 0 ]; then
    exit 0
  fi
  # GoogleTest exits 1 when a case failed; the cases' own tests report which.
  if [ "$rc" -eq 1 ] && grep -q '<failure ' "$report"; then
    exit 0
  fi
  echo "test-report: the program exited with status $rc"
  exit 1
fi

program=$1
filter=
for arg in "$@"; do
  case $arg in --gtest_filter=*) filter=${arg#--gtest_filter=} ;; esac
done
if [ -z "$filter" ] || [ "${2:-}" = --gtest_list_tests ]; then
  exec "$@"
fi
if [ ! -s "$report" ]; then
  echo "test-report: no report of a run of $program: $report"
  exit 1
fi
suite=${filter%%.*}
name=${filter#*.}
# A passed or skipped case is one element; a failed one holds its failures.
awk -v suite="$suite" -v name="$name" -v full="$filter" '
  !inside && index($0, "<testcase name=\"" name "\"") && index($0, " classname=\"" suite "\"") {
    found = 1
    print "[ RUN      ] " full
    if ($0 ~ /result="skipped"/) { print "[  SKIPPED ] " full; status = 0; exit }
    if ($0 ~ /\/>$/) { print "[       OK ] " full; status = 0; exit }
    inside = 1; failed = 0; next
  }
  inside && /<\/testcase>/ {
    if (failed) { print "[  FAILED  ] " full; status = 1 } else { print "[       OK ] " full; status = 0 }
    exit
  }
  inside {
    if ($0 ~ /<skipped /) { print "[  SKIPPED ] " full; status = 0; exit }
    if ($0 ~ /<failure /) failed = 1
    line = $0
    sub(/^.*<!\[CDATA\[/, "", line); sub(/\]\]><\/failure>$/, "", line)
    print line
  }
  END {
    if (!found) { print "test-report: " full " is not in the report"; exit 1 }
    exit status
  }' "$report"
