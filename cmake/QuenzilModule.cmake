# One library per source folder: every .cc in the folder (not recursing)
# except tests, fuzz targets and programs goes into the library; every
# *_test.cc goes into one test executable registered with CTest. In the fuzz
# build (QUENZIL_FUZZ) every NAME_fuzz.cc becomes a libFuzzer executable and
# a CTest test (label "fuzz") that runs it briefly over NAME_fuzz_corpus/.
#
#   quenzil_module(NAME quenzil_store DIR src/store
#                  DEPS quenzil_base ...            modules and libraries it uses
#                  [PUBLIC_HEADERS sync_store.h ...] headers others may include
#                  [TEST_DEPS ...]                  what its tests use besides
#                  [TEST_WRAPPER cmd args...]       what its tests run under (e.g. an X server),
#                                                   as one CTest test
#                  [TEST_LABELS ...]                CTest labels of its tests
#                  [SOURCES generated.cc ...])      sources from elsewhere
#
# Module boundaries
# -----------------
# A header is included by its path under desktop/, the one include root:
# "sync-client/src/store/sync_store.h", "app/src/auth/auth_config.h",
# "base/json/reader.h". No target sees a source folder; instead the configure
# step links each module's headers into the build tree under those same
# paths:
#
#   modules/NAME/include/  its public headers: for everything that links NAME
#   modules/NAME/internal/ all its headers: for its own sources, its tests,
#                          its fuzz targets, and whatever links NAME_internals
#
# so a target can include only its own module's headers, the public headers
# of the modules it links (and of theirs, as its public headers may need
# them) and system or third-party headers. Any other include fails with
# "No such file or directory". Test support (desktop/testing) is linked only
# by tests, benchmarks and test programs.
#
# The rule for public headers: a header is private to its module unless it
# is named in PUBLIC_HEADERS, the module's face. A public header includes
# only public headers (configuring refuses one that includes a private header
# of its module), since whoever includes it must be able to follow.
# NAME_internals is for a benchmark or a test program that reaches a module's
# insides; a library never links it.

set(QUENZIL_WARNINGS -Wall -Wextra -Wpedantic -Werror)
# Clang checks the lock annotations (base/rt/thread_annotations.h): state
# reached without its lock, or a lock left held, fails the build.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  list(APPEND QUENZIL_WARNINGS -Wthread-safety)
endif()

# The options of test code and test support (the sanitizer tree compiles
# everything without optimisation, see the top CMakeLists.txt).
set(QUENZIL_TEST_OPTIONS ${QUENZIL_WARNINGS})
# Test code (tests and test support) is never fuzzed: it goes without
# libFuzzer's coverage counters and comparison hooks, which only guide a
# fuzzer and cost about a tenth of its compile time. The sanitizers check it
# as they check everything else.
if(QUENZIL_FUZZ)
  list(APPEND QUENZIL_TEST_OPTIONS -fno-sanitize=fuzzer-no-link)
endif()

# Precompiled headers: the standard and third-party headers most files
# include are parsed once per tree instead of once per file. Libraries and
# programs reuse those of quenzil_pch, test executables those of
# quenzil_test_pch (built with the tests' options, as a precompiled header
# must be). Configure with -DQUENZIL_PCH=OFF -DQUENZIL_UNITY=OFF to check
# that every file includes what it uses. Off by default with GCC: its
# precompiled headers are several times the size of clang's and cost more to
# load than they save.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(quenzil_pch_default ON)
else()
  set(quenzil_pch_default OFF)
endif()
option(QUENZIL_PCH "Precompile the common standard and third-party headers" ${quenzil_pch_default})
set(QUENZIL_PCH_HEADERS
    <algorithm> <chrono> <cstdint> <filesystem> <functional> <map> <memory> <mutex>
    <optional> <string> <string_view> <utility> <vector> <fmt/format.h> <nlohmann/json.hpp>)

# Makes the two donors of precompiled headers; called once the packages are
# found.
function(quenzil_precompiled_headers)
  if(NOT QUENZIL_PCH)
    return()
  endif()
  set(source ${CMAKE_BINARY_DIR}/pch/pch.cc)
  file(CONFIGURE OUTPUT ${source} CONTENT "")
  add_library(quenzil_pch OBJECT EXCLUDE_FROM_ALL ${source})
  target_compile_options(quenzil_pch PRIVATE ${QUENZIL_WARNINGS})
  target_link_libraries(quenzil_pch PRIVATE fmt::fmt nlohmann_json::nlohmann_json)
  target_precompile_headers(quenzil_pch PRIVATE ${QUENZIL_PCH_HEADERS})
  add_library(quenzil_test_pch OBJECT EXCLUDE_FROM_ALL ${source})
  target_compile_options(quenzil_test_pch PRIVATE ${QUENZIL_TEST_OPTIONS})
  target_link_libraries(quenzil_test_pch PRIVATE fmt::fmt nlohmann_json::nlohmann_json GTest::gmock)
  # gRPC and protobuf too: a test that reaches the test server parsed them
  # for about ten seconds of its fifteen.
  target_precompile_headers(quenzil_test_pch PRIVATE ${QUENZIL_PCH_HEADERS}
                            <gmock/gmock.h> <gtest/gtest.h> <grpcpp/grpcpp.h>
                            <grpcpp/generic/async_generic_service.h>
                            <grpcpp/generic/generic_stub.h> <google/protobuf/message.h>
                            <google/protobuf/io/coded_stream.h>)
endfunction()

# The headers that at least half of FILES include, when there are eight files
# or more: a module's files share most of what they include (its own headers,
# the fixtures of its tests), and parsing those once per module instead of
# once per file saves more than the module's own precompiled header costs.
# That header costs as much as its kind's shared one again (about 6 s of CPU
# for a library, 12 s for tests under the sanitizers) while a module's own
# headers take well under a second a file: with fewer files it costs more
# than it saves.
# The generated protocol code stays out: it renames `sync` by a macro, which
# must not reach files that do not include it.
function(quenzil_common_includes out)
  set(files)
  foreach(file ${ARGN})  # generated files are not there yet, and have none
    if(EXISTS ${file})
      list(APPEND files ${file})
    endif()
  endforeach()
  list(LENGTH files count)
  set(common)
  if(count GREATER_EQUAL 8)
    set(all)
    foreach(file ${files})
      file(STRINGS ${file} lines REGEX "^#include [<\"]")
      set(own)
      foreach(line ${lines})
        string(REGEX REPLACE "^#include ([<\"][^>\"]+[>\"]).*$" "\\1" header "${line}")
        list(APPEND own "${header}")
      endforeach()
      list(REMOVE_DUPLICATES own)
      list(APPEND all ${own})
    endforeach()
    set(candidates ${all})
    list(REMOVE_DUPLICATES candidates)
    list(FILTER candidates EXCLUDE REGEX "sync_pb")
    list(LENGTH all total)
    math(EXPR half "(${count} + 1) / 2")
    foreach(header ${candidates})
      set(rest ${all})
      list(REMOVE_ITEM rest "${header}")
      list(LENGTH rest left)
      math(EXPR uses "${total} - ${left}")
      if(uses GREATER_EQUAL half)
        list(APPEND common "${header}")
      endif()
    endforeach()
  endif()
  set(${out} "${common}" PARENT_SCOPE)
endfunction()

# Compiles TARGET's sources with the precompiled headers of its kind:
# LIBRARY (libraries and programs) or TEST. Given its FILES, a target whose
# files share headers gets its own precompiled header (its kind's and those);
# otherwise it reuses its kind's shared one.
function(quenzil_use_pch target kind)
  if(NOT QUENZIL_PCH)
    return()
  endif()
  quenzil_common_includes(common ${ARGN})
  if(kind STREQUAL "TEST")
    set(donor quenzil_test_pch)
  else()
    set(donor quenzil_pch)
  endif()
  # Headers the shared one holds already add nothing: a module whose common
  # headers are all there reuses it instead of building the same again.
  get_target_property(shared ${donor} PRECOMPILE_HEADERS)
  if(common)
    list(REMOVE_ITEM common ${shared})
  endif()
  if(common)
    target_precompile_headers(${target} PRIVATE ${shared} ${common})
  else()
    target_precompile_headers(${target} REUSE_FROM ${donor})
  endif()
endfunction()

# A GoogleTest executable in BUILD/tests: the tests' options and precompiled
# headers, linked with gmock and gtest's main.
function(quenzil_test_executable target)
  add_executable(${target} ${ARGN})
  target_compile_options(${target} PRIVATE ${QUENZIL_TEST_OPTIONS})
  target_link_libraries(${target} PRIVATE GTest::gmock GTest::gtest_main)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  quenzil_use_pch(${target} TEST ${ARGN})
endfunction()

function(quenzil_module)
  cmake_parse_arguments(M "" "NAME;DIR" "DEPS;TEST_DEPS;PUBLIC_HEADERS;SOURCES;TEST_WRAPPER;TEST_LABELS" ${ARGN})
  get_filename_component(dir ${M_DIR} ABSOLUTE)
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cc)
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/*_test.cc)
  list(FILTER sources EXCLUDE REGEX "(_test|_fuzz|_main)\\.cc$")
  list(APPEND sources ${M_SOURCES})
  foreach(dep ${M_DEPS})
    if(dep MATCHES "_internals$")
      message(FATAL_ERROR "${M_NAME}: a module links the public face of ${dep}, not its internals")
    endif()
  endforeach()
  quenzil_stage_headers(${M_NAME} ${dir} "${M_PUBLIC_HEADERS}")
  set(public_dir ${CMAKE_BINARY_DIR}/modules/${M_NAME}/include)
  set(internal_dir ${CMAKE_BINARY_DIR}/modules/${M_NAME}/internal)
  if(sources)
    add_library(${M_NAME} STATIC ${sources})
    if("${dir}/" MATCHES "^${CMAKE_SOURCE_DIR}/desktop/testing/")
      # Test support (servers and peers for the tests) is compiled as tests are.
      target_compile_options(${M_NAME} PRIVATE ${QUENZIL_TEST_OPTIONS})
      quenzil_use_pch(${M_NAME} TEST ${sources})
    else()
      target_compile_options(${M_NAME} PRIVATE ${QUENZIL_WARNINGS})
      quenzil_use_pch(${M_NAME} LIBRARY ${sources})
    endif()
    target_include_directories(${M_NAME} PRIVATE ${internal_dir} INTERFACE ${public_dir})
    target_link_libraries(${M_NAME} PUBLIC ${M_DEPS})
  else()
    add_library(${M_NAME} INTERFACE)
    target_include_directories(${M_NAME} INTERFACE ${public_dir})
    target_link_libraries(${M_NAME} INTERFACE ${M_DEPS})
  endif()
  # Without tests, the test kits are built only for what needs them (the
  # benchmarks, the test server).
  if(NOT QUENZIL_TESTS AND sources AND "${dir}/" MATCHES "^${CMAKE_SOURCE_DIR}/desktop/testing/")
    set_target_properties(${M_NAME} PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
  add_library(${M_NAME}_internals INTERFACE)
  target_include_directories(${M_NAME}_internals INTERFACE ${internal_dir})
  target_link_libraries(${M_NAME}_internals INTERFACE ${M_NAME})
  if(tests AND QUENZIL_TESTS)
    quenzil_test_executable(${M_NAME}_test ${tests})
    target_link_libraries(${M_NAME}_test PRIVATE ${M_NAME}_internals ${M_TEST_DEPS})
    set(test_properties TIMEOUT 300)
    if(M_TEST_LABELS)
      list(APPEND test_properties LABELS "${M_TEST_LABELS}")
    endif()
    if(M_TEST_WRAPPER)
      # A wrapper (an X server, say) takes seconds to start: the executable
      # runs once, every test of it inside one wrapper, so its limit is that
      # of a whole file of cases (the window program's take over five
      # minutes on a busy two-core machine under the sanitizers).
      add_test(NAME ${M_NAME}_test COMMAND ${M_TEST_WRAPPER} $<TARGET_FILE:${M_NAME}_test>)
      set_tests_properties(${M_NAME}_test PROPERTIES ${test_properties} TIMEOUT 900)
    else()
      list(LENGTH tests shards)
      quenzil_add_gtest(${M_NAME}_test ${shards} PROPERTIES ${test_properties})
    endif()
  endif()
  if(QUENZIL_FUZZ)
    file(GLOB fuzzers CONFIGURE_DEPENDS ${dir}/*_fuzz.cc)
    foreach(source ${fuzzers})
      quenzil_fuzz_target(${source} ${M_NAME}_internals)
    endforeach()
  endif()
endfunction()

# Links the headers of module NAME (in `dir`) into modules/NAME/include and
# modules/NAME/internal under their paths below desktop/. Symbolic links, so
# an edited header is seen at once; made afresh at every configure, which
# the CONFIGURE_DEPENDS globs run when a header comes or goes.
function(quenzil_stage_headers name dir public_headers)
  set(desktop ${CMAKE_SOURCE_DIR}/desktop)
  string(FIND "${dir}/" "${desktop}/" at)
  if(NOT at EQUAL 0)
    message(FATAL_ERROR "${name}: ${dir} is not under ${desktop}")
  endif()
  file(RELATIVE_PATH prefix ${desktop} ${dir})
  set(stage ${CMAKE_BINARY_DIR}/modules/${name})
  file(REMOVE_RECURSE ${stage})
  file(MAKE_DIRECTORY ${stage}/include/${prefix} ${stage}/internal/${prefix})
  file(GLOB headers CONFIGURE_DEPENDS ${dir}/*.h)
  foreach(public ${public_headers})
    if(NOT EXISTS ${dir}/${public})
      message(FATAL_ERROR "${name}: public header ${public} is not in ${dir}")
    endif()
  endforeach()
  foreach(header ${headers})
    get_filename_component(file_name ${header} NAME)
    file(CREATE_LINK ${header} ${stage}/internal/${prefix}/${file_name} SYMBOLIC)
    if(NOT file_name IN_LIST public_headers)
      continue()
    endif()
    file(CREATE_LINK ${header} ${stage}/include/${prefix}/${file_name} SYMBOLIC)
    file(STRINGS ${header} includes REGEX "^#include \"${prefix}/[^/\"]+\"")
    foreach(line ${includes})
      string(REGEX REPLACE "^#include \"${prefix}/([^/\"]+)\".*$" "\\1" included "${line}")
      if(NOT included IN_LIST public_headers)
        message(FATAL_ERROR "${name}: public header ${file_name} includes private ${included}")
      endif()
    endforeach()
  endforeach()
endfunction()

# Registers the GoogleTest executable TARGET with CTest as SHARDS tests, each
# running one shard of its cases (GoogleTest's own sharding, which deals the
# cases out in turn). A process per case would spend most of the run starting
# sanitized executables; a process per executable would leave cores idle
# behind the largest one. Each shard writes its cases' outcomes and times to
# BUILD/test-results/TARGET-N.xml, which scripts/test reads for the slowest
# cases. One case alone runs as ever: `BUILD/tests/TARGET --gtest_filter=...`.
function(quenzil_add_gtest target shards)
  cmake_parse_arguments(G "" "" "PROPERTIES" ${ARGN})
  set(results ${CMAKE_BINARY_DIR}/test-results)
  foreach(index RANGE 1 ${shards})
    math(EXPR shard "${index} - 1")
    set(name ${target}/${index})
    add_test(NAME ${name} COMMAND $<TARGET_FILE:${target}>)
    set_tests_properties(${name} PROPERTIES
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${shard};GTEST_OUTPUT=xml:${results}/${target}-${index}.xml"
      ${G_PROPERTIES})
  endforeach()
endfunction()

# A test that the build refuses an include across a boundary: a file holding
# only `#include "HEADER"`, compiled as a target that links LINKS, must fail
# for want of that header. With ALLOWED it must compile instead (the control
# that shows a refusal is the boundary's doing). The probes build in this
# build tree, one at a time.
function(quenzil_boundary_probe)
  cmake_parse_arguments(P "ALLOWED" "NAME;INCLUDE" "LINKS" ${ARGN})
  set(source ${CMAKE_BINARY_DIR}/boundary_probes/${P_NAME}.cc)
  file(CONFIGURE OUTPUT ${source} CONTENT "#include \"${P_INCLUDE}\"\n")
  add_library(boundary_probe_${P_NAME} OBJECT EXCLUDE_FROM_ALL ${source})
  target_link_libraries(boundary_probe_${P_NAME} PRIVATE ${P_LINKS})
  add_test(NAME boundary_probe.${P_NAME}
           COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target boundary_probe_${P_NAME})
  if(NOT P_ALLOWED)
    string(REPLACE "." "\\." header_pattern ${P_INCLUDE})
    set_tests_properties(boundary_probe.${P_NAME} PROPERTIES PASS_REGULAR_EXPRESSION
                         "${header_pattern}(: No such file or directory|' file not found)")
  endif()
  set_tests_properties(boundary_probe.${P_NAME} PROPERTIES
                       LABELS boundaries RESOURCE_LOCK build_tree TIMEOUT 300)
endfunction()

set(QUENZIL_FUZZ_SECONDS 10 CACHE STRING "How long each fuzz test runs")

# The fuzzer writes what it finds into a corpus folder in the build tree (the
# committed corpus is only read) and any crash into fuzz-artifacts/; a crash,
# leak, sanitizer report or time-out makes it exit non-zero, failing the test.
function(quenzil_fuzz_target source library)
  get_filename_component(name ${source} NAME_WE)
  get_filename_component(dir ${source} DIRECTORY)
  add_executable(${name} ${source})
  target_compile_options(${name} PRIVATE ${QUENZIL_WARNINGS})
  target_link_libraries(${name} PRIVATE ${library})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(quenzil_fuzz_targets ${name})
  set(found ${CMAKE_BINARY_DIR}/fuzz-corpus/${name})
  set(artifacts ${CMAKE_BINARY_DIR}/fuzz-artifacts/)
  file(MAKE_DIRECTORY ${found} ${artifacts})
  add_test(NAME ${name}
           COMMAND ${name} -max_total_time=${QUENZIL_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048
                   -max_len=4096 -print_final_stats=1 -artifact_prefix=${artifacts}
                   ${found} ${dir}/${name}_corpus)
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 300)
endfunction()
