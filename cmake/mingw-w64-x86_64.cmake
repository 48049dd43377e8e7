# SPDX-License-Identifier: MIT
# Cross build of the Windows console programs with Debian's mingw-w64
# (g++-mingw-w64-x86-64). Tests run the built programs under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# The POSIX-threads flavour: GoogleTest, built here for the unit tests, needs
# std::mutex, which the win32-threads flavour lacks. Linked static, the
# programs still import nothing but KERNEL32.dll and msvcrt.dll.
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Linked static, so the programs need no DLL beyond the system's own.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(ZARVEN_WINE wine)
if(ZARVEN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${ZARVEN_WINE}")
endif()
