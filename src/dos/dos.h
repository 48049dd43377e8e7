// SPDX-License-Identifier: MIT
// The DOS calls of the DOS build: int 21h with the registers in a struct, and
// bytes read from other segments (the program segment prefix, the
// environment), which no pointer of this small model can reach.
#pragma once

#include <cstdint>

struct DosRegisters {
  std::uint32_t ax;
  std::uint32_t bx;
  std::uint32_t cx;
  std::uint32_t dx;
  std::uint32_t si;
  std::uint32_t di;
};

// Calls int 21h with DS = ES = the data segment; false when DOS sets the
// carry flag. DOS answers in the low 16 bits of each register.
inline bool CallDos(DosRegisters& r) {
  bool carry;
  asm volatile("int $0x21"
               : "=@ccc"(carry), "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si), "+D"(r.di)
               :
               : "memory");
  r.ax &= 0xFFFF;
  r.bx &= 0xFFFF;
  r.cx &= 0xFFFF;
  r.dx &= 0xFFFF;
  return !carry;
}

// A pointer of this model as the 16-bit offset that DOS takes in DX.
inline std::uint32_t Offset(const void* pointer) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer)) & 0xFFFF;
}

// The byte at segment:offset.
inline unsigned char PeekFar(std::uint16_t segment, std::uint16_t offset) {
  unsigned char value;
  asm volatile("movw %1, %%fs\n\tmovb %%fs:(%2), %0" : "=q"(value) : "r"(segment), "b"(offset) : "memory");
  return value;
}

inline std::uint16_t DataSegment() {
  std::uint16_t segment;
  asm("movw %%ds, %0" : "=r"(segment));
  return segment;
}

// The segment of the program segment prefix (int 21h 62h).
inline std::uint16_t PspSegment() {
  DosRegisters r{0x6200, 0, 0, 0, 0, 0};
  CallDos(r);
  return static_cast<std::uint16_t>(r.bx);
}

// Copies the command tail from the prefix (a length byte at 80h, then at most
// 127 bytes) into out, which holds 128 bytes; returns its length.
inline int ReadCommandTail(char* out) {
  const std::uint16_t psp = PspSegment();
  int length = PeekFar(psp, 0x80);
  if (length > 127) length = 127;
  int i = 0;
  for (; i < length; ++i) {
    const char c = static_cast<char>(PeekFar(psp, static_cast<std::uint16_t>(0x81 + i)));
    if (c == '\r') break;
    out[i] = c;
  }
  out[i] = '\0';
  return i;
}
