# Registers a GoogleTest program's tests with ctest, when ctest starts (the program's
# TEST_INCLUDE_FILES entry, written by tavio_test_executable, calls tavio_register_suite_tests).
#
# A test program's start and exit cost far more than most tests (the loader relocating the
# sanitizer data of the area libraries, AddressSanitizer registering globals, LeakSanitizer's scan
# at exit), so a suite's tests share one process: one ctest entry per suite, named
# "<suite>@<program>" (suite names repeat across programs), running
# `<program> --gtest_filter=<suite>.*`. Tests matching PER_TEST keep an entry of their own, named
# as GoogleTest's own discovery names them: the long ones, so they spread over the cores, and those
# that need a display's input to themselves. DISABLED_ tests too, so ctest shows them as not run.
#
# Run with -DTAVIO_LISTING_LOG=<file> -P: the entry standing for a program whose tests could not
# be listed; it prints why and fails.

cmake_policy(VERSION 3.25)

if(DEFINED TAVIO_LISTING_LOG)
  file(READ "${TAVIO_LISTING_LOG}" listing_log)
  message(FATAL_ERROR "Listing the tests failed:\n${listing_log}")
endif()

function(tavio_suite_test_quote out value)
  set(open "[=[")
  set(close "]=]")
  set(n 1)
  while(value MATCHES "${close}")
    math(EXPR n "${n} + 1")
    string(REPEAT "=" ${n} eq)
    set(open "[${eq}[")
    set(close "]${eq}]")
  endwhile()
  set(${out} "${open}${value}${close}" PARENT_SCOPE)
endfunction()

# Names with list syntax in them (value printouts) stay out of the list, as with GoogleTest's own
# discovery.
macro(tavio_suite_list_name list name)
  if(NOT "${name}" MATCHES "[][;]")
    list(APPEND ${list} "${name}")
  endif()
endmacro()

# tavio_register_suite_tests(EXE <path> WORKING_DIR <dir> NAME <short name> TESTS_FILE <file>
#   FAILED_FILE <file> LIST_VAR <var> CMAKE <cmake program> [LABELS ...] PER_TEST <regex> LONG <regex>
#   DESKTOP_INPUT <regex> TEST_COST <n>)
# The written file also sets <var> to the names of the entries, for other TEST_INCLUDE_FILES.
# Lists the program's tests and writes TESTS_FILE (the add_test calls); when the listing fails
# or finds no test, removes TESTS_FILE and writes FAILED_FILE (one failing entry) instead.
function(tavio_register_suite_tests)
  cmake_parse_arguments(R "" "EXE;WORKING_DIR;NAME;TESTS_FILE;FAILED_FILE;LIST_VAR;CMAKE;PER_TEST;LONG;DESKTOP_INPUT;TEST_COST"
                        "LABELS" ${ARGN})
  execute_process(COMMAND "${R_EXE}" --gtest_list_tests
                  WORKING_DIRECTORY "${R_WORKING_DIR}"
                  TIMEOUT 60
                  OUTPUT_VARIABLE output
                  ERROR_VARIABLE errors
                  RESULT_VARIABLE result)
  # Lines become list items: keep the value printouts' ';', '[' and ']' out of list syntax.
  string(REPLACE "[" "<tavio-osb>" output "${output}")
  string(REPLACE "]" "<tavio-csb>" output "${output}")
  string(REPLACE ";" "<tavio-semi>" output "${output}")
  string(REPLACE "\n" ";" lines "${output}")

  set(suites)
  set(names)
  set(script "")
  set(count 0)
  set(desktop_input_seen FALSE)
  cmake_path(SET input_display_launcher NORMALIZE
             "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../scripts/on-input-display")
  foreach(line IN LISTS lines)
    if(line STREQUAL "" OR line MATCHES "gtest_main\\.cc")
      continue()
    endif()
    if(NOT line MATCHES "^  ")
      string(REGEX REPLACE "\\.( *#.*)?$" "" suite "${line}")
      if(line MATCHES "#")
        # Typed suite "Suite/0.  # TypeParam = int": named Suite.Test<int> as GoogleTest's
        # discovery names it.
        string(REGEX REPLACE "/.*" "" pretty_suite "${line}")
        string(REGEX REPLACE ".*/[0-9]+[ .#]+TypeParam = (.*)" "<\\1>" type_param "${line}")
      else()
        set(pretty_suite "${suite}")
        set(type_param "")
      endif()
      string(REGEX REPLACE "^DISABLED_" "" pretty_suite "${pretty_suite}")
      list(FIND suites "${suite}" key)
      if(key EQUAL -1)
        list(LENGTH suites key)
        list(APPEND suites "${suite}")
        set(members_${key} 0)
        set(alone_${key} "")
      endif()
      continue()
    endif()
    string(STRIP "${line}" test)
    if(test MATCHES "#")
      string(REGEX REPLACE "/[0-9]+[ #]+GetParam\\(\\) = " "/" pretty_test "${test}")
    else()
      set(pretty_test "${test}")
    endif()
    string(REGEX REPLACE "^DISABLED_" "" pretty_test "${pretty_test}")
    string(REGEX REPLACE " +#.*" "" test "${test}")
    math(EXPR count "${count} + 1")
    set(name "${pretty_suite}.${pretty_test}${type_param}")
    foreach(part name suite test)
      string(REPLACE "<tavio-osb>" "[" ${part} "${${part}}")
      string(REPLACE "<tavio-csb>" "]" ${part} "${${part}}")
      string(REPLACE "<tavio-semi>" ";" ${part} "${${part}}")
    endforeach()
    set(disabled FALSE)
    if(suite MATCHES "^DISABLED_" OR test MATCHES "^DISABLED_")
      set(disabled TRUE)
    endif()
    if(NOT disabled AND NOT name MATCHES "${R_PER_TEST}")
      math(EXPR members_${key} "${members_${key}} + 1")
      continue()
    endif()
    if(NOT disabled)
      list(APPEND alone_${key} "${suite}.${test}")
    endif()
    # An entry of its own, as GoogleTest's own discovery writes it.
    tavio_suite_test_quote(q "${name}")
    tavio_suite_list_name(names "${name}")
    tavio_suite_test_quote(filter "--gtest_filter=${suite}.${test}")
    set(command "\"${R_EXE}\" ${filter} --gtest_also_run_disabled_tests")
    # Tests that press keys, click, grab the pointer or take the focus would steal each other's
    # input. When the run has several displays for them (services_start's resource spec file,
    # read when ctest runs), ctest hands each test one of its own; otherwise they take turns, on
    # the run's input display (TAVIO_INPUT_DISPLAY) when it has one, so the windows of the other
    # gui tests never take their focus and those tests need not wait for them.
    if(name MATCHES "${R_DESKTOP_INPUT}")
      if(NOT desktop_input_seen)
        set(desktop_input_seen TRUE)
        string(APPEND script
          "set(tavio_input_displays FALSE)\n"
          "if(DEFINED ENV{TAVIO_INPUT_DISPLAYS_SPEC} AND EXISTS \"\$ENV{TAVIO_INPUT_DISPLAYS_SPEC}\")\n"
          "  set(CTEST_RESOURCE_SPEC_FILE \"\$ENV{TAVIO_INPUT_DISPLAYS_SPEC}\")\n"
          "  set(tavio_input_displays TRUE)\n"
          "endif()\n")
      endif()
      string(APPEND script "if(tavio_input_displays)\n"
        "  add_test(${q} \"${input_display_launcher}\" ${command})\n"
        "  set_tests_properties(${q} PROPERTIES RESOURCE_GROUPS input_displays:1)\n"
        "else()\n"
        "  add_test(${q} ${command})\n"
        "  set_tests_properties(${q} PROPERTIES RESOURCE_LOCK desktop_input)\n"
        "  if(DEFINED ENV{TAVIO_INPUT_DISPLAY})\n"
        "    set_tests_properties(${q} PROPERTIES\n"
        "                         ENVIRONMENT_MODIFICATION \"DISPLAY=set:\$ENV{TAVIO_INPUT_DISPLAY}\")\n"
        "  endif()\n"
        "endif()\n")
    else()
      string(APPEND script "add_test(${q} ${command})\n")
    endif()
    string(APPEND script
      "set_tests_properties(${q} PROPERTIES WORKING_DIRECTORY \"${R_WORKING_DIR}\" "
      "SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==] LABELS \"${R_LABELS}\")\n")
    if(disabled)
      string(APPEND script "set_tests_properties(${q} PROPERTIES DISABLED TRUE)\n")
    endif()
    # ctest starts the costliest tests first. Those sharing out the input displays are a few
    # long chains: they go before everything else. The known-long ones come next, also on a clean
    # clone where ctest has no timings of its own yet (a set COST stands in for them).
    if(name MATCHES "${R_DESKTOP_INPUT}")
      string(APPEND script "set_tests_properties(${q} PROPERTIES COST 200)\n")
    elseif(name MATCHES "${R_LONG}")
      string(APPEND script "set_tests_properties(${q} PROPERTIES COST 60)\n")
    else()
      # The tests of the long suites: each longer than most whole suites.
      string(APPEND script "set_tests_properties(${q} PROPERTIES COST 20)\n")
    endif()
  endforeach()

  if(NOT result EQUAL 0 OR count EQUAL 0)
    file(REMOVE "${R_TESTS_FILE}")
    set(log "${R_TESTS_FILE}.log")
    file(WRITE "${log}" "${R_EXE} --gtest_list_tests\nResult: ${result}, ${count} tests\n"
      "Output:\n${output}\nErrors:\n${errors}\n")
    message(WARNING "Listing the tests of ${R_EXE} failed (${result}, ${count} tests): see ${log}")
    get_filename_component(program "${R_EXE}" NAME)
    set(failed "${program}_LISTING_FAILED")
    file(WRITE "${R_FAILED_FILE}"
      "add_test([=[${failed}]=] \"${R_CMAKE}\" \"-DTAVIO_LISTING_LOG=${log}\" "
      "-P \"${CMAKE_CURRENT_FUNCTION_LIST_FILE}\")\n"
      "set_tests_properties([=[${failed}]=] PROPERTIES LABELS \"${R_LABELS}\")\n")
    return()
  endif()

  # One entry per suite for the rest. Disabled tests are left out by GoogleTest itself; the
  # entry is skipped only when every test it ran skipped (ctest counts a skip over a failure),
  # and fails when the filter selects no test.
  set(next 0)
  foreach(suite IN LISTS suites)
    set(key ${next})
    math(EXPR next "${next} + 1")
    set(n ${members_${key}})
    if(n EQUAL 0)
      continue()
    endif()
    set(filter "${suite}.*")
    if(alone_${key})
      list(JOIN alone_${key} ":" others)
      string(APPEND filter "-${others}")
    endif()
    tavio_suite_test_quote(q "${suite}@${R_NAME}")
    tavio_suite_list_name(names "${suite}@${R_NAME}")
    tavio_suite_test_quote(filter "--gtest_filter=${filter}")
    string(APPEND script "add_test(${q} \"${R_EXE}\" ${filter})\n"
      "set_tests_properties(${q} PROPERTIES WORKING_DIRECTORY \"${R_WORKING_DIR}\" "
      "SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\] ${n} tests?, listed below:]==] "
      "FAIL_REGULAR_EXPRESSION [==[\\[==========\\] Running 0 tests from]==] "
      "LABELS \"${R_LABELS}\")\n")
    # Without timings of ctest's own (a clean clone) the biggest suites start first, so none of
    # them is left to run alone at the end.
    math(EXPR cost "${n} * ${R_TEST_COST}")
    string(APPEND script "set_tests_properties(${q} PROPERTIES COST ${cost})\n")
  endforeach()
  string(APPEND script "set(${R_LIST_VAR} [==[${names}]==])\n")
  file(WRITE "${R_TESTS_FILE}" "${script}")
endfunction()
