# SPDX-License-Identifier: MIT
# Toolchain of the os2 build: the DOS toolchain (cmake/dos-i386.cmake), whose
# clang also makes the 32-bit OS/2 half with flags of its own (cmake/os2.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/dos-i386.cmake)
set(ZARVEN_OS2 ON CACHE BOOL "Build the programs for OS/2 and DOS" FORCE)
