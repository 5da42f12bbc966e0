# Checks that `make test` queues the tests that record for the recorder's
# slots instead of waiting on the machine's load: the test command carries no
# --test-load, ctest in this build hands out recorder slots, and every test
# whose body records holds one, or every slot when it also keeps every core
# busy. A body records when it needs chromium or starts an X11 capture itself
# (whose start waits for the window's first frame, as a recording's does).
# Each of the runner's test files is a ctest test of its own, and one that
# starts browsers holds a slot and runs its tests one after another.
#   cmake -DSOURCE_DIR=<checkout> -DBUILD_DIR=<build> -DSPEC_FILE=<slots.json> -P check_recorder_slots.cmake
cmake_minimum_required(VERSION 3.25)

set(problems "")

# A test starts only while the load is under the given value, which the
# machine's other work alone may keep it above for good.
file(STRINGS ${SOURCE_DIR}/Makefile makefile)
set(in_test_rule FALSE)
foreach(line IN LISTS makefile)
  if(line MATCHES "^test:")
    set(in_test_rule TRUE)
  elseif(in_test_rule AND line MATCHES "^\t")
    if(line MATCHES "--test-load")
      string(APPEND problems "the Makefile's test rule waits on the machine's load: ${line}\n")
    endif()
  else()
    set(in_test_rule FALSE)
  endif()
endforeach()

# This check holds a slot itself: ctest sets these only when it allocates them.
if(NOT DEFINED ENV{CTEST_RESOURCE_GROUP_0_RECORDER})
  string(APPEND problems "ctest handed this test no recorder slot: the build gives ctest no resource spec file\n")
endif()

file(READ ${SPEC_FILE} spec)
string(JSON slots GET "${spec}" local 0 recorder 0 slots)

# Each test's body runs from its TEST line to the next one.
file(GLOB_RECURSE sources ${SOURCE_DIR}/tests/*_test.cpp)
set(recording "")
set(alone "")
foreach(source IN LISTS sources)
  file(READ ${source} rest)
  while(TRUE)
    string(FIND "${rest}" "\nTEST" at)
    if(at EQUAL -1)
      break()
    endif()
    math(EXPR at "${at} + 1")
    string(SUBSTRING "${rest}" ${at} -1 rest)
    string(FIND "${rest}" "\nTEST" next)
    string(SUBSTRING "${rest}" 0 ${next} body)
    if(NOT body MATCHES "^TEST(_F)?\\(([A-Za-z0-9_]+), *([A-Za-z0-9_]+)\\)")
      continue()
    endif()
    set(name "${CMAKE_MATCH_2}.${CMAKE_MATCH_3}")
    if(body MATCHES "can_record\\(\\)" OR body MATCHES "\"/usr/bin/chromium\""
       OR body MATCHES "[^A-Za-z0-9_](start_recording|start_capture_thread|capture_loop|x11_capture_layer)\\(")
      list(APPEND recording ${name})
      if(body MATCHES "BusyCores")
        list(APPEND alone ${name})
      endif()
    endif()
  endwhile()
endforeach()
if(NOT recording)
  string(APPEND problems "no test that records was found under ${SOURCE_DIR}/tests\n")
endif()

# The build's tests whose names match `pattern`, as ctest lists them in JSON.
function(ctest_listing pattern out)
  execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${BUILD_DIR} --show-only=json-v1 -R "${pattern}"
                  OUTPUT_VARIABLE listing RESULT_VARIABLE listed)
  if(NOT listed EQUAL 0)
    message(FATAL_ERROR "ctest --show-only failed: ${listed}")
  endif()
  set(${out} "${listing}" PARENT_SCOPE)
endfunction()

# The recorder slots the test at `index` of a `ctest --show-only=json-v1`
# listing holds: its RESOURCE_GROUPS read
# [{"requirements": [{".type": "recorder", "slots": 1}]}].
function(slots_held listing index out)
  set(held 0)
  string(JSON properties ERROR_VARIABLE none GET "${listing}" tests ${index} properties)
  if(NOT none)
    string(JSON n LENGTH "${properties}")
    math(EXPR n "${n} - 1")
    foreach(j RANGE ${n})
      string(JSON property GET "${properties}" ${j} name)
      if(NOT property STREQUAL "RESOURCE_GROUPS")
        continue()
      endif()
      string(JSON groups GET "${properties}" ${j} value)
      string(REGEX MATCHALL "\"\\.type\"[ \n]*:[ \n]*\"recorder\"[ \n]*,[ \n]*\"slots\"[ \n]*:[ \n]*[0-9]+"
             requirements "${groups}")
      foreach(requirement IN LISTS requirements)
        string(REGEX MATCH "[0-9]+$" taken "${requirement}")
        math(EXPR held "${held} + ${taken}")
      endforeach()
    endforeach()
  endif()
  set(${out} ${held} PARENT_SCOPE)
endfunction()

# Only the suites found recording are listed: the JSON commands read the
# whole listing on every call.
set(suites "")
foreach(name IN LISTS recording)
  string(REGEX REPLACE "\\..*" "" suite "${name}")
  list(APPEND suites ${suite})
endforeach()
list(REMOVE_DUPLICATES suites)
list(JOIN suites "|" suites)
ctest_listing("^(${suites})\\." listing)
string(JSON count LENGTH "${listing}" tests)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON name GET "${listing}" tests ${i} name)
  if(NOT name IN_LIST recording)
    continue()
  endif()
  slots_held("${listing}" ${i} held)
  set(wanted 1)
  if(name IN_LIST alone)
    set(wanted ${slots})
  endif()
  if(held LESS wanted)
    string(APPEND problems "${name} records holding ${held} of the recorder's ${slots} slots, not ${wanted}\n")
  endif()
  list(REMOVE_ITEM recording ${name})
endforeach()
foreach(name IN LISTS recording)
  string(APPEND problems "${name} records but ctest does not know it\n")
endforeach()

# The runner's test files, runner/test/<file>.test.mjs, each ctest's
# runner/<file>. One starts a browser when it opens headless chromium
# (openPage, or playwright's chromium itself) or starts a display for the
# runner's browser, whose window needs one (startXvfb). Node runs a file's
# tests one after another unless one of them asks for more.
file(GLOB runner_sources ${SOURCE_DIR}/runner/test/*.test.mjs)
set(runner_files "")
set(browsers "")
foreach(source IN LISTS runner_sources)
  get_filename_component(name ${source} NAME)
  string(REGEX REPLACE "\\.test\\.mjs$" "" name "${name}")
  set(name runner/${name})
  list(APPEND runner_files ${name})
  file(READ ${source} text)
  if(NOT text MATCHES "[^A-Za-z0-9_](startXvfb|openPage)\\(" AND NOT text MATCHES "from 'playwright-core'")
    continue()
  endif()
  list(APPEND browsers ${name})
  if(text MATCHES "[^A-Za-z0-9_]concurrency *: *(true|[2-9]|[1-9][0-9])")
    string(APPEND problems "${name} starts browsers in tests that run side by side\n")
  endif()
endforeach()
if(NOT browsers)
  string(APPEND problems "no test file of the runner was found starting a browser under ${SOURCE_DIR}/runner/test\n")
endif()

ctest_listing("^runner/" listing)
string(JSON count LENGTH "${listing}" tests)
# RANGE counts to its end inclusive, and from 0 down to an end below it.
foreach(i RANGE ${count})
  if(i EQUAL count)
    break()
  endif()
  string(JSON name GET "${listing}" tests ${i} name)
  list(REMOVE_ITEM runner_files ${name})
  if(NOT name IN_LIST browsers)
    continue()
  endif()
  slots_held("${listing}" ${i} held)
  if(held LESS 1)
    string(APPEND problems "${name} starts browsers holding none of the recorder's ${slots} slots\n")
  endif()
endforeach()
foreach(name IN LISTS runner_files)
  string(APPEND problems "${name}: the runner's test file has no ctest test of its own\n")
endforeach()

if(problems)
  message(FATAL_ERROR "${problems}")
endif()
