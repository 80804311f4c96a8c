# One library per source folder: every .cc in the folder (not recursing)
# except tests, fuzz targets and programs goes into the library; every
# *_test.cc goes into one test executable registered with CTest. In the fuzz
# build (QUENZIL_FUZZ) every NAME_fuzz.cc becomes a libFuzzer executable and
# a CTest test (label "fuzz") that runs it briefly over NAME_fuzz_corpus/.
#
#   quenzil_module(NAME quenzil_store DIR src/store DEPS quenzil_base ...
#                  [TEST_DEPS ...])

set(QUENZIL_WARNINGS -Wall -Wextra -Wpedantic -Werror)

function(quenzil_module)
  cmake_parse_arguments(M "" "NAME;DIR" "DEPS;TEST_DEPS" ${ARGN})
  get_filename_component(dir ${M_DIR} ABSOLUTE)
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cc)
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/*_test.cc)
  list(FILTER sources EXCLUDE REGEX "(_test|_fuzz|_main)\\.cc$")
  if(sources)
    add_library(${M_NAME} STATIC ${sources})
    target_compile_options(${M_NAME} PRIVATE ${QUENZIL_WARNINGS})
    target_link_libraries(${M_NAME} PUBLIC ${M_DEPS})
  else()
    add_library(${M_NAME} INTERFACE)
    target_link_libraries(${M_NAME} INTERFACE ${M_DEPS})
  endif()
  if(tests)
    add_executable(${M_NAME}_test ${tests})
    target_compile_options(${M_NAME}_test PRIVATE ${QUENZIL_WARNINGS})
    target_link_libraries(${M_NAME}_test PRIVATE ${M_NAME} ${M_TEST_DEPS}
                          GTest::gmock GTest::gtest_main)
    set_target_properties(${M_NAME}_test PROPERTIES
                          RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    gtest_discover_tests(${M_NAME}_test DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 300)
  endif()
  if(QUENZIL_FUZZ)
    file(GLOB fuzzers CONFIGURE_DEPENDS ${dir}/*_fuzz.cc)
    foreach(source ${fuzzers})
      quenzil_fuzz_target(${source} ${M_NAME})
    endforeach()
  endif()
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
