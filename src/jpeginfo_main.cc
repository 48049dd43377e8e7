// Prints what the marker walk finds in a file and exits with its status.
#include <cstdio>

#include "jpeg.h"
#include "zarven.h"

#ifdef _WIN32
#include "windows_startup.h"
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
  UseStartupArguments(argc, argv);
#endif
  if (argc != 2) {
    std::printf("Usage: zarven-jpeginfo <file>\n");
    return 99;
  }
  std::FILE* file = OpenImageFile(argv[1]);
  if (file == nullptr) {
    std::fprintf(stderr, "Could not open %s!\n", argv[1]);
    return 4;
  }
  JpgInfo info{0, 0, 0, 0, 0};
  const int status = DetermineJPGInfo(file, info);
  std::fclose(file);
  InformJpgInfo(info);
  return status;
}
