# Cross build for 64-bit Windows with MinGW-w64 (posix thread model, static run time).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(YAU_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${YAU_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${YAU_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${YAU_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${YAU_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No MinGW DLL has to travel with the programs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Every Windows program of the build runs under Wine, in the build's own prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
