# SPDX-License-Identifier: MIT
# Cross build for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu, against
# the arm64 libraries of Debian's multiarch (liburing-dev:arm64,
# libgtest-dev:arm64, after dpkg --add-architecture arm64). Tests run the built
# programs under qemu-aarch64, which finds the arm64 loader and libraries where
# multiarch puts them. The static qemu (qemu-user-static), as no host loader
# starts it: a fault injector in LD_PRELOAD, an arm64 library, reaches the
# program alone.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

find_program(ZARVEN_QEMU_AARCH64 qemu-aarch64-static)
if(ZARVEN_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${ZARVEN_QEMU_AARCH64}")
endif()
