# One library per source folder: every .cc in the folder (not recursing)
# except tests, fuzz targets and programs goes into the library; every
# *_test.cc goes into one test executable registered with CTest.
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
endfunction()
