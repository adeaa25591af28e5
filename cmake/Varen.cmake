# Shared build settings and helpers for every component.

include(GoogleTest)

set(VAREN_WARNINGS -Wall -Wextra)
if(VAREN_WERROR)
  list(APPEND VAREN_WARNINGS -Werror)
endif()
add_compile_options(${VAREN_WARNINGS})

# Debug information: line tables only, which keep every backtrace and sanitizer report
# symbolised with file and line, at a fraction of the compile and link time of full
# debug information (the test runs build the tree three times). A build for a debugger
# session turns it off.
option(VAREN_LINE_TABLES_ONLY "Emit line tables only as debug information" ON)
if(VAREN_LINE_TABLES_ONLY AND CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Debug)$")
  # Given after the build type's own -g, so it is the level that holds.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_compile_options(-gline-tables-only)
  else()
    add_compile_options(-g1)
  endif()
endif()

# Link with lld where it is installed: the tree links over a hundred executables
# against the same large static libraries, which GNU ld does several times slower.
find_program(VAREN_LLD ld.lld)
if(VAREN_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# The optimisation of test programs' own sources (not of the code they test, which
# keeps the build type's): their many test bodies cost most of the compile time when
# optimised and gain nothing from it, so they build at -O0 in every build (at -O0 g++
# compiles a test batch in about four fifths of its -O1 time, clang in half, and the
# cases run as fast: the time goes in the code under test). Programs marked OPTIMIZED
# keep -O1; the fuzz harnesses keep -O1 too, which their mutation rate needs.
set(VAREN_TEST_OPTIMIZATION "-O0" CACHE STRING "Optimisation flag for test program sources")

# The driver defines the sized global delete; clang 14 leaves sized deallocation off
# unless asked, g++ has it on in C++14 and later.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fsized-deallocation>)
endif()

if(VAREN_FUZZ)
  # The fuzz build instruments everything the harnesses link; the harnesses add the
  # libFuzzer driver at link time. Every sanitizer report is fatal, so a finding of
  # UndefinedBehaviorSanitizer fails the run as an AddressSanitizer one does. The
  # unit tests built here run under the same sanitizers.
  # Only libraries carry libFuzzer's coverage instrumentation (fuzzer-no-link): it is
  # what guides a harness's mutation through the code under test, and costs a quarter
  # of a test program's compile time there. The unit tests, tools and other programs
  # link no fuzzer, so their own sources leave it out; the harnesses add it to theirs.
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all
                      "$<$<NOT:$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>>:-fsanitize=fuzzer-no-link>")
  add_link_options(-fsanitize=address,undefined)
  if(NOT TARGET fuzzers)
    add_custom_target(fuzzers)
  endif()
elseif(VAREN_SANITIZE STREQUAL "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # ThreadSanitizer without its C++ part. That part only defines the global operator
  # new and delete, which the kernel stand-in's pool and the driver define themselves
  # (the driver's delete returns every block to the pool, as on Windows), so the two
  # cannot link together. The runtime's C part is linked as clang links it; it sees
  # every block, pool or heap, through the malloc family the pool and plain new use.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -fno-sanitize-recover=all)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-runtime-dir OUTPUT_VARIABLE VAREN_CLANG_RUNTIME_DIR
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(VAREN_TSAN_RUNTIME ${VAREN_CLANG_RUNTIME_DIR}/libclang_rt.tsan-${CMAKE_SYSTEM_PROCESSOR}.a)
  if(NOT EXISTS ${VAREN_TSAN_RUNTIME})
    message(FATAL_ERROR "ThreadSanitizer runtime not found: ${VAREN_TSAN_RUNTIME}")
  endif()
  # Executables only: a shared library (the maker's library stand-ins) takes the
  # runtime from the program that loads it, and its position-independent code cannot
  # hold the runtime's initial-exec thread-local accesses.
  set(exe "$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>")
  add_link_options("$<${exe}:-Wl,--whole-archive>" "$<${exe}:${VAREN_TSAN_RUNTIME}>"
                   "$<${exe}:-Wl,--no-whole-archive>"
                   "$<${exe}:-Wl,--dynamic-list=${VAREN_TSAN_RUNTIME}.syms>"
                   -lpthread -lrt -lm -ldl)
elseif(VAREN_SANITIZE)
  add_compile_options(-fsanitize=${VAREN_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${VAREN_SANITIZE})
endif()

# What a sanitizer build's leak check leaves out (libraries that keep caches for the
# life of the process), for every test and benchmark.
set(VAREN_LSAN_SUPPRESSIONS ${CMAKE_CURRENT_LIST_DIR}/lsan.supp)

# Test programs are built in batches of sources (a unity build): most of a test
# source's compile time is GoogleTest and the standard library parsed again for its
# own few hundred lines. A program whose sources cannot share a batch (helpers of the
# same name in two sources' anonymous namespaces, or a test of what each source holds
# on its own) says NO_UNITY.
option(VAREN_TEST_UNITY "Build test programs from batches of their sources" ON)
set(VAREN_TEST_UNITY_BATCH 32 CACHE STRING "Sources per batch of a test program's unity build")

# Libraries, tools, fuzz harnesses and benchmarks are built in batches of sources too:
# about half of a library source's compile time is the standard library and the
# platform headers parsed again. A source that cannot share a batch with the others of
# its target is compiled on its own, named by varen_unity_apart: a same-named helper in
# its anonymous namespace, a header that clashes with another source's, or a static
# initialiser with an effect (a registration): in a static library a batch's object is
# linked whole, so that effect would reach every program that links any source of the
# batch, not only those that use the source.
# A larger batch costs less in all: each batch parses the headers and generates the
# shared inline code again, so a library builds from one batch of all its sources (0:
# no limit) unless varen_unity_batches splits it.
option(VAREN_UNITY "Build libraries and programs from batches of their sources" ON)
set(VAREN_UNITY_BATCH 0 CACHE STRING "Sources per batch of a library's or program's unity build (0: all)")
if(VAREN_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${VAREN_UNITY_BATCH})
  # In a batch a source is no longer the main file, so a class of its own with a
  # member of an anonymous-namespace type would draw g++'s -Wsubobject-linkage, which
  # is meant for headers.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  endif()
endif()

# varen_unity_apart(<target> <sources...>): these sources of the target (paths as in
# the calling folder) are compiled on their own, outside its unity batches.
function(varen_unity_apart target)
  set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# varen_unity_batches(<target> BATCH <sources...> [BATCH <sources...>]...): the target
# builds from named batches: each BATCH clause is one batch, and every other source of
# the target (but those compiled apart) is in the first batch. For sources that cannot
# share one batch: helpers of the same names reached through two namespaces' using
# directives, which do not stop at the end of a source in a batch. Call it after the
# last of the target's sources is added.
function(varen_unity_batches target)
  if(NOT VAREN_UNITY)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(target_dir ${target} SOURCE_DIR)
  set_target_properties(${target} PROPERTIES UNITY_BUILD_MODE GROUP)
  set(index 0)
  set(listed "")
  foreach(arg IN LISTS ARGN)
    if(arg STREQUAL "BATCH")
      math(EXPR index "${index} + 1")
      continue()
    endif()
    get_filename_component(path ${arg} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    set_source_files_properties(${path} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP ${target}_${index})
    list(APPEND listed ${path})
  endforeach()
  foreach(source IN LISTS sources)
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${target_dir})
    if(path MATCHES "\\.(c|cc|cpp|cxx)$" AND NOT path IN_LIST listed)
      set_source_files_properties(${path} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP ${target}_0)
    endif()
  endforeach()
endfunction()

# g++ 12 reports bounds and overflow warnings inside libstdc++'s inlined string code
# that are not there (test bodies build long strings by operator+); the sanitizer build
# runs the same tests under AddressSanitizer, which sees real ones. In a unity batch a
# test source is no longer the main file, so a fixture in its anonymous namespace
# would draw -Wsubobject-linkage, which is meant for headers.
set(VAREN_TEST_WARNINGS "")
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(VAREN_TEST_WARNINGS -Wno-array-bounds -Wno-stringop-overflow -Wno-subobject-linkage)
endif()

# A sanitizer build's test run costs mostly the start and exit of each test process (the
# runtime's set-up, the leak check over the whole address space at exit), not the test
# cases. With VAREN_TEST_ONE_RUN every case still has its own CTest test, but each
# program runs once with all its cases, and the cases' tests report from that run; a
# sanitizer report or a crash fails the program's run, ".whole-run", and with it every
# case. The main build keeps one process per case.
option(VAREN_TEST_ONE_RUN "Run each test program once and report its cases from that run" OFF)
set(VAREN_TEST_ONE_RUN_TIMEOUT 1500 CACHE STRING "Seconds a test program's whole run may take")
set(VAREN_TEST_REPORT ${CMAKE_CURRENT_LIST_DIR}/test-report.sh)

# Precompiled headers: the standard library and GoogleTest/GoogleMock are a large part
# of what a test batch parses, the same for every test program. One precompiled header
# per optimisation level is built once and reused by every test program built at that
# level. clang reads only what a source uses from it (a quarter to a half of a batch's
# compile time is saved); g++ loads it whole, about a second, which still saves one to
# two seconds of a batch's parse (a tenth of a large batch, half of a small one). The
# header holds only system headers, so no program's own headers or definitions change
# meaning. A precompiled header is valid only for the flags it was built with, so the
# holder is an executable (position-independent executable code, as the test
# programs) linking what the test programs link.
option(VAREN_PCH "Reuse precompiled standard and GoogleTest headers across test programs" ON)
set(VAREN_PCH_STD_HEADERS
  <algorithm> <array> <atomic> <chrono> <cmath> <condition_variable> <cstddef> <cstdint>
  <cstdio> <cstdlib> <cstring> <deque> <filesystem> <fstream> <functional> <iterator>
  <limits> <map> <memory> <mutex> <new> <optional> <random> <set> <span> <sstream>
  <stdexcept> <string> <string_view> <thread> <tuple> <unordered_map> <utility> <vector>)
set(VAREN_PCH_SOURCE ${CMAKE_CURRENT_LIST_DIR}/pch-holder.cpp)

# varen_reuse_pch(<target> <optimization>): the test program's sources start from the
# shared precompiled header built at that optimisation.
function(varen_reuse_pch target optimization)
  if(NOT VAREN_PCH)
    return()
  endif()
  string(MAKE_C_IDENTIFIER "varen_pch_test${optimization}" holder)
  if(NOT TARGET ${holder})
    add_executable(${holder} ${VAREN_PCH_SOURCE})
    set_target_properties(${holder} PROPERTIES UNITY_BUILD OFF)
    target_compile_options(${holder} PRIVATE ${optimization} ${VAREN_TEST_WARNINGS})
    target_link_libraries(${holder} PRIVATE GTest::gmock GTest::gtest Threads::Threads)
    target_precompile_headers(${holder} PRIVATE ${VAREN_PCH_STD_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)
  endif()
  target_precompile_headers(${target} REUSE_FROM ${holder})
endfunction()

# varen_test(<name> LABEL <component-label> SOURCES <files...> [LIBS <targets...>] [TIMEOUT <s>] [COST <s>] [SERIAL] [NO_UNITY] [OPTIMIZED])
# One test binary, registered with CTest under the component's label. SERIAL runs its
# cases alone, for threaded tests whose interleavings a loaded machine distorts.
# OPTIMIZED keeps the program's own sources at -O1 in a build whose tests are built
# with less (VAREN_TEST_OPTIMIZATION): its test bodies compute long references
# (direct convolutions, whole streams compared sample by sample) that would run
# several times slower than the code they test.
# COST is about how many seconds the program's whole run takes in a sanitizer build,
# given for the few that take minutes: a parallel CTest run starts the costliest
# tests first, but a fresh clone has no timings of its own, and a long run started
# last keeps the other cores idle while it finishes.
function(varen_test name)
  cmake_parse_arguments(T "SERIAL;NO_UNITY;OPTIMIZED" "LABEL;TIMEOUT;COST" "SOURCES;LIBS" ${ARGN})
  set(serial FALSE)
  if(T_SERIAL)
    set(serial TRUE)
  endif()
  if(NOT T_LABEL)
    message(FATAL_ERROR "varen_test(${name}): LABEL is required")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  set(optimization ${VAREN_TEST_OPTIMIZATION})
  if(T_OPTIMIZED)
    set(optimization -O1)
  endif()
  target_compile_options(${name} PRIVATE ${optimization} ${VAREN_TEST_WARNINGS})
  if(VAREN_TEST_UNITY AND NOT T_NO_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VAREN_TEST_UNITY_BATCH})
  else()
    set_target_properties(${name} PROPERTIES UNITY_BUILD OFF)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  varen_reuse_pch(${name} ${optimization})
  set(environment "LSAN_OPTIONS=suppressions=${VAREN_LSAN_SUPPRESSIONS}")
  set(one_run "")
  if(VAREN_TEST_ONE_RUN)
    # The program runs once as a whole; each case's test reads its result from that
    # run's report (cmake/test-report.sh stands between CTest and the program).
    set(report ${CMAKE_CURRENT_BINARY_DIR}/${name}.report.xml)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${VAREN_TEST_REPORT};case;${report}")
    add_test(NAME ${name}.whole-run COMMAND ${VAREN_TEST_REPORT} run ${report} $<TARGET_FILE:${name}>)
    set_tests_properties(${name}.whole-run PROPERTIES LABELS ${T_LABEL} RUN_SERIAL ${serial}
                         TIMEOUT ${VAREN_TEST_ONE_RUN_TIMEOUT} FIXTURES_SETUP ${name}.whole-run
                         ENVIRONMENT "${environment}")
    if(T_COST)
      set_tests_properties(${name}.whole-run PROPERTIES COST ${T_COST})
    endif()
    set(one_run FIXTURES_REQUIRED ${name}.whole-run)
  endif()
  # One CTest test per test case, so that ctest reports and schedules each case on
  # its own. The cases are listed when ctest runs, not at build time, so a build
  # never runs a test program.
  gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} RUN_SERIAL ${serial}
                                  ENVIRONMENT "${environment}" ${one_run})
endfunction()

# varen_fuzzer(<name> SOURCES <files...> [LIBS <targets...>] [RUNS <n>])
# A libFuzzer harness; with clang and VAREN_FUZZ it is built and its fuzz step is
# registered with CTest under the label "fuzz": every committed seed (corpus/<name>)
# and every kept input that once crashed it (crashes/<name>), then RUNS mutations
# (default 200) from a fixed seed, never for a time (fuzz/run-fixed), so that the step
# is the same on every run. RUNS 0 runs the inputs only: a harness whose coverage
# depends on how its threads are scheduled would mutate differently from run to run.
# Random, time-bound campaigns are scripts/fuzz's.
function(varen_fuzzer name)
  cmake_parse_arguments(F "" "RUNS" "SOURCES;LIBS" ${ARGN})
  if(NOT VAREN_FUZZ)
    return()
  endif()
  if("${F_RUNS}" STREQUAL "")
    set(F_RUNS 200)
  endif()
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -O1 -fsanitize=fuzzer-no-link)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzzers ${name})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  # libFuzzer writes the inputs it finds into the first corpus folder: that one is in
  # the build tree (emptied before each run), the seeds and kept inputs are read after it.
  set(found ${CMAKE_CURRENT_BINARY_DIR}/corpus-${name})
  # The kept folder comes last, whether it exists yet or not (scripts/fuzz puts a
  # campaign's finding there).
  add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/fuzz/run-fixed $<TARGET_FILE:${name}> ${F_RUNS} ${found}
                                ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name} ${CMAKE_CURRENT_SOURCE_DIR}/crashes/${name})
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 300
                       ENVIRONMENT "LSAN_OPTIONS=suppressions=${VAREN_LSAN_SUPPRESSIONS}")
endfunction()

# varen_bench(<name> SOURCES <files...> [LIBS <targets...>])
# A Google Benchmark program. CTest runs it once briefly (label "bench") so that a
# benchmark that no longer builds or crashes is caught; real figures come from
# scripts/bench.
# KERNELS marks a program whose timed work runs SIMD kernels: scripts/bench runs it
# once per kernel set the processor has (VAREN_KERNELS), from the list written to
# bench/kernel-benches.txt in the build folder.
function(varen_bench name)
  cmake_parse_arguments(B "KERNELS" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  if(B_KERNELS)
    target_link_libraries(${name} PRIVATE platform_dsp)
    set_property(GLOBAL APPEND PROPERTY VAREN_KERNEL_BENCHES ${name})
  endif()
  # Outside a Release build (the one scripts/bench measures) a benchmark only runs
  # briefly to show that it still works, so its own sources build at -O1: they hold
  # the timed loops and the references, which cost compile time at -O2 and need no
  # speed there. The code they measure keeps the build's optimisation.
  target_compile_options(${name} PRIVATE $<$<NOT:$<CONFIG:Release>>:-O1>)
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  # <bench/times_reporter.h>: the reporter that keeps times for the ratio lines.
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/bench/common/include)
  add_test(NAME ${name} COMMAND ${name} --benchmark_min_time=0.001)
  set_tests_properties(${name} PROPERTIES LABELS bench TIMEOUT 300
                       ENVIRONMENT "LSAN_OPTIONS=suppressions=${VAREN_LSAN_SUPPRESSIONS}")
endfunction()
