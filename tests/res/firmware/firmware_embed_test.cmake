# Checks the firmware slot's configure-time checks in script mode:
#   cmake -DEMBED_MODULE=<FirmwareEmbed.cmake> -DWORK_DIR=<dir> -P firmware_embed_test.cmake
# Each case runs the embedding in a child cmake, exactly as a configure would call it.
if(DEFINED CHILD_IMAGE)
  include("${EMBED_MODULE}")
  zepo_write_firmware_source("${CHILD_IMAGE}" "${CHILD_OUTPUT}")
  return()
endif()

file(MAKE_DIRECTORY "${WORK_DIR}")
set(failures 0)

function(run_embedding image output result_var output_var)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DEMBED_MODULE=${EMBED_MODULE} -DCHILD_IMAGE=${image}
            -DCHILD_OUTPUT=${output} -P ${CMAKE_CURRENT_LIST_FILE}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${result_var} "${result}" PARENT_SCOPE)
  set(${output_var} "${out}${err}" PARENT_SCOPE)
endfunction()

macro(fail text)
  message(SEND_ERROR "${text}")
  math(EXPR failures "${failures} + 1")
endmacro()

# Wrong sizes: the embedding fails, names both sizes, and writes no source.
foreach(size 0 1 12695 12697 25419)
  set(image "${WORK_DIR}/image_${size}.bin")
  string(REPEAT "a" ${size} content)
  file(WRITE "${image}" "${content}")
  set(output "${WORK_DIR}/image_${size}.cpp")
  file(REMOVE "${output}")
  run_embedding("${image}" "${output}" result text)
  if(result EQUAL 0)
    fail("size ${size}: embedding succeeded")
  endif()
  string(REPLACE "\n" " " text "${text}")
  string(REGEX REPLACE " +" " " text "${text}")
  if(NOT text MATCHES "is ${size} bytes; a firmware image must be exactly 12696 bytes")
    fail("size ${size}: message does not name both sizes: ${text}")
  endif()
  if(EXISTS "${output}")
    fail("size ${size}: a source was written")
  endif()
endforeach()

# A missing file fails too.
run_embedding("${WORK_DIR}/no_such_image.bin" "${WORK_DIR}/missing.cpp" result text)
if(result EQUAL 0 OR NOT text MATCHES "no such file")
  fail("missing file: result ${result}: ${text}")
endif()

# The right size embeds every byte.
string(REPEAT "Z" 12696 content)
file(WRITE "${WORK_DIR}/image_ok.bin" "${content}")
run_embedding("${WORK_DIR}/image_ok.bin" "${WORK_DIR}/image_ok.cpp" result text)
if(NOT result EQUAL 0)
  fail("size 12696: embedding failed: ${text}")
else()
  file(READ "${WORK_DIR}/image_ok.cpp" source)
  string(REGEX MATCHALL "0x5a," bytes "${source}")
  list(LENGTH bytes byte_count)
  if(NOT byte_count EQUAL 12696)
    fail("size 12696: source holds ${byte_count} bytes")
  endif()
endif()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} firmware embedding check(s) failed")
endif()
message(STATUS "firmware embedding checks passed")
