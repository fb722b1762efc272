# The fuzz build's compiler flags, set before the modules are added: every
# norvyn_* library of this build tree carries the fuzzer's coverage and the
# address and undefined-behaviour checks, so that the fuzz targets link the
# module libraries as the programs do (fuzz/CMakeLists.txt). Included from the
# top CMakeLists.txt with NORVYN_FUZZ only; such a tree builds nothing but
# the fuzz targets.

if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
  message(FATAL_ERROR "NORVYN_FUZZ needs clang 16 or later (CC=clang-16 CXX=clang++-16)")
endif()

add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                    -fno-omit-frame-pointer -g -O1)
add_link_options(-fsanitize=address,undefined)

# libstdc++ 12 offers std::expected only when the compiler announces C++20
# concepts in full; clang before 19 implements what <expected> needs but
# still announces the older value.
if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-builtin-macro-redefined>
                      $<$<COMPILE_LANGUAGE:CXX>:-U__cpp_concepts>
                      $<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L>)
endif()
