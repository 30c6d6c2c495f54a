# Build settings shared by every target of the project, and helpers that make an area's
# library and test executables from the files in its folder.

add_compile_options(-Wall -Wextra -Werror -fno-omit-frame-pointer)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 14)
  # GCC bug 109224: once optimised, a coroutine frame allocated through a class's templated
  # operator new (every Asio awaitable) is reported as a new/delete mismatch that is not there.
  add_compile_options(-Wno-mismatched-new-delete)
  # Optimised builds of GCC before 13 report two known false positives of its flow analysis
  # around std::expected: a moved-from value inside an inlined channel send "may be used
  # uninitialized", and a unique_ptr held in one "deletes an unallocated object". Still shown,
  # but not errors there.
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:-Wno-error=maybe-uninitialized>
                      $<$<NOT:$<CONFIG:Debug>>:-Wno-error=free-nonheap-object>)
endif()

# Linking the sanitizer test programs with the default linker is a large share of a build.
find_program(TAVIO_MOLD mold)
if(TAVIO_MOLD)
  add_link_options(-fuse-ld=mold)
endif()
# Unity builds (the ci and release presets) compile a batch of an area's files as one unit, so
# the headers every file shares are parsed and their templates instantiated once per batch. Names
# in a file's anonymous namespace must then differ from those of the other files of its area.
# Within a batch every file is an included one, for which GCC reports an anonymous-namespace type
# used inside a coroutine's frame as a linkage problem; it is not one in a single program. The
# option goes to batched targets only: on the others it would change the compiler cache's key.
add_compile_options($<$<BOOL:$<TARGET_PROPERTY:UNITY_BUILD>>:-Wno-subobject-linkage>)

# Areas (a regex on the area's name) that compile file by file in a unity build: one whose files
# change every day, where a batch would recompile eight files for each edit. None at present;
# "^$" matches no area.
set(TAVIO_UNITY_EXCLUDED_AREAS "^$")

# Boost.Asio's coroutine support and io_uring-free epoll backend, the same in every unit.
add_compile_definitions(BOOST_ASIO_NO_DEPRECATED BOOST_ASIO_DISABLE_BOOST_COROUTINE)

if(TAVIO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # The sanitizers' per-check data is full of pointers; in a position-independent program each
  # needs a run-time relocation, about a third of every test program's size and link time.
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
endif()

# The sanitizer build links each area as a shared library. An edit then relinks one library,
# not every test program that contains it, and a test program no longer carries its own copy
# of each library's sanitizer data. The shipped program stays one static link.
option(TAVIO_SHARED_AREAS "Link each area as a shared library" OFF)
set(TAVIO_AREA_LIBRARY_TYPE STATIC)
if(TAVIO_SHARED_AREAS)
  set(TAVIO_AREA_LIBRARY_TYPE SHARED)
  # A program binds to a library's symbols when it starts: a library's new build needs no new
  # link of the programs above it (a changed header recompiles and relinks them anyway).
  set(CMAKE_LINK_DEPENDS_NO_SHARED ON)
endif()

# GoogleTest comes as static archives only. Linked into a shared library (testing/) and again
# into a test program, its globals would exist twice and be destroyed twice at exit; with
# shared areas, one shared library holds all of it. Test programs take only main() statically.
set(TAVIO_GTEST_LIBS GTest::gtest GTest::gmock)
set(TAVIO_GTEST_MAIN GTest::gtest_main)
if(TAVIO_SHARED_AREAS AND TAVIO_BUILD_TESTS)
  set(gtest_source ${CMAKE_BINARY_DIR}/tavio_gtest.cpp)
  file(WRITE ${gtest_source} "// GoogleTest and GoogleMock, whole, in one shared library.\n")
  add_library(tavio_gtest SHARED ${gtest_source})
  target_link_options(tavio_gtest PRIVATE
    "LINKER:--whole-archive" "$<TARGET_FILE:GTest::gtest>" "$<TARGET_FILE:GTest::gmock>"
    "LINKER:--no-whole-archive")
  target_link_libraries(tavio_gtest PUBLIC Threads::Threads)
  foreach(part GTest::gtest GTest::gmock)
    target_include_directories(tavio_gtest SYSTEM PUBLIC
      $<TARGET_PROPERTY:${part},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(tavio_gtest PUBLIC
      $<TARGET_PROPERTY:${part},INTERFACE_COMPILE_DEFINITIONS>)
  endforeach()
  set(TAVIO_GTEST_LIBS tavio_gtest)
  set(TAVIO_GTEST_MAIN "$<TARGET_FILE:GTest::gtest_main>")
endif()

# Off by default: GCC's .gch is not byte-for-byte reproducible, so with it every unit misses
# ccache in a fresh build folder (CI, a second checkout), which costs far more than parsing.
option(TAVIO_PCH "One precompiled header for Asio and JSON" OFF)
if(TAVIO_PCH)
  add_library(tavio_pch STATIC ${CMAKE_CURRENT_LIST_DIR}/pch.cpp)
  target_link_libraries(tavio_pch PUBLIC Boost::headers nlohmann_json::nlohmann_json)
  target_precompile_headers(tavio_pch PRIVATE
    <boost/asio.hpp> <boost/asio/experimental/awaitable_operators.hpp> <nlohmann/json.hpp>
    <expected> <string> <vector> <memory> <functional> <chrono> <optional>)
endif()

function(tavio_use_pch target)
  if(TAVIO_PCH)
    target_precompile_headers(${target} REUSE_FROM tavio_pch)
    target_link_libraries(${target} PRIVATE tavio_pch)
  endif()
endfunction()

# tavio_area(<name> [LIBS ...] [TEST_LIBS ...] [NO_PCH] [EXCLUDE <regex>])
# Library tavio_<name> from every .cpp below the current folder except tests and main files;
# EXCLUDE skips files whose path relative to the folder matches (e.g. "^gtk/" for a sub-area);
# tests: *_test.cpp → tavio_<name>_tests, *_gui_test.cpp → tavio_<name>_gui_tests (label gui),
# *_audio_test.cpp → tavio_<name>_audio_tests (label audio), *_dbus_test.cpp →
# tavio_<name>_dbus_tests (label dbus: needs the private session bus of scripts/services.sh).
function(tavio_area name)
  cmake_parse_arguments(A "NO_PCH" "EXCLUDE" "LIBS;TEST_LIBS" ${ARGN})
  set(no_pch)
  if(A_NO_PCH)
    set(no_pch NO_PCH)
  endif()
  file(GLOB_RECURSE all CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(srcs) 
  set(tests)
  set(gui_tests)
  set(audio_tests)
  set(dbus_tests)
  foreach(f IN LISTS all)
    if(A_EXCLUDE AND f MATCHES "${A_EXCLUDE}")
      continue()
    endif()
    if(f MATCHES "_gui_test\\.cpp$")
      list(APPEND gui_tests ${f})
    elseif(f MATCHES "_audio_test\\.cpp$")
      list(APPEND audio_tests ${f})
    elseif(f MATCHES "_dbus_test\\.cpp$")
      list(APPEND dbus_tests ${f})
    elseif(f MATCHES "_test\\.cpp$")
      list(APPEND tests ${f})
    elseif(NOT f MATCHES "(^|/)main\\.cpp$")
      list(APPEND srcs ${f})
    endif()
  endforeach()

  # X11's headers define macros named like ordinary words (Success, None, Bool, Status): a file
  # that includes them is compiled on its own, so they never reach the files batched after it.
  if(CMAKE_UNITY_BUILD)
    foreach(f IN LISTS srcs tests gui_tests audio_tests dbus_tests)
      file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/${f} x11_include
           REGEX "^#include [<\"](X11/|platform/uia/x11/x11_connection[.]h)")
      if(x11_include)
        set_source_files_properties(${f} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endif()

  set(lib tavio_${name})
  string(REPLACE "/" "_" lib ${lib})
  string(REPLACE "-" "_" lib ${lib})
  if(srcs)
    add_library(${lib} ${TAVIO_AREA_LIBRARY_TYPE} ${srcs})
    target_include_directories(${lib} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${lib} PUBLIC ${A_LIBS})
    if(NOT A_NO_PCH)
      tavio_use_pch(${lib})
    endif()
  else()
    add_library(${lib} INTERFACE)
    target_include_directories(${lib} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${lib} INTERFACE ${A_LIBS})
  endif()

  set(unity_off FALSE)
  if(CMAKE_UNITY_BUILD AND name MATCHES "${TAVIO_UNITY_EXCLUDED_AREAS}")
    set(unity_off TRUE)
    if(srcs)
      set_target_properties(${lib} PROPERTIES UNITY_BUILD OFF)
    endif()
  endif()

  if(TAVIO_BUILD_TESTS)
    foreach(kind IN ITEMS "" gui audio dbus)
      if(kind STREQUAL "")
        set(files ${tests})
        set(exe ${lib}_tests)
      else()
        set(files ${${kind}_tests})
        set(exe ${lib}_${kind}_tests)
      endif()
      if(files)
        tavio_test_executable(${exe} SOURCES ${files} LIBS ${lib} ${A_TEST_LIBS} LABEL "${kind}"
                              ${no_pch})
        if(unity_off)
          set_target_properties(${exe} PROPERTIES UNITY_BUILD OFF)
        endif()
      endif()
    endforeach()
  endif()
endfunction()

# Suites that inject input into, take the focus of, or own the clipboard of the test display
# (one name a line).
set(TAVIO_DESKTOP_INPUT_SUITES
  InputTest
  X11AutomationTest
  AtspiAutomationTest
  OverlayShortcutDesktop
  MenuDialogTest
  WindowTest
  RpaBlackBox
  AtspiFocusedText
  X11TextInsertion
  X11DesktopPort
  DictationIntoWindow
  Auth0SignInDesktop
  X11Clipboard
  HotkeyDesktop
  HotkeyWidgetGui
  HotkeyBlackBox
  DictationUnderLoad
  StartupGui
  StartupGuiProcess
)
list(JOIN TAVIO_DESKTOP_INPUT_SUITES "|" desktop_input_suites)
set(TAVIO_DESKTOP_INPUT_TESTS "^(${desktop_input_suites})[.]")

# Tests that take 20 s or more on a loaded machine.
set(TAVIO_LONG_TESTS "^(CallOrderBlackBox|RecorderBlackBox|BulkDownloadBlackBox|BulkDownloadEndToEndTest|AutoBulkSyncBlackBox|AutoSessionBlackBox|OnlineSessionBlackbox|DevicePluginBlackBox|BluezBlackBox|FirmwareUpdateBlackBox|Auth0SignInOidcProvider|HardenedSignals|SyncStoreBlackbox|QuorvelleFilesBlackBox|RecordingChunksBlackBox|TcpClientTest[.]StopsPast500MiB)")

# tavio_test_executable(<exe> SOURCES ... LIBS ... [LABEL gui|audio|dbus] [NO_PCH])
function(tavio_test_executable exe)
  cmake_parse_arguments(T "NO_PCH" "LABEL" "SOURCES;LIBS" ${ARGN})
  add_executable(${exe} ${T_SOURCES})
  target_link_libraries(${exe} PRIVATE ${T_LIBS} ${TAVIO_GTEST_LIBS} ${TAVIO_GTEST_MAIN})
  if(NOT T_NO_PCH)
    tavio_use_pch(${exe})
  endif()
  set(props)
  if(T_LABEL)
    set(props PROPERTIES LABELS ${T_LABEL})
  endif()
  gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 ${props})
  # Tests that press keys, click, grab the pointer or take the focus would steal each other's
  # input: they take turns. When the run has a display of their own (TAVIO_INPUT_DISPLAY, read
  # when ctest runs), they use it, so the windows of the other gui tests never take their focus
  # and those tests need not wait for them.
  # ctest starts the costliest tests first. Those taking turns on the display are one long chain:
  # they go before everything else. The known-long ones come next, also on a clean clone where
  # ctest has no timings of its own yet (a set COST stands in for them).
  set(lock_file ${CMAKE_CURRENT_BINARY_DIR}/${exe}_desktop_input.cmake)
  file(WRITE ${lock_file} "foreach(test IN LISTS ${exe}_TESTS)
  if(test MATCHES \"${TAVIO_LONG_TESTS}\")
    set_tests_properties(\"\${test}\" PROPERTIES COST 60)
  endif()
  if(test MATCHES \"${TAVIO_DESKTOP_INPUT_TESTS}\")
    set_tests_properties(\"\${test}\" PROPERTIES RESOURCE_LOCK desktop_input COST 200)
    if(DEFINED ENV{TAVIO_INPUT_DISPLAY})
      set_tests_properties(\"\${test}\" PROPERTIES
                           ENVIRONMENT_MODIFICATION \"DISPLAY=set:\$ENV{TAVIO_INPUT_DISPLAY}\")
    endif()
  endif()
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${lock_file})
endfunction()
