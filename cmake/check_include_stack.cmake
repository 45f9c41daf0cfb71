cmake_minimum_required(VERSION 3.20)
# Fails when a file of src/ includes a header of a folder on a higher floor,
# or of another folder on its own floor above the base (cmake/floors.cmake).
# Run as: cmake -DKELVARA_SOURCE_DIR=<top> -P check_include_stack.cmake
include(${CMAKE_CURRENT_LIST_DIR}/floors.cmake)

file(GLOB_RECURSE files RELATIVE ${KELVARA_SOURCE_DIR}/src
     ${KELVARA_SOURCE_DIR}/src/*.h ${KELVARA_SOURCE_DIR}/src/*.cpp)
set(violations "")
foreach(file IN LISTS files)
  string(REGEX MATCH "^[^/]+" folder "${file}")
  kelvara_floor_of(${folder} floor)
  if(floor EQUAL -1)
    string(APPEND violations "  ${file}: folder ${folder} is on no floor\n")
    continue()
  endif()
  file(STRINGS ${KELVARA_SOURCE_DIR}/src/${file} includes REGEX "^#include \"[^/\"]+/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^#include \"([^/\"]+)/.*" "\\1" target "${line}")
    if(target STREQUAL folder OR target STREQUAL "testkit")
      continue()
    endif()
    kelvara_floor_of(${target} target_floor)
    if(target_floor EQUAL -1)
      continue()  # not a folder of src/
    endif()
    if(target_floor GREATER floor OR (target_floor EQUAL floor AND NOT floor EQUAL 0))
      string(APPEND violations "  ${file}: ${line}\n")
    endif()
  endforeach()
endforeach()
if(violations)
  message(FATAL_ERROR "Includes that point up the stack of src/ folders:\n${violations}")
endif()
