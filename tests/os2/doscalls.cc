// SPDX-License-Identifier: MIT
// The DOSCALLS entries that lxload provides, by ordinal, over Linux calls
// (doscalls_*.cc, grouped by what they serve; doscalls_view.h says what they
// share), and the options that change their answers.
#include <cstdint>
#include <string>

#include "doscalls_view.h"
#include "lxload.h"

// The call options (lxload.h).
std::string rootDirectory = "/";
bool failEveryMove = false;
bool cannotMake = false;
char currentDrive = 'C';

namespace {

struct Provided {
  uint32_t ordinal;
  const char* name;
  uint32_t address;
};
const Provided kProvided[] = {
    {223, "DosQueryPathInfo", reinterpret_cast<uint32_t>(&DosQueryPathInfo)},
    {224, "DosQueryHType", reinterpret_cast<uint32_t>(&DosQueryHType)},
    {230, "DosGetDateTime", reinterpret_cast<uint32_t>(&DosGetDateTime)},
    {234, "DosExit", reinterpret_cast<uint32_t>(&DosExit)},
    {256, "DosSetFilePtr", reinterpret_cast<uint32_t>(&DosSetFilePtr)},
    {257, "DosClose", reinterpret_cast<uint32_t>(&DosClose)},
    {259, "DosDelete", reinterpret_cast<uint32_t>(&DosDelete)},
    {263, "DosFindClose", reinterpret_cast<uint32_t>(&DosFindClose)},
    {264, "DosFindFirst", reinterpret_cast<uint32_t>(&DosFindFirst)},
    {265, "DosFindNext", reinterpret_cast<uint32_t>(&DosFindNext)},
    {271, "DosMove", reinterpret_cast<uint32_t>(&DosMove)},
    {273, "DosOpen", reinterpret_cast<uint32_t>(&DosOpen)},
    {281, "DosRead", reinterpret_cast<uint32_t>(&DosRead)},
    {282, "DosWrite", reinterpret_cast<uint32_t>(&DosWrite)},
};

}  // namespace

uint32_t DoscallsEntry(uint32_t ordinal) {
  for (const Provided& entry : kProvided)
    if (entry.ordinal == ordinal) return entry.address;
  return 0;
}
