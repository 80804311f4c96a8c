# Runs one step of the web interface's tests (cmake -P, from CTest):
#   STEP=build    type-check, then build the page into DIST
#   STEP=unit     Vitest on the pure functions
#   STEP=browser  the built page in DIST against the browser test host HOST,
#                 screenshots into ARTIFACTS; FILES (optional) names the
#                 test files to run, all of them when empty
# NODE is the node program (empty or NOTFOUND: not installed), UI_DIR this
# folder. Calls the installed packages' own entry points, so nothing is ever
# fetched while testing.
if(NOT NODE OR NOT EXISTS "${NODE}")
  message(FATAL_ERROR "the web interface's tests need Node.js 20 or newer (apt-get install nodejs npm)")
endif()
foreach(package vite vitest typescript playwright-core)
  if(NOT EXISTS "${UI_DIR}/node_modules/${package}/package.json")
    message(FATAL_ERROR "the web interface's tests need its packages: run `npm ci` in ${UI_DIR}")
  endif()
endforeach()

set(ENV{NO_COLOR} 1)
set(ENV{QUENZIL_UI_DIST} "${DIST}")

# Runs node with the arguments given, in UI_DIR; fails the step when it fails.
function(run_node)
  execute_process(COMMAND "${NODE}" ${ARGN} WORKING_DIRECTORY "${UI_DIR}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the web interface's ${STEP} step failed: node ${ARGN} (${result})")
  endif()
endfunction()

if(STEP STREQUAL "build")
  run_node(node_modules/typescript/bin/tsc --noEmit -p tsconfig.json)
  run_node(node_modules/vite/bin/vite.js build --logLevel warn --outDir "${DIST}" --emptyOutDir)
elseif(STEP STREQUAL "unit")
  run_node(node_modules/vitest/vitest.mjs run --project unit)
elseif(STEP STREQUAL "browser")
  set(ENV{QUENZIL_BROWSER_HOST} "${HOST}")
  set(ENV{QUENZIL_TEST_ARTIFACTS} "${ARTIFACTS}")
  run_node(node_modules/vitest/vitest.mjs run --project browser ${FILES})
else()
  message(FATAL_ERROR "unknown step '${STEP}'")
endif()
