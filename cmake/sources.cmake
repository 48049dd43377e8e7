# SPDX-License-Identifier: MIT
# The product's sources, listed once for every build (CMakeLists.txt for Linux
# and Windows, cmake/dos.cmake, cmake/os2.cmake): a file added here reaches
# every system at once, instead of breaking the DOS and OS/2 builds later.
# Each build adds only its own file of the system seam.

# What every system builds: the marker walk, the page writers and probes, the
# readers of the forms sized on request, the rules of each path style, and the
# argument list of systems that hand over one command-line string.
set(ZARVEN_PORTABLE_SOURCES
  ${PROJECT_SOURCE_DIR}/src/jpeg.cc
  ${PROJECT_SOURCE_DIR}/src/zarven.cc
  ${PROJECT_SOURCE_DIR}/src/readers/exif.cc
  ${PROJECT_SOURCE_DIR}/src/readers/gif.cc
  ${PROJECT_SOURCE_DIR}/src/readers/png.cc
  ${PROJECT_SOURCE_DIR}/src/readers/webp.cc
  ${PROJECT_SOURCE_DIR}/src/readers/avif.cc
  ${PROJECT_SOURCE_DIR}/src/readers/bmp.cc
  ${PROJECT_SOURCE_DIR}/src/path_style.cc
  ${PROJECT_SOURCE_DIR}/src/startup_args.cc)
# The turn calls over the plain file calls, for the systems without a look-ahead
# (Windows, DOS, OS/2).
set(ZARVEN_TURNS_BY_NAME_SOURCE ${PROJECT_SOURCE_DIR}/src/turns_by_name/turns_by_name.cc)
# The gallery (--gallery): the page's second form, the thumbnails made with
# the decoding libraries, and the services they ask of the system; where the
# libraries are not built in (and on DOS and OS/2) the option is refused.
set(ZARVEN_GALLERY_PAGE_SOURCE ${PROJECT_SOURCE_DIR}/src/gallery/gallery_page.cc)
set(ZARVEN_GALLERY_SOURCES
  ${PROJECT_SOURCE_DIR}/src/gallery/gallery.cc
  ${PROJECT_SOURCE_DIR}/src/gallery/thumbnail.cc
  ${PROJECT_SOURCE_DIR}/src/posix/gallery_posix.cc)
set(ZARVEN_GALLERY_NONE_SOURCE ${PROJECT_SOURCE_DIR}/src/gallery/gallery_none.cc)
# The two programs.
set(ZARVEN_MAIN_SOURCE ${PROJECT_SOURCE_DIR}/src/zarven_main.cc)
set(ZARVEN_JPEGINFO_MAIN_SOURCE ${PROJECT_SOURCE_DIR}/src/jpeginfo_main.cc)
