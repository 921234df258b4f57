# The settings page, built from ui/ by its bundler into the build tree.
# KV_PAGE_DIR names the built folder; the asset generator embeds its files.
#
# The page is built once while configuring, so that the folder's files exist
# when the embedding step lists them, and again at build time whenever a
# source of the page changes.
set(KV_PAGE_SOURCE_DIR ${PROJECT_SOURCE_DIR}/ui)
set(KV_PAGE_OUT_DIR ${CMAKE_BINARY_DIR}/ui/dist)
set(KV_PAGE_DIR ${KV_PAGE_OUT_DIR})

file(GLOB_RECURSE kv_page_sources CONFIGURE_DEPENDS
  ${KV_PAGE_SOURCE_DIR}/src/*
  ${KV_PAGE_SOURCE_DIR}/public/*)
list(APPEND kv_page_sources
  ${KV_PAGE_SOURCE_DIR}/index.html
  ${KV_PAGE_SOURCE_DIR}/vite.config.js
  ${KV_PAGE_SOURCE_DIR}/package.json
  ${KV_PAGE_SOURCE_DIR}/package-lock.json)

set(kv_page_build_command
  ${CMAKE_COMMAND}
  -DUI_DIR=${KV_PAGE_SOURCE_DIR}
  -DOUT_DIR=${KV_PAGE_OUT_DIR}
  -DUPDATE_BASE_URL=${DEFAULT_UPDATE_BASE_URL}
  -DAPP_VERSION=${PROJECT_VERSION}
  -DSTAMP=${CMAKE_BINARY_DIR}/ui/page.stamp
  -P ${KV_PAGE_SOURCE_DIR}/build_page.cmake)

if(NOT EXISTS ${KV_PAGE_OUT_DIR}/index.html)
  message(STATUS "Building the settings page into ${KV_PAGE_OUT_DIR}")
  execute_process(COMMAND ${kv_page_build_command} RESULT_VARIABLE kv_page_result)
  if(NOT kv_page_result EQUAL 0)
    message(FATAL_ERROR "The settings page did not build (see above)")
  endif()
endif()

file(GLOB_RECURSE kv_page_files ${KV_PAGE_OUT_DIR}/*)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/ui/page.stamp
  BYPRODUCTS ${kv_page_files}
  COMMAND ${kv_page_build_command}
  DEPENDS ${kv_page_sources} ${KV_PAGE_SOURCE_DIR}/build_page.cmake
  COMMENT "Building the settings page"
  VERBATIM)
add_custom_target(kv_page ALL DEPENDS ${CMAKE_BINARY_DIR}/ui/page.stamp)
