# Project-wide compile options: warnings everywhere, -Werror and sanitizers on request.
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow)
if(ZEPO_WARNINGS_AS_ERRORS)
  add_compile_options(-Werror)
endif()
if(ZEPO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()
if(ZEPO_FUZZ)
  # Coverage for libFuzzer everywhere; only the fuzz targets link its main (-fsanitize=fuzzer).
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()
