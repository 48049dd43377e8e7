# SPDX-License-Identifier: MIT
# Toolchain of the DOS build: clang for 16-bit real mode on a 386 (ILP32 code
# with operand and address size prefixes), no C library, linked by ld.lld with
# src/dos/dos.ld into a small-model MZ .EXE. See docs/dos.md.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(ZARVEN_DOS ON CACHE BOOL "Build the DOS programs" FORCE)
# Its tests run under dosbox (tests/dos), not through GoogleTest.
set(ZARVEN_BUILD_TESTS OFF CACHE BOOL "Build the tests" FORCE)

set(CMAKE_CXX_COMPILER clang++)
# Nothing can be linked before our own runtime exists.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# clang's default CPU for -m16 is i686, whose CMOV an emulated 386 does not
# execute. libstdc++'s headers are used for declarations only; they include
# glibc's, which live under the multiarch directory.
set(CMAKE_CXX_FLAGS_INIT "-m16 -march=i386 -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics \
-mno-sse -mno-mmx -fno-pic -fno-pie -fno-stack-protector -fno-asynchronous-unwind-tables \
-ffunction-sections -fdata-sections -idirafter /usr/include/x86_64-linux-gnu")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-nostdlib -static -fuse-ld=lld -Wl,--no-check-sections -Wl,--gc-sections")

# Every compile goes through assembly, where the one 486 instruction that
# clang still emits for -march=i386 (BSWAP) is rewritten.
set(CMAKE_CXX_COMPILER_LAUNCHER bash ${CMAKE_CURRENT_LIST_DIR}/dos-386-only.sh)
