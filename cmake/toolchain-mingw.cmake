# Cross build for Windows x86_64 with MinGW-w64 (posix thread model), everything static.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(NOT SMS_DEPS_PREFIX)
    set(SMS_DEPS_PREFIX "$ENV{SMS_DEPS_PREFIX}")
endif()
if(NOT SMS_DEPS_PREFIX)
    set(SMS_DEPS_PREFIX "$ENV{HOME}/.cache/sms-olvan/mingw-deps")
endif()
set(SMS_DEPS_PREFIX "${SMS_DEPS_PREFIX}" CACHE PATH "Prefix of the cross-built libraries")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# The shipped file carries no debug sections (they come with the static runtime and double its size).
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")

# Test executables run under Wine with a private prefix inside the build tree.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run;${CMAKE_BINARY_DIR}/wineprefix")
