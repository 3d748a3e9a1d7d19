# Cross build for 64-bit Windows with Debian's mingw-w64 compiler, posix-threads flavour (the
# win32 flavour has no std::thread). Everything is linked statically, so each .exe needs only
# the system's own DLLs. The test programs run under wine with a prefix of the build's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZEPO_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZEPO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZEPO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ZEPO_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ZEPO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# GoogleTest for the target, from the sources Debian's googletest package ships.
set(ZEPO_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources built for the target")

# The prefix lives in the build tree: made once by the build (scripts/wine-run), then kept.
get_filename_component(zepo_source_dir ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
set(ZEPO_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(CMAKE_CROSSCOMPILING_EMULATOR ${zepo_source_dir}/scripts/wine-run ${ZEPO_WINE_PREFIX})
