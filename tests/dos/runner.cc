// SPDX-License-Identifier: MIT
// RUN.EXE, the runner of the DOS tests: the dosbox shell can redirect neither
// standard error nor anything with certainty, so this points handles 1 and 2
// at files, runs a program, and writes its exit status to a third file.
//   RUN BASE PROGRAM [ARGUMENTS]
// writes BASE.OUT, BASE.ERR and BASE.RC (the status in decimal, or "EXEC n"
// when the program could not be started, "ENDED n" when it did not exit,
// "CTRL-C" when its Ctrl-C handler (int 23h) passed Ctrl-C on to the one
// before it, which this runner sets: it ends the program there).
// The arguments reach the program exactly as typed. RUN -BASE ... runs the
// program with its standard output (handle 1) closed.
#include <cstdint>
#include <cstring>

#include "dos/dos.h"

namespace {

struct ExecBlock {
  std::uint16_t environment;  // 0: a copy of ours
  std::uint16_t tailOffset;
  std::uint16_t tailSegment;
  std::uint16_t fcb1Offset;
  std::uint16_t fcb1Segment;
  std::uint16_t fcb2Offset;
  std::uint16_t fcb2Segment;
} __attribute__((packed));

char tail[128];
unsigned char childTail[130];
unsigned char blankFcb[37];
ExecBlock block;

bool Call(std::uint32_t ax, std::uint32_t bx, std::uint32_t cx, const void* dx, std::uint32_t* result) {
  DosRegisters r{ax, bx, cx, Offset(dx), 0, 0};
  const bool done = CallDos(r);
  if (result != nullptr) *result = r.ax;
  return done;
}

std::uint32_t Create(const char* base, const char* extension) {
  static char name[80];
  std::strcpy(name, base);
  std::strcat(name, extension);
  std::uint32_t handle = 0;
  return Call(0x3C00, 0, 0, name, &handle) ? handle : 0xFFFF;
}

void WriteText(const char* base, const char* extension, const char* text) {
  const std::uint32_t handle = Create(base, extension);
  if (handle == 0xFFFF) return;
  Call(0x4000, handle, static_cast<std::uint32_t>(std::strlen(text)), text, nullptr);
  Call(0x3E00, handle, 0, nullptr, nullptr);
}

char* Decimal(std::uint32_t value, char* end) {
  *end = '\0';
  do {
    *--end = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return end;
}

// EXEC (4B00h). DOS 2 kept no register across it; later versions keep SS:SP,
// so the rest is saved on the stack.
bool Exec(const char* program, std::uint32_t* error) {
  bool carry;
  std::uint32_t ax = 0x4B00;
  asm volatile(
      "pushl %%ebp\n\tpushw %%ds\n\tpushw %%es\n\t"
      "int $0x21\n\t"
      "popw %%es\n\tpopw %%ds\n\tpopl %%ebp"
      : "=@ccc"(carry), "+a"(ax)
      : "d"(Offset(program)), "b"(Offset(&block))
      : "ecx", "esi", "edi", "memory");
  *error = ax & 0xFFFF;
  return !carry;
}

extern "C" {
void EndOnBreak();
extern unsigned char breakSeen;
}

// The program's int 23h handler passes Ctrl-C on to this one (the handler it
// found when it started), which notes it in the code segment, since nothing
// else is known here, and ends the program as DOS would.
asm(R"(
  .text
  .globl EndOnBreak, breakSeen
breakSeen:
  .byte 0
EndOnBreak:
  movb $1, %cs:breakSeen
  movw $0x4C00, %ax
  int $0x21
)");

std::uint16_t CodeSegment() {
  std::uint16_t segment;
  asm("movw %%cs, %0" : "=r"(segment));
  return segment;
}

}  // namespace

int main(int, char**) {
  ReadCommandTail(tail);
  char* cursor = tail;
  while (*cursor == ' ') ++cursor;
  const bool closeOut = *cursor == '-';
  if (closeOut) ++cursor;
  char* const base = cursor;
  while (*cursor != ' ' && *cursor != '\0') ++cursor;
  if (*cursor != '\0') *cursor++ = '\0';
  while (*cursor == ' ') ++cursor;
  char* const program = cursor;
  while (*cursor != ' ' && *cursor != '\0') ++cursor;
  // The program's tail is the rest, its leading blank included, as DOS gives it.
  const char* rest = cursor;
  const std::size_t restLength = std::strlen(rest);
  std::memcpy(childTail + 1, rest, restLength);
  childTail[0] = static_cast<unsigned char>(restLength);
  childTail[1 + restLength] = '\r';
  *cursor = '\0';
  if (*base == '\0' || *program == '\0') return 2;

  const std::uint16_t data = DataSegment();
  blankFcb[1] = ' ';
  block = {0, static_cast<std::uint16_t>(Offset(childTail)), data, static_cast<std::uint16_t>(Offset(blankFcb)),
           data, static_cast<std::uint16_t>(Offset(blankFcb)), data};

  const std::uint32_t out = Create(base, ".OUT");
  const std::uint32_t err = Create(base, ".ERR");
  std::uint32_t savedOut = 0;
  std::uint32_t savedErr = 0;
  if (out == 0xFFFF || err == 0xFFFF || !Call(0x4500, 1, 0, nullptr, &savedOut) ||
      !Call(0x4500, 2, 0, nullptr, &savedErr) || !Call(0x4600, out, 1, nullptr, nullptr) ||
      !Call(0x4600, err, 2, nullptr, nullptr)) {
    return 3;
  }
  Call(0x3E00, out, 0, nullptr, nullptr);
  Call(0x3E00, err, 0, nullptr, nullptr);
  if (closeOut) Call(0x3E00, 1, 0, nullptr, nullptr);

  asm volatile("pushw %%ds\n\tpushw %%cs\n\tpopw %%ds\n\tint $0x21\n\tpopw %%ds"
               :
               : "a"(0x2523), "d"(Offset(reinterpret_cast<const void*>(&EndOnBreak)))
               : "memory");
  std::uint32_t error = 0;
  const bool started = Exec(program, &error);

  Call(0x4600, savedOut, 1, nullptr, nullptr);
  Call(0x4600, savedErr, 2, nullptr, nullptr);
  Call(0x3E00, savedOut, 0, nullptr, nullptr);
  Call(0x3E00, savedErr, 0, nullptr, nullptr);

  char text[24];
  if (!started) {
    char* number = Decimal(error, text + sizeof text - 1);
    std::memcpy(number - 5, "EXEC ", 5);
    WriteText(base, ".RC", number - 5);
    return 0;
  }
  if (PeekFar(CodeSegment(), static_cast<std::uint16_t>(Offset(&breakSeen))) != 0) {
    WriteText(base, ".RC", "CTRL-C");
    return 0;
  }
  std::uint32_t status = 0;
  Call(0x4D00, 0, 0, nullptr, &status);
  char* number = Decimal(status & 0xFF, text + sizeof text - 1);
  if ((status >> 8) != 0) {
    // Ended by Ctrl-C, a critical error or as resident: not a normal exit.
    number = Decimal(status >> 8, text + sizeof text - 1);
    std::memcpy(number - 6, "ENDED ", 6);
    number -= 6;
  }
  WriteText(base, ".RC", number);
  return 0;
}
