# Installs the page's npm packages with `npm ci`, but only when
# package-lock.json changed since the last install: npm ci always starts by
# deleting node_modules, which costs a minute and would pull the packages
# from under another build using them.
# Usage: cmake -DWEB_DIR=<web folder> [-DNPM=<npm>] -P npm_ci.cmake

if(NOT NPM)
  find_program(NPM npm REQUIRED)
endif()
file(SHA256 "${WEB_DIR}/package-lock.json" wanted)
set(stamp "${WEB_DIR}/node_modules/.norvyn-installed")
set(installed "")
if(EXISTS "${stamp}")
  file(READ "${stamp}" installed)
endif()
if(NOT installed STREQUAL wanted)
  message(STATUS "npm ci in ${WEB_DIR}")
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund
                  WORKING_DIRECTORY "${WEB_DIR}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "npm ci failed in ${WEB_DIR}")
  endif()
  file(WRITE "${stamp}" "${wanted}")
endif()
