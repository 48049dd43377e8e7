# SPDX-License-Identifier: MIT
# The programs for OS/2 and DOS: ZARVEN.EXE and JPGINFO.EXE, each one file
# whose MZ part is the DOS program (cmake/dos.cmake, built into dos/) and whose
# e_lfanew points at the 32-bit OS/2 program from the same sources
# (cmake/sources.cmake), with src/os2/system_os2.cc and the shared runtime. tools/elf2lx joins the two; it is
# built for the host as a project of its own. See docs/os2.md.
include(ExternalProject)

set(ZARVEN_OS2_LINKER_SCRIPT ${PROJECT_SOURCE_DIR}/src/os2/os2.ld)
set(elf2lx_dir ${PROJECT_BINARY_DIR}/host-tools)
set(elf2lx ${elf2lx_dir}/elf2lx)
ExternalProject_Add(elf2lx-host
  SOURCE_DIR ${PROJECT_SOURCE_DIR}/tools
  BINARY_DIR ${elf2lx_dir}
  CMAKE_ARGS -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER} -DCMAKE_BUILD_TYPE=Release -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${elf2lx})

# Flat 32-bit code for a 486: the compiler's -m16 for DOS gives way to -m32,
# and the DOS build's rewriting of 486 instructions is not wanted here.
function(zarven_os2_code target)
  target_compile_options(${target} PRIVATE -m32 -march=i486)
  target_include_directories(${target} PRIVATE src ${PROJECT_BINARY_DIR}/generated)
  set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER "")
endfunction()

add_library(os2runtime OBJECT src/os2/start.cc src/os2/calls.cc src/dos_os2/nolibc/runtime.cc)
zarven_os2_code(os2runtime)
add_library(zarvenlib-os2 STATIC ${ZARVEN_PORTABLE_SOURCES} src/os2/system_os2.cc src/dos_os2/system_dos_os2.cc ${ZARVEN_TURNS_BY_NAME_SOURCE} ${ZARVEN_GALLERY_NONE_SOURCE})
zarven_os2_code(zarvenlib-os2)

# NAME.EXE in the build directory: the OS/2 program TARGET, linked with its
# imports left for elf2lx, behind the DOS program DOS_TARGET as its stub.
function(zarven_os2_program target name dos_target source)
  add_executable(${target} ${source} $<TARGET_OBJECTS:os2runtime>)
  zarven_os2_code(${target})
  target_link_libraries(${target} PRIVATE zarvenlib-os2)
  set_target_properties(${target} PROPERTIES SUFFIX .elf LINK_DEPENDS ${ZARVEN_OS2_LINKER_SCRIPT})
  target_link_options(${target} PRIVATE -m32 -Wl,-T,${ZARVEN_OS2_LINKER_SCRIPT} -Wl,--emit-relocs
    -Wl,--unresolved-symbols=ignore-all)
  string(REGEX REPLACE "\\.EXE$" "" module ${name})
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/${name}
    COMMAND bash ${PROJECT_SOURCE_DIR}/cmake/os2-486-only.sh $<TARGET_FILE:${target}>
    COMMAND ${elf2lx} --stub ${ZARVEN_DOS_OUTPUT_DIR}/${name} --name ${module} $<TARGET_FILE:${target}>
      ${PROJECT_BINARY_DIR}/${name}
    DEPENDS ${target} ${dos_target} elf2lx-host ${elf2lx} ${PROJECT_SOURCE_DIR}/cmake/os2-486-only.sh
    VERBATIM)
  add_custom_target(${target}-exe ALL DEPENDS ${PROJECT_BINARY_DIR}/${name})
endfunction()

zarven_os2_program(zarven-os2 ZARVEN.EXE zarven ${ZARVEN_MAIN_SOURCE})
zarven_os2_program(zarven-jpeginfo-os2 JPGINFO.EXE zarven-jpeginfo ${ZARVEN_JPEGINFO_MAIN_SOURCE})

# The zip for OS/2 and DOS (cpack --preset os2): one folder of 8.3 names, the
# two programs, and README and licence with CR LF line ends.
set(crlf_files)
foreach(pair "README.md;README.TXT" "LICENSE;LICENSE.TXT")
  list(GET pair 0 source)
  list(GET pair 1 copy)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/${copy}
    COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/${source} -DOUT=${PROJECT_BINARY_DIR}/${copy}
      -P ${PROJECT_SOURCE_DIR}/cmake/crlf.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/${source} ${PROJECT_SOURCE_DIR}/cmake/crlf.cmake
    VERBATIM)
  list(APPEND crlf_files ${PROJECT_BINARY_DIR}/${copy})
endforeach()
add_custom_target(crlf-texts ALL DEPENDS ${crlf_files})
install(PROGRAMS ${PROJECT_BINARY_DIR}/ZARVEN.EXE ${PROJECT_BINARY_DIR}/JPGINFO.EXE DESTINATION ZARVEN)
install(FILES ${crlf_files} DESTINATION ZARVEN)
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME zarven-${PROJECT_VERSION}-os2)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
include(CPack)
