# Loopback address blocks of the tests. Fake miners listen on port 80 of
# 127.X.Y.Z, so two tests that use the same addresses while CTest runs them
# side by side take each other's miners, or fail to listen at all. Every
# test file that uses such addresses declares its blocks once, in
# tests/loopback_blocks.cmake, with
#
#   norvyn_loopback_blocks(<file, relative to the source folder> <block>...
#                          [NAMESPACE <block>...])
#
# where a block is A.B.C.D/N. Blocks after NAMESPACE are used only inside
# network namespaces the test makes itself (such as the segment fixture's,
# tests/support/segment.hpp): they may be shared with other such blocks,
# never with a block used on the machine's own loopback. The configure step
# then fails when
#   - two files declare blocks that overlap (both NAMESPACE ones aside), or
#   - a test file names an address (127.A.B.C, or a prefix such as "127.A.B."
#     that it completes in code) outside the blocks it declared.
# 127.0.0.0/24 is left out of both: servers there (the page server, a test's
# own DevTools endpoint) take a port the system picks, never port 80.

set_property(GLOBAL PROPERTY NORVYN_LOOPBACK_BLOCKS "")

# Sets `out` to "first;last" as integers for the block `cidr`, or fails.
function(_norvyn_block_range cidr out)
  if(NOT cidr MATCHES "^127\\.([0-9]+)\\.([0-9]+)\\.([0-9]+)/([0-9]+)$")
    message(FATAL_ERROR "loopback block '${cidr}': write it as 127.B.C.D/N")
  endif()
  set(_bits ${CMAKE_MATCH_4})
  foreach(_octet ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3})
    if(_octet GREATER 255)
      message(FATAL_ERROR "loopback block '${cidr}': ${_octet} is no octet")
    endif()
  endforeach()
  if(_bits LESS 16 OR _bits GREATER 32)
    message(FATAL_ERROR "loopback block '${cidr}': the prefix length is 16 to 32")
  endif()
  math(EXPR _address "(127 << 24) | (${CMAKE_MATCH_1} << 16) | (${CMAKE_MATCH_2} << 8) | ${CMAKE_MATCH_3}")
  math(EXPR _size "1 << (32 - ${_bits})")
  math(EXPR _first "${_address} - ${_address} % ${_size}")
  if(NOT _first EQUAL _address)
    message(FATAL_ERROR "loopback block '${cidr}': the address is not the block's first")
  endif()
  math(EXPR _last "${_first} + ${_size} - 1")
  math(EXPR _own_first "127 << 24")
  math(EXPR _own_last "(127 << 24) | 255")
  if(NOT (_last LESS _own_first OR _first GREATER _own_last))
    message(FATAL_ERROR "loopback block '${cidr}' overlaps 127.0.0.0/24, which no test may hold")
  endif()
  set(${out} "${_first};${_last}" PARENT_SCOPE)
endfunction()

function(norvyn_loopback_blocks file)
  cmake_parse_arguments(L "" "" "NAMESPACE" ${ARGN})
  if(NOT L_UNPARSED_ARGUMENTS AND NOT L_NAMESPACE)
    message(FATAL_ERROR "norvyn_loopback_blocks(${file}): name at least one block")
  endif()
  set(_declared "")
  foreach(_cidr IN LISTS L_UNPARSED_ARGUMENTS)
    list(APPEND _declared "${_cidr}|shared")
  endforeach()
  foreach(_cidr IN LISTS L_NAMESPACE)
    list(APPEND _declared "${_cidr}|namespace")
  endforeach()
  if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${file})
    message(FATAL_ERROR "norvyn_loopback_blocks(${file}): no such file")
  endif()
  get_property(_registered GLOBAL PROPERTY NORVYN_LOOPBACK_BLOCKS)
  foreach(_declaration IN LISTS _declared)
    string(REPLACE "|" ";" _declaration "${_declaration}")
    list(GET _declaration 0 _cidr)
    list(GET _declaration 1 _kind)
    _norvyn_block_range(${_cidr} _range)
    list(GET _range 0 _first)
    list(GET _range 1 _last)
    # Entries are "file|cidr|first|last|kind".
    foreach(_entry IN LISTS _registered)
      string(REPLACE "|" ";" _fields "${_entry}")
      list(GET _fields 0 _other_file)
      list(GET _fields 1 _other_cidr)
      list(GET _fields 2 _other_first)
      list(GET _fields 3 _other_last)
      list(GET _fields 4 _other_kind)
      if(_kind STREQUAL "namespace" AND _other_kind STREQUAL "namespace"
         AND NOT _other_file STREQUAL file)
        continue()
      endif()
      if(NOT (_last LESS _other_first OR _first GREATER _other_last))
        if(_other_file STREQUAL file)
          message(FATAL_ERROR "${file} declares ${_cidr} and ${_other_cidr}, which overlap")
        endif()
        message(FATAL_ERROR
          "loopback blocks collide: ${file} declares ${_cidr}, ${_other_file} declares "
          "${_other_cidr}. Tests run side by side; give each a block of its own "
          "(tests/loopback_blocks.cmake).")
      endif()
    endforeach()
    list(APPEND _registered "${file}|${_cidr}|${_first}|${_last}|${_kind}")
  endforeach()
  set_property(GLOBAL PROPERTY NORVYN_LOOPBACK_BLOCKS "${_registered}")
endfunction()

# Fails when a file of `files` (absolute paths) names a loopback address
# outside the blocks it declared.
function(norvyn_check_loopback_uses)
  get_property(_registered GLOBAL PROPERTY NORVYN_LOOPBACK_BLOCKS)
  foreach(_path IN LISTS ARGN)
    file(RELATIVE_PATH _file ${PROJECT_SOURCE_DIR} ${_path})
    set(_own "")
    foreach(_entry IN LISTS _registered)
      string(REPLACE "|" ";" _fields "${_entry}")
      list(GET _fields 0 _owner)
      if(_owner STREQUAL _file)
        list(SUBLIST _fields 2 2 _range)
        list(APPEND _own "${_range}")
      endif()
    endforeach()
    file(STRINGS ${_path} _lines REGEX "127\\.[0-9]")
    set(_uses "")
    foreach(_line IN LISTS _lines)
      # Whole addresses, and the prefixes code completes ("127.98.1." + n,
      # `127.150.${i}.1`): three octets stand for their /24, two for their /16.
      string(REGEX MATCHALL "127\\.[0-9]+\\.[0-9]+(\\.[0-9]+)?" _found "${_line}")
      string(REGEX MATCHALL "127\\.[0-9]+\\.[^0-9]" _two "${_line}")
      list(APPEND _uses ${_found} ${_two})
    endforeach()
    list(REMOVE_DUPLICATES _uses)
    foreach(_use IN LISTS _uses)
      string(REGEX REPLACE "[^0-9]+$" "" _use "${_use}")
      string(REPLACE "." ";" _octets "${_use}")
      list(LENGTH _octets _count)
      set(_valid TRUE)
      foreach(_octet IN LISTS _octets)
        if(_octet GREATER 255)
          set(_valid FALSE)  # not an address: a test of what the page refuses
        endif()
      endforeach()
      if(NOT _valid)
        continue()
      endif()
      list(APPEND _octets 0 0)
      list(GET _octets 1 _b)
      list(GET _octets 2 _c)
      list(GET _octets 3 _d)
      if(_count EQUAL 2)
        set(_c 0)
        set(_d 0)
        set(_span 65536)
      elseif(_count EQUAL 3)
        set(_d 0)
        set(_span 256)
      else()
        set(_span 1)
      endif()
      math(EXPR _first "(127 << 24) | (${_b} << 16) | (${_c} << 8) | ${_d}")
      math(EXPR _last "${_first} + ${_span} - 1")
      math(EXPR _own_last "(127 << 24) | 255")
      if(_last LESS_EQUAL _own_last)
        continue()
      endif()
      set(_inside FALSE)
      set(_pairs ${_own})
      while(_pairs)
        list(POP_FRONT _pairs _block_first _block_last)
        if(_first GREATER_EQUAL _block_first AND _last LESS_EQUAL _block_last)
          set(_inside TRUE)
          break()
        endif()
      endwhile()
      if(NOT _inside)
        message(FATAL_ERROR
          "${_file} uses ${_use}, outside the loopback blocks it declared. Declare its "
          "blocks with norvyn_loopback_blocks() in tests/loopback_blocks.cmake, apart "
          "from every other test's (see tests/README.md).")
      endif()
    endforeach()
  endforeach()
endfunction()
