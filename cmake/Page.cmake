# Builds the window's page (page/) with npm and Vite into ${CMAKE_BINARY_DIR}/dist, whose files the
# window embeds. Included from the root CMakeLists.txt; the build step runs this same file in
# script mode, so the "install packages only when missing" test lives in one place.

if(CMAKE_SCRIPT_MODE_FILE)
  # Script mode: -DPAGE_DIR=... -DPAGE_DIST=... -DNPM=...
  if(NOT EXISTS "${PAGE_DIR}/node_modules"
     OR "${PAGE_DIR}/package-lock.json" IS_NEWER_THAN "${PAGE_DIR}/node_modules/.package-lock.json")
    execute_process(COMMAND "${NPM}" ci --prefer-offline --no-audit --no-fund
                    WORKING_DIRECTORY "${PAGE_DIR}" COMMAND_ERROR_IS_FATAL ANY)
  endif()
  execute_process(COMMAND "${NPM}" run build -- --outDir "${PAGE_DIST}" --emptyOutDir
                  WORKING_DIRECTORY "${PAGE_DIR}" COMMAND_ERROR_IS_FATAL ANY)
  return()
endif()

find_program(QUINDLE_NPM npm REQUIRED)
find_program(QUINDLE_NODE node REQUIRED)

set(QUINDLE_PAGE_DIR "${PROJECT_SOURCE_DIR}/page")
set(QUINDLE_PAGE_DIST "${CMAKE_BINARY_DIR}/dist")
set(QUINDLE_PAGE_DIST "${QUINDLE_PAGE_DIST}" CACHE INTERNAL "Built page files the window embeds")

file(GLOB QUINDLE_PAGE_SOURCES CONFIGURE_DEPENDS
  "${QUINDLE_PAGE_DIR}/src/*.ts" "${QUINDLE_PAGE_DIR}/index.html" "${QUINDLE_PAGE_DIR}/style.css")
list(FILTER QUINDLE_PAGE_SOURCES EXCLUDE REGEX "\\.test\\.ts$")
list(APPEND QUINDLE_PAGE_SOURCES
  "${QUINDLE_PAGE_DIR}/package.json" "${QUINDLE_PAGE_DIR}/package-lock.json"
  "${QUINDLE_PAGE_DIR}/vite.config.ts" "${QUINDLE_PAGE_DIR}/tsconfig.json")

add_custom_command(
  OUTPUT "${QUINDLE_PAGE_DIST}/index.html"
  COMMAND "${CMAKE_COMMAND}" -DPAGE_DIR=${QUINDLE_PAGE_DIR} -DPAGE_DIST=${QUINDLE_PAGE_DIST}
          -DNPM=${QUINDLE_NPM} -P "${CMAKE_CURRENT_LIST_FILE}"
  DEPENDS ${QUINDLE_PAGE_SOURCES} "${CMAKE_CURRENT_LIST_FILE}"
  COMMENT "Building the page with Vite"
  VERBATIM)
add_custom_target(quindle_page ALL DEPENDS "${QUINDLE_PAGE_DIST}/index.html")
