# What the Windows build (cmake/mingw-w64.cmake) needs beyond the Linux one.

# Boost and nlohmann JSON are header-only and come from Debian's packages.
# Their folders under /usr/include are linked in alone: putting /usr/include
# itself on the search path would put glibc's headers before mingw-w64's.
set(_host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${_host_headers})
foreach(_dir boost nlohmann)
  if(NOT EXISTS /usr/include/${_dir})
    message(FATAL_ERROR "/usr/include/${_dir} is missing: install libboost-dev and nlohmann-json3-dev")
  endif()
  file(CREATE_LINK /usr/include/${_dir} ${_host_headers}/${_dir} SYMBOLIC)
endforeach()
add_library(Boost::headers INTERFACE IMPORTED)
target_include_directories(Boost::headers SYSTEM INTERFACE ${_host_headers})
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${_host_headers})

# Windows 10 is the oldest system the program runs on; NOMINMAX keeps
# windows.h's min and max macros away from std::min and std::max.
add_compile_definitions(_WIN32_WINNT=0x0A00 NOMINMAX)

# The unit tests that make sense on Windows: the platform seams, the text
# helpers, the miner's digest, records, HTTP exchanges, queries and uploads
# (against the in-process fake miners), the page's embedded files and the
# handlers' pure parts. Paths are relative to src/.
set(NORVYN_WINDOWS_TESTS
  platform/crypto_test.cpp
  platform/paths_test.cpp
  platform/profile_folder_test.cpp
  platform/profile_folder_win32_test.cpp
  host/browser_process_win32_test.cpp
  host/failure_notice_test.cpp
  platform/remove_tree_test.cpp
  platform/replace_file_test.cpp
  platform/remove_tree_win32_test.cpp
  platform/utf8_path_test.cpp
  platform/child_process_win32_test.cpp
  platform/wide_text_win32_test.cpp
  platform/environment_win32_test.cpp
  platform/power_holds_test.cpp
  platform/connect_errors_win32_test.cpp
  platform/routes_test.cpp
  platform/single_instance_test.cpp
  host/one_instance_test.cpp
  platform/neighbour_table_win32_test.cpp
  miner/check_pacing_test.cpp
  scan/checked_scan_test.cpp
  diagnostics/diagnostics_test.cpp
  diagnostics/diagnostics_win32_test.cpp
  cli/journal_test.cpp
  cli/output_file_test.cpp
  cli/output_file_win32_test.cpp
  cli/run_control_test.cpp
  cli/worker_pool_test.cpp
  cli/outcome_test.cpp
  cli/console_writer_test.cpp
  platform/terminal_win32_test.cpp
  platform/console_events_win32_test.cpp
  platform/app_paths_win32_test.cpp
  platform/address_win32_test.cpp
  platform/file_win32_test.cpp
  text/text_test.cpp
  text/unicode_text_test.cpp
  text/ipv4_test.cpp
  miner/digest_test.cpp
  miner/records_test.cpp
  miner/http_test.cpp
  miner/proxy_rules_test.cpp
  miner/queries_test.cpp
  miner/upgrade_test.cpp
  miner/upgrade_course_test.cpp
  miner/image_cache_test.cpp
  firmware/container_test.cpp
  scan/address_range_test.cpp
  scan/build_stamp_test.cpp
  scan/saved_ranges_test.cpp
  app/view_expression_test.cpp
  pages/content_type_test.cpp
  pages/embedded_files_test.cpp
)

# The program's icon and version, compiled by windres into the executable.
# The icon is made from the page's logo at build time.
function(norvyn_windows_resources target)
  # ImageMagick 6 by its own name: plain "convert" may be another program.
  find_program(IMAGEMAGICK_CONVERT NAMES convert-im6.q16 convert-im6 magick REQUIRED)
  set(_ico ${CMAKE_CURRENT_BINARY_DIR}/norvyn.ico)
  set(_logo ${PROJECT_SOURCE_DIR}/web/public/logo.png)
  # The logo is 293 pixels square with 16-bit channels; an icon holds at
  # most 256 pixels, and Windows reads its PNG entries with 8-bit channels.
  add_custom_command(OUTPUT ${_ico}
    COMMAND ${IMAGEMAGICK_CONVERT} ${_logo} -depth 8 -define icon:auto-resize=256,48,32,16 ${_ico}
    DEPENDS ${_logo}
    COMMENT "Making the program's icon from the logo")
  set(NORVYN_ICON ${_ico})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/norvyn.rc.in ${CMAKE_CURRENT_BINARY_DIR}/norvyn.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/norvyn.rc)
  set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/norvyn.rc PROPERTIES OBJECT_DEPENDS ${_ico})
  # A window of its own and no console beside it.
  set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
endfunction()
