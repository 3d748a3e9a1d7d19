# Embeds a firmware image file into a C++ source at configure time, with CMake alone.
# Usable from a project (include + call) and from script mode (cmake -P), so the checks can be
# exercised without configuring the whole project.

set(ZEPO_FIRMWARE_IMAGE_SIZE 12696)

# Fails with a message naming both sizes unless `image_path` is a file of exactly
# ZEPO_FIRMWARE_IMAGE_SIZE bytes.
function(zepo_check_firmware_image image_path)
  if(NOT EXISTS "${image_path}" OR IS_DIRECTORY "${image_path}")
    message(FATAL_ERROR "ZEPO_FIRMWARE_IMAGE: no such file: ${image_path}")
  endif()
  file(SIZE "${image_path}" actual_size)
  if(NOT actual_size EQUAL ZEPO_FIRMWARE_IMAGE_SIZE)
    message(FATAL_ERROR
      "ZEPO_FIRMWARE_IMAGE: ${image_path} is ${actual_size} bytes; "
      "a firmware image must be exactly ${ZEPO_FIRMWARE_IMAGE_SIZE} bytes.")
  endif()
endfunction()

# Writes `output_source`, defining zepo::res::BuiltInFirmwareImage(). With an empty `image_path`
# the image is empty: the program then knows it carries none. The file is rewritten only when
# its content changes, so an unchanged image does not trigger a rebuild.
function(zepo_write_firmware_source image_path output_source)
  if(image_path STREQUAL "")
    set(definition "std::span<const std::uint8_t> BuiltInFirmwareImage() { return {}; }")
    set(origin "no image configured")
  else()
    zepo_check_firmware_image("${image_path}")
    file(READ "${image_path}" image_hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " image_bytes "${image_hex}")
    # Sixteen bytes a line (CMake's regular expressions have no {n} repetition).
    string(REPEAT "0x[0-9a-f][0-9a-f], " 16 line_pattern)
    string(REGEX REPLACE "(${line_pattern})" "\\1\n    " image_bytes "${image_bytes}")
    string(REPLACE " \n" "\n" image_bytes "${image_bytes}")
    string(STRIP "${image_bytes}" image_bytes)
    set(definition "namespace {\nconstexpr std::uint8_t kImage[${ZEPO_FIRMWARE_IMAGE_SIZE}] = {\n    ")
    string(APPEND definition "${image_bytes}\n};\n}  // namespace\n\n")
    string(APPEND definition "std::span<const std::uint8_t> BuiltInFirmwareImage() { return kImage; }")
    set(origin "${image_path}")
  endif()
  set(content "// Generated at configure time from ZEPO_FIRMWARE_IMAGE (${origin}). Do not edit.\n")
  string(APPEND content "#include \"res/firmware/firmware_image.h\"\n\n")
  string(APPEND content "namespace zepo::res {\n\n${definition}\n\n}  // namespace zepo::res\n")
  file(CONFIGURE OUTPUT "${output_source}" CONTENT "${content}" @ONLY)
endfunction()
