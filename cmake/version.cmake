# Writes the header that gives both programs their version and build stamp:
#   cmake -DVERSION=1.0.0 -DSOURCE_DIR=... -DOUTPUT=.../norvyn_version.hpp -P version.cmake
# Run at every build (the commit may have moved since CMake last ran); the
# header is rewritten only when its text changes, so nothing recompiles
# needlessly. The stamp is the commit the build comes from, "-dirty" when the
# sources differ from it, and that commit's date; "unknown" outside a clone.
set(_stamp "unknown")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} describe --always --dirty --abbrev=10
                  WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE _commit
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _failed)
  execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%cd --date=short
                  WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE _date
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT _failed AND _commit)
    set(_stamp "${_commit} ${_date}")
  endif()
endif()
set(_text "#pragma once
// Made by cmake/version.cmake at build time; the version is the project's
// in the top CMakeLists.txt.
#define NORVYN_VERSION \"${VERSION}\"
#define NORVYN_BUILD_STAMP \"${_stamp}\"
")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} _old)
endif()
if(NOT "${_old}" STREQUAL "${_text}")
  file(WRITE ${OUTPUT} "${_text}")
endif()
