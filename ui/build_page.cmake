# Builds the settings page: `npm ci` when ui/node_modules is missing or was
# installed from another lockfile, then the bundler into OUT_DIR.
# Run as: cmake -DUI_DIR=... -DOUT_DIR=... -DUPDATE_BASE_URL=... -DAPP_VERSION=... [-DSTAMP=...]
#   -P build_page.cmake
foreach(var UI_DIR OUT_DIR UPDATE_BASE_URL APP_VERSION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "build_page.cmake needs -D${var}=...")
  endif()
endforeach()

find_program(NPM_EXECUTABLE npm)
find_program(NODE_EXECUTABLE node)
if(NOT NPM_EXECUTABLE OR NOT NODE_EXECUTABLE)
  message(FATAL_ERROR "The settings page needs node and npm (scripts/setup installs them)")
endif()

# The lockfile's hash, recorded next to the packages it installed.
file(SHA256 ${UI_DIR}/package-lock.json lock_hash)
set(lock_record ${UI_DIR}/node_modules/.kestrovane-lock)
set(installed_hash "")
if(EXISTS ${lock_record})
  file(READ ${lock_record} installed_hash)
  string(STRIP "${installed_hash}" installed_hash)
endif()
if(NOT EXISTS ${UI_DIR}/node_modules OR NOT installed_hash STREQUAL lock_hash)
  message(STATUS "Settings page: npm ci")
  execute_process(
    COMMAND ${NPM_EXECUTABLE} ci --no-audit --no-fund
    WORKING_DIRECTORY ${UI_DIR}
    RESULT_VARIABLE npm_result
    OUTPUT_VARIABLE npm_output
    ERROR_VARIABLE npm_output)
  if(NOT npm_result EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${UI_DIR}:\n${npm_output}")
  endif()
  file(WRITE ${lock_record} "${lock_hash}\n")
endif()

execute_process(
  COMMAND ${CMAKE_COMMAND} -E env KV_PAGE_OUT_DIR=${OUT_DIR} KV_UPDATE_BASE_URL=${UPDATE_BASE_URL}
    KV_APP_VERSION=${APP_VERSION}
    ${NODE_EXECUTABLE} ${UI_DIR}/node_modules/vite/bin/vite.js build --logLevel warn
  WORKING_DIRECTORY ${UI_DIR}
  RESULT_VARIABLE vite_result
  OUTPUT_VARIABLE vite_output
  ERROR_VARIABLE vite_output)
if(NOT vite_result EQUAL 0)
  message(FATAL_ERROR "The settings page did not build:\n${vite_output}")
endif()
if(DEFINED STAMP)
  file(TOUCH ${STAMP})
endif()
