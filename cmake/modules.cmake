# Every folder under src/ is one library: its .cpp files, less the tests
# (x_test.cpp), the platform files and a program's entry (main.cpp, built by
# the top CMakeLists.txt), with its unit tests beside it in one test
# executable. A platform seam x is named in PLATFORM; its x_posix.cpp or
# x_win32.cpp is then built, whichever this build is for. A helper that only
# Windows has is named in WINDOWS: its x_win32.cpp is built there alone.
# Tests follow the same rule: x_posix_test.cpp and x_win32_test.cpp run on
# their platform only; on Windows only the tests NORVYN_WINDOWS_TESTS names
# (cmake/windows.cmake) are built, since the others drive Linux processes.

if(WIN32)
  set(NORVYN_PLATFORM_SUFFIX "_win32.cpp")
  set(_other_platform_test "_posix_test\\.cpp$")
else()
  set(NORVYN_PLATFORM_SUFFIX "_posix.cpp")
  set(_other_platform_test "_win32_test\\.cpp$")
endif()

# norvyn_test_program(<target> TIMEOUT <seconds> [PROPERTIES <name> <value>...]):
# registers the test program's tests with CTest, with those properties, and
# makes it part of `test_programs`, the target that builds every program
# CTest runs and nothing else (no benchmark, no window program): the
# sanitizer trees build only that.
add_custom_target(test_programs)
function(norvyn_test_program target)
  cmake_parse_arguments(T "" "TIMEOUT" "PROPERTIES" ${ARGN})
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${T_TIMEOUT} ${T_PROPERTIES})
  add_dependencies(test_programs ${target})
endfunction()

# norvyn_module(NAME <name> [PLATFORM <seams>...] [WINDOWS <helpers>...]
#               [DEPS <targets>...] [TEST_DEPS <targets>...] [EXTRA_SOURCES <files>...])
function(norvyn_module)
  cmake_parse_arguments(M "" "NAME" "PLATFORM;WINDOWS;DEPS;TEST_DEPS;EXTRA_SOURCES" ${ARGN})
  file(GLOB _all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(_sources "")
  set(_tests "")
  foreach(_f IN LISTS _all)
    if(_f MATCHES "_test\\.cpp$")
      file(RELATIVE_PATH _relative ${PROJECT_SOURCE_DIR}/src ${_f})
      if(_f MATCHES "${_other_platform_test}")
        # the other platform's test
      elseif(WIN32 AND NOT _relative IN_LIST NORVYN_WINDOWS_TESTS)
        # needs what only the Linux build has
      else()
        list(APPEND _tests ${_f})
      endif()
    elseif(_f MATCHES "/main\\.cpp$" OR _f MATCHES "_(posix|win32)\\.cpp$")
      # a program's entry, or a platform's file: chosen below
    else()
      list(APPEND _sources ${_f})
    endif()
  endforeach()
  foreach(_seam IN LISTS M_PLATFORM)
    list(APPEND _sources ${CMAKE_CURRENT_SOURCE_DIR}/${_seam}${NORVYN_PLATFORM_SUFFIX})
  endforeach()
  if(WIN32)
    foreach(_helper IN LISTS M_WINDOWS)
      list(APPEND _sources ${CMAKE_CURRENT_SOURCE_DIR}/${_helper}_win32.cpp)
    endforeach()
  endif()
  add_library(norvyn_${M_NAME} STATIC ${_sources} ${M_EXTRA_SOURCES})
  target_include_directories(norvyn_${M_NAME} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(norvyn_${M_NAME} PUBLIC ${M_DEPS} Threads::Threads)
  if(NORVYN_BUILD_TESTS AND _tests)
    add_executable(${M_NAME}_tests ${_tests})
    target_link_libraries(${M_NAME}_tests PRIVATE norvyn_${M_NAME} ${M_TEST_DEPS} GTest::gmock_main)
    norvyn_test_program(${M_NAME}_tests TIMEOUT 300)
  endif()
endfunction()
