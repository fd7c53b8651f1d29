# 32-bit Windows build with Debian's mingw-w64 cross compiler
# (g++-mingw-w64-i686). The win32 thread model is preferred: its runtime
# needs no winpthread DLL, so the DLLs import only the C runtime and
# KERNEL32.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(EZ80_MINGW_PREFIX i686-w64-mingw32)

find_program(CMAKE_C_COMPILER NAMES ${EZ80_MINGW_PREFIX}-gcc-win32 ${EZ80_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${EZ80_MINGW_PREFIX}-g++-win32 ${EZ80_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${EZ80_MINGW_PREFIX}-windres)
find_program(CMAKE_OBJDUMP NAMES ${EZ80_MINGW_PREFIX}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${EZ80_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
