// SPDX-License-Identifier: MIT
// elf2lx --stub DOS.EXE --name MODULE PROGRAM.ELF OUT.EXE: the OS/2 program
// of PROGRAM.ELF behind the DOS program DOS.EXE, as one .EXE (see elf2lx.h).
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "elf2lx.h"

namespace {

// Prints the reason to stderr and returns 1, the exit status main gives for every failure.
int Stop(const std::string& why) {
  std::fprintf(stderr, "elf2lx: %s\n", why.c_str());
  return 1;
}

// An empty file reads as zero bytes; false only when the file cannot be opened or the stream hits
// a hard error.
bool ReadFile(const std::string& name, ByteVector* bytes) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  const char* usage = "usage: elf2lx --stub DOS.EXE --name MODULE PROGRAM.ELF OUT.EXE";
  // The arguments are positional: the flags are checked only at positions 1 and 3, so they cannot
  // be reordered.
  if (argc != 7 || std::string(argv[1]) != "--stub" || std::string(argv[3]) != "--name") return Stop(usage);
  const std::string stubName = argv[2];
  const std::string moduleName = argv[4];
  const std::string elfName = argv[5];
  const std::string outName = argv[6];

  ByteVector stub;
  ByteVector elf;
  if (!ReadFile(stubName, &stub)) return Stop("cannot read " + stubName);
  if (!ReadFile(elfName, &elf)) return Stop("cannot read " + elfName);
  LxProgram program;
  std::string error;
  if (!ReadElfProgram(elf, &program, &error)) return Stop(elfName + ": " + error);
  ByteVector file;
  if (!WriteLxExecutable(stub, program, moduleName, &file, &error)) return Stop(outName + ": " + error);
  // The output is opened only after both conversions succeed, so a bad input leaves any existing
  // OUT.EXE untouched.
  std::ofstream out(outName, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  out.close();
  // Checking after close also catches failed flushes; the partly written file is then deleted.
  if (!out) {
    std::remove(outName.c_str());
    return Stop("cannot write " + outName);
  }

  // What went in, for the build log.
  int internal = 0;
  std::string imports;
  for (const LxFixup& fixup : program.fixups) {
    if (fixup.kind == kInternalOffset32) {
      ++internal;
      continue;
    }
    // Modules count from 1, hence the -1; for imports the offset is the ordinal, giving names like
    // DOSCALLS.282.
    const std::string name = program.modules[fixup.target - 1] + "." + std::to_string(fixup.offset);
    // Padding with spaces matches whole names only, so DOSCALLS.28 never matches inside
    // DOSCALLS.282; each import is listed once, in order of first use.
    if ((" " + imports + " ").find(" " + name + " ") == std::string::npos) imports += (imports.empty() ? "" : " ") + name;
  }
  std::printf("elf2lx: %s: %zu objects, %d internal and %zu import fixups, imports %s; %zu bytes\n", outName.c_str(),
              program.objects.size(), internal, program.fixups.size() - static_cast<std::size_t>(internal),
              imports.c_str(), file.size());
  return 0;
}
