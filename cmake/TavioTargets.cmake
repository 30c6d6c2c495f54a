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
  # The only archives then are the areas' static mirrors (tavio_area_static_mirror): thin ones,
  # which name the objects instead of holding a second copy of them.
  set(CMAKE_CXX_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_CXX_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
endif()

# GoogleTest comes as static archives only. Linked into a shared library (testing/) and again
# into a test program, its globals would exist twice and be destroyed twice at exit; with
# shared areas, one shared library holds all of it. Test programs take only main() statically.
set(TAVIO_GTEST_LIBS GTest::gtest GTest::gmock)
set(TAVIO_GTEST_MAIN GTest::gtest_main)
if(TAVIO_SHARED_AREAS AND TAVIO_BUILD_TESTS)
  set(gtest_source ${CMAKE_BINARY_DIR}/tavio_gtest.cpp)
  # Written only when it changes, so a reconfigure does not rebuild the library.
  file(CONFIGURE OUTPUT ${gtest_source}
       CONTENT "// GoogleTest and GoogleMock, whole, in one shared library.\n")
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

  if(TAVIO_SHARED_AREAS)
    tavio_area_static_mirror(${lib})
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

# With shared areas each area also has a static mirror, <lib>_static: an archive of the same
# objects (nothing compiles twice) that links the mirrors of the areas it uses. The program links
# the mirrors: loading some 60 sanitizer-built libraries and relocating their check data costs
# every start of it (and of its crash reporter) over a CPU-second more than one static program,
# and the black-box tests start it again and again. Test programs keep the shared libraries.
# A mirror is built only when something links it.
function(tavio_area_static_mirror lib)
  get_target_property(type ${lib} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    add_library(${lib}_static INTERFACE)
  else()
    add_library(${lib}_static STATIC EXCLUDE_FROM_ALL $<TARGET_OBJECTS:${lib}>)
    set_target_properties(${lib}_static PROPERTIES LINKER_LANGUAGE CXX)
  endif()
  # Areas use areas added after them (app/ uses plugins/), and a folder may add libraries
  # after tavio_area: the mirror reads its area's libraries once every folder has been read.
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY \"${PROJECT_SOURCE_DIR}\" CALL tavio_link_static_mirror ${lib})")
endfunction()

# Links <lib>_static to what <lib> links, each area's library replaced by its mirror.
function(tavio_link_static_mirror lib)
  get_target_property(type ${lib} TYPE)
  set(deps)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(private_deps ${lib} LINK_LIBRARIES)
    if(private_deps)
      list(APPEND deps ${private_deps})
    endif()
  endif()
  get_target_property(interface_deps ${lib} INTERFACE_LINK_LIBRARIES)
  if(interface_deps)
    list(APPEND deps ${interface_deps})
  endif()
  set(mirrored)
  foreach(dep IN LISTS deps)
    if(dep MATCHES "^::@")
      # CMake's marker of the folder a target_link_libraries call came from.
      continue()
    elseif(TARGET ${dep}_static)
      list(APPEND mirrored ${dep}_static)
    else()
      list(APPEND mirrored ${dep})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES mirrored)
  target_link_libraries(${lib}_static INTERFACE ${mirrored})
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
  RpaDesktopApps
  RpaReadBack
  AtspiFocusedText
  X11TextInsertion
  X11DesktopPort
  DictationIntoWindow
  DictationIntoApps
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
set(TAVIO_LONG_TESTS "^(CallOrderBlackBox|RecorderBlackBox|BulkDownloadBlackBox|BulkDownloadEndToEndTest|AutoBulkSyncBlackBox|AutoSessionBlackBox|OnlineSessionBlackbox|DevicePluginBlackBox|BluezBlackBox|BulkDownloadKeyring|LongTransfersUnderLoad|BluezLongTransferUnderLoad|FirmwareUpdateBlackBox|Auth0SignInOidcProvider|HardenedSignals|SyncStoreBlackbox|QuorvelleFilesBlackBox|RecordingChunksBlackBox|TcpClientTest[.]StopsPast500MiB|WhileTheDeviceManagerIsBusy/LiveAudioSession|UnderLoad/LiveAudioSession|LiveAudioOnBluez)")

# Suites whose tests together take 50 s or more on a loaded machine (a sixth of ctest's 300 s
# limit in scripts/test): one process each would be a long tail of the run.
set(TAVIO_LONG_SUITES "^(GdtBlackbox|HeadlessDriver|HardenedInput|ChunkedSyncTest|TavioHeadless)[.]")

# Suites each of whose tests starts a session bus of its own: GLib keeps the first one it opens
# for the whole process, so a second test in the same process would skip.
set(TAVIO_OWN_BUS_SUITES "^(SecretServiceOwnKeyring)[.]")

# Tests with a ctest entry (and a process) of their own; the other tests of a suite share one.
set(TAVIO_PER_TEST
    "${TAVIO_LONG_TESTS}|${TAVIO_LONG_SUITES}|${TAVIO_DESKTOP_INPUT_TESTS}|${TAVIO_OWN_BUS_SUITES}")

# tavio_test_executable(<exe> SOURCES ... LIBS ... [LABEL gui|audio|dbus] [NO_PCH])
function(tavio_test_executable exe)
  cmake_parse_arguments(T "NO_PCH" "LABEL" "SOURCES;LIBS" ${ARGN})
  add_executable(${exe} ${T_SOURCES})
  target_link_libraries(${exe} PRIVATE ${T_LIBS} ${TAVIO_GTEST_LIBS} ${TAVIO_GTEST_MAIN})
  if(NOT T_NO_PCH)
    tavio_use_pch(${exe})
  endif()
  # One ctest entry per suite, registered when ctest starts (cmake/TavioSuiteTests.cmake); the
  # program lists its tests again only when it is newer than the entries written last time.
  set(dir ${CMAKE_CURRENT_BINARY_DIR})
  string(REGEX REPLACE "^tavio_|_tests$" "" short ${exe})
  set(include_file ${dir}/${exe}_suites.cmake)
  set(tests_file ${dir}/${exe}_suites_tests.cmake)
  set(script ${PROJECT_SOURCE_DIR}/cmake/TavioSuiteTests.cmake)
  # What a suite entry's COST counts per test: a black-box test (tests/) starts the program
  # and takes some ten times as long as a unit test.
  set(test_cost 1)
  if(CMAKE_CURRENT_SOURCE_DIR STREQUAL "${PROJECT_SOURCE_DIR}/tests")
    set(test_cost 10)
  endif()
  file(GENERATE OUTPUT ${include_file} CONTENT "if(NOT EXISTS [==[$<TARGET_FILE:${exe}>]==])
  add_test(${exe}_NOT_BUILT ${exe}_NOT_BUILT)
  return()
endif()
if(NOT EXISTS [==[${tests_file}]==] OR
   NOT [==[${tests_file}]==] IS_NEWER_THAN [==[$<TARGET_FILE:${exe}>]==] OR
   NOT [==[${tests_file}]==] IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\" OR
   NOT [==[${tests_file}]==] IS_NEWER_THAN [==[${script}]==])
  include([==[${script}]==])
  tavio_register_suite_tests(
    EXE [==[$<TARGET_FILE:${exe}>]==]
    WORKING_DIR [==[${dir}]==]
    NAME [==[${short}]==]
    TESTS_FILE [==[${tests_file}]==]
    FAILED_FILE [==[${dir}/${exe}_listing_failed.cmake]==]
    LIST_VAR ${exe}_TESTS
    CMAKE [==[${CMAKE_COMMAND}]==]
    LABELS [==[${T_LABEL}]==]
    PER_TEST [==[${TAVIO_PER_TEST}]==]
    LONG [==[${TAVIO_LONG_TESTS}]==]
    DESKTOP_INPUT [==[${TAVIO_DESKTOP_INPUT_TESTS}]==]
    TEST_COST ${test_cost})
endif()
if(EXISTS [==[${tests_file}]==])
  include([==[${tests_file}]==])
else()
  include([==[${dir}/${exe}_listing_failed.cmake]==])
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
