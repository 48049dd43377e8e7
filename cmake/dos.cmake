# SPDX-License-Identifier: MIT
# The DOS programs ZARVEN.EXE and JPGINFO.EXE, from the same sources as every
# other build (cmake/sources.cmake) plus the DOS file of the system seam and our own small runtime
# in place of the C library; and RUN.EXE, the runner of the DOS tests.
set(ZARVEN_DOS_LINKER_SCRIPT ${PROJECT_SOURCE_DIR}/src/dos/dos.ld)
# The os2 build puts the DOS programs in a folder of their own (cmake/os2.cmake).
if(NOT ZARVEN_DOS_OUTPUT_DIR)
  set(ZARVEN_DOS_OUTPUT_DIR ${PROJECT_BINARY_DIR})
endif()
file(MAKE_DIRECTORY ${ZARVEN_DOS_OUTPUT_DIR})

add_library(dosruntime OBJECT src/dos/start.cc src/dos/calls.cc src/dos_os2/nolibc/runtime.cc)
target_include_directories(dosruntime PUBLIC src)

# zarvenlib and zarvenlib-break differ only in system_dos.cc, so the sources
# around it are compiled once. Each archive holds the objects in the order of
# one source list, as that order decides how the linker lays out the programs.
add_library(zarvenlib-portable OBJECT ${ZARVEN_PORTABLE_SOURCES})
target_include_directories(zarvenlib-portable PRIVATE src ${PROJECT_BINARY_DIR}/generated)
add_library(zarvenlib-dos-os2 OBJECT src/dos_os2/system_dos_os2.cc ${ZARVEN_TURNS_BY_NAME_SOURCE} ${ZARVEN_GALLERY_NONE_SOURCE})
target_include_directories(zarvenlib-dos-os2 PRIVATE src ${PROJECT_BINARY_DIR}/generated)
# NAME gets its own system_dos.cc, compiled with the definitions that follow.
function(zarven_dos_library name)
  add_library(${name}-system OBJECT src/dos/system_dos.cc)
  target_include_directories(${name}-system PRIVATE src ${PROJECT_BINARY_DIR}/generated)
  target_compile_definitions(${name}-system PRIVATE ${ARGN})
  add_library(${name} STATIC
    $<TARGET_OBJECTS:zarvenlib-portable> $<TARGET_OBJECTS:${name}-system> $<TARGET_OBJECTS:zarvenlib-dos-os2>)
  target_include_directories(${name} PUBLIC src ${PROJECT_BINARY_DIR}/generated)
endfunction()
zarven_dos_library(zarvenlib)

# TARGET becomes NAME.EXE in the build directory: linked as an ELF file with
# the MZ header written by the linker script, then cut to its loadable bytes.
function(zarven_dos_program target name)
  add_executable(${target} ${ARGN} $<TARGET_OBJECTS:dosruntime>)
  target_include_directories(${target} PRIVATE src)
  set_target_properties(${target} PROPERTIES SUFFIX .elf LINK_DEPENDS ${ZARVEN_DOS_LINKER_SCRIPT})
  target_link_options(${target} PRIVATE -Wl,-T,${ZARVEN_DOS_LINKER_SCRIPT})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND bash ${PROJECT_SOURCE_DIR}/cmake/dos-exe.sh $<TARGET_FILE:${target}> ${ZARVEN_DOS_OUTPUT_DIR}/${name}
    VERBATIM)
endfunction()

zarven_dos_program(zarven ZARVEN.EXE ${ZARVEN_MAIN_SOURCE})
target_link_libraries(zarven PRIVATE zarvenlib)
zarven_dos_program(zarven-jpeginfo JPGINFO.EXE ${ZARVEN_JPEGINFO_MAIN_SOURCE})
target_link_libraries(zarven-jpeginfo PRIVATE zarvenlib)
zarven_dos_program(dos-runner RUN.EXE tests/dos/runner.cc)

# BREAK.EXE, a test build of ZARVEN.EXE that raises Ctrl-C (int 23h) itself
# once its page is written, for the test of its handler: no key can be sent
# to dosbox.
if(NOT ZARVEN_OS2)
  zarven_dos_library(zarvenlib-break ZARVEN_DOS_RAISE_BREAK)
  zarven_dos_program(zarven-break BREAK.EXE ${ZARVEN_MAIN_SOURCE})
  target_link_libraries(zarven-break PRIVATE zarvenlib-break)
endif()
