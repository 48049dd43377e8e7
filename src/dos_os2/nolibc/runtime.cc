// SPDX-License-Identifier: MIT
// The part of the C and C++ libraries that the DOS and OS/2 programs use:
// streams that write text with CR LF line ends, formatted output with %s and
// %d, the string functions, a small heap, and exit. It reaches the system
// only through the three calls of nolibc/runtime.h.
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "dos_os2/nolibc/runtime.h"

namespace {

struct Stream {
  int handle;
  char* buffer;
  int size;
  int used;
  bool error;
  bool flushAfterEachCall;  // standard error shows every message at once
  bool open;
};

char outBuffer[512];
char errorBuffer[128];
char pageBuffer[2048];

Stream outStream{1, outBuffer, sizeof outBuffer, 0, false, false, true};
Stream errorStream{2, errorBuffer, sizeof errorBuffer, 0, false, true, true};
Stream fileStream{-1, pageBuffer, sizeof pageBuffer, 0, false, false, false};

Stream* AsStream(std::FILE* file) { return reinterpret_cast<Stream*>(file); }

void Flush(Stream* stream) {
  if (stream->used == 0) return;
  if (!SystemWrite(stream->handle, stream->buffer, stream->used)) stream->error = true;
  stream->used = 0;
}

void PutByte(Stream* stream, char c) {
  if (stream->used == stream->size) Flush(stream);
  stream->buffer[stream->used++] = c;
}

// Text mode: every line feed goes out as CR LF.
void PutText(Stream* stream, const char* text, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] == '\n') PutByte(stream, '\r');
    PutByte(stream, text[i]);
  }
}

void EndCall(Stream* stream) {
  if (stream->flushAfterEachCall) Flush(stream);
}

void PutNumber(Stream* stream, int value) {
  char digits[12];
  int start = sizeof digits;
  // Negative values count down from zero, so the most negative one fits too.
  const bool negative = value < 0;
  do {
    const int digit = value % 10;
    digits[--start] = static_cast<char>('0' + (negative ? -digit : digit));
    value /= 10;
  } while (value != 0);
  if (negative) digits[--start] = '-';
  PutText(stream, digits + start, static_cast<std::size_t>(sizeof digits - start));
}

int Format(Stream* stream, const char* format, va_list arguments) {
  for (const char* c = format; *c != '\0'; ++c) {
    if (*c != '%') {
      PutText(stream, c, 1);
      continue;
    }
    ++c;
    if (*c == 's') {
      const char* text = va_arg(arguments, const char*);
      PutText(stream, text, std::strlen(text));
    } else if (*c == 'd') {
      PutNumber(stream, va_arg(arguments, int));
    } else if (*c == '%') {
      PutText(stream, c, 1);
    } else {
      // Only %s, %d and %% are used; anything else is a mistake to be seen.
      PutText(stream, "%?", 2);
      if (*c == '\0') break;
    }
  }
  EndCall(stream);
  return stream->error ? -1 : 0;
}

// The heap: blocks with a size word in front (the low bit marks a block in
// use), first fit, free neighbours merged as the search passes them.
extern "C" char __heap_start[];
extern "C" char __heap_end[];
constexpr std::size_t kHeader = sizeof(std::size_t);
bool heapReady = false;

std::size_t& SizeWord(char* block) { return *reinterpret_cast<std::size_t*>(block); }

void* Allocate(std::size_t size) {
  char* const end = __heap_end - kHeader;
  if (!heapReady) {
    SizeWord(__heap_start) = static_cast<std::size_t>(end - __heap_start);
    SizeWord(end) = 1;  // the end marker: a block in use of no size
    heapReady = true;
  }
  if (size > static_cast<std::size_t>(end - __heap_start)) return nullptr;
  const std::size_t wanted = (size + kHeader + 3) & ~std::size_t{3};
  for (char* block = __heap_start; block < end; block += SizeWord(block) & ~std::size_t{1}) {
    if ((SizeWord(block) & 1) != 0) continue;
    while ((SizeWord(block + SizeWord(block)) & 1) == 0) SizeWord(block) += SizeWord(block + SizeWord(block));
    if (SizeWord(block) < wanted) continue;
    if (SizeWord(block) >= wanted + 2 * kHeader) {
      SizeWord(block + wanted) = SizeWord(block) - wanted;
      SizeWord(block) = wanted;
    }
    SizeWord(block) |= 1;
    return block + kHeader;
  }
  return nullptr;
}

void Release(void* pointer) {
  if (pointer != nullptr) SizeWord(static_cast<char*>(pointer) - kHeader) &= ~std::size_t{1};
}

}  // namespace

extern "C" {

std::FILE* stdout = reinterpret_cast<std::FILE*>(&outStream);
std::FILE* stderr = reinterpret_cast<std::FILE*>(&errorStream);

int fputs(const char* text, std::FILE* file) {
  Stream* stream = AsStream(file);
  PutText(stream, text, std::strlen(text));
  EndCall(stream);
  return stream->error ? EOF : 0;
}

int fputc(int c, std::FILE* file) {
  Stream* stream = AsStream(file);
  PutByte(stream, static_cast<char>(c));
  EndCall(stream);
  return stream->error ? EOF : static_cast<unsigned char>(c);
}

std::size_t fwrite(const void* data, std::size_t size, std::size_t count, std::FILE* file) {
  Stream* stream = AsStream(file);
  PutText(stream, static_cast<const char*>(data), size * count);
  EndCall(stream);
  return stream->error ? 0 : count;
}

int fprintf(std::FILE* file, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int result = Format(AsStream(file), format, arguments);
  va_end(arguments);
  return result;
}

int vfprintf(std::FILE* file, const char* format, va_list arguments) {
  return Format(AsStream(file), format, arguments);
}

int printf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int result = Format(&outStream, format, arguments);
  va_end(arguments);
  return result;
}

int fflush(std::FILE* file) {
  Stream* stream = AsStream(file);
  Flush(stream);
  return stream->error ? EOF : 0;
}

int ferror(std::FILE* file) { return AsStream(file)->error ? 1 : 0; }

int puts(const char* text) {
  PutText(&outStream, text, std::strlen(text));
  PutText(&outStream, "\n", 1);
  return outStream.error ? EOF : 0;
}

void exit(int status) noexcept {
  Flush(&outStream);
  Flush(&errorStream);
  if (fileStream.open) CloseStream(reinterpret_cast<std::FILE*>(&fileStream));
  SystemExit(status);
}

std::size_t strlen(const char* text) noexcept {
  std::size_t length = 0;
  while (text[length] != '\0') ++length;
  return length;
}

char* strcpy(char* to, const char* from) noexcept {
  std::memcpy(to, from, std::strlen(from) + 1);
  return to;
}

char* strcat(char* to, const char* from) noexcept {
  std::strcpy(to + std::strlen(to), from);
  return to;
}

int strcmp(const char* a, const char* b) noexcept {
  const auto* x = reinterpret_cast<const unsigned char*>(a);
  const auto* y = reinterpret_cast<const unsigned char*>(b);
  while (*x != 0 && *x == *y) {
    ++x;
    ++y;
  }
  return *x - *y;
}

int memcmp(const void* a, const void* b, std::size_t count) noexcept {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  for (std::size_t i = 0; i < count; ++i) {
    if (x[i] != y[i]) return x[i] - y[i];
  }
  return 0;
}

// C++ declares memchr and strchr as two overloads each of its own, so the C
// symbols are defined under other names.
void* Memchr(const void* data, int value, std::size_t count) noexcept __asm__("memchr");
void* Memchr(const void* data, int value, std::size_t count) noexcept {
  auto* bytes = static_cast<unsigned char*>(const_cast<void*>(data));
  for (std::size_t i = 0; i < count; ++i) {
    if (bytes[i] == static_cast<unsigned char>(value)) return bytes + i;
  }
  return nullptr;
}

char* Strchr(const char* text, int value) noexcept __asm__("strchr");
char* Strchr(const char* text, int value) noexcept {
  for (;; ++text) {
    if (*text == static_cast<char>(value)) return const_cast<char*>(text);
    if (*text == '\0') return nullptr;
  }
}

std::size_t strcspn(const char* text, const char* reject) noexcept {
  std::size_t i = 0;
  for (; text[i] != '\0'; ++i) {
    for (const char* r = reject; *r != '\0'; ++r) {
      if (text[i] == *r) return i;
    }
  }
  return i;
}

// The compiler turns loops into calls of these three, so none may be written
// as such a loop: rep movs and rep stos do the work.
void* memcpy(void* to, const void* from, std::size_t count) noexcept {
  void* d = to;
  asm volatile("rep movsb" : "+D"(d), "+S"(from), "+c"(count) : : "memory");
  return to;
}

void* memmove(void* to, const void* from, std::size_t count) noexcept {
  if (to <= from || static_cast<const char*>(from) + count <= static_cast<char*>(to)) return memcpy(to, from, count);
  // Overlapping with the source below: copy from the top down.
  void* d = static_cast<char*>(to) + count - 1;
  const void* s = static_cast<const char*>(from) + count - 1;
  asm volatile("std\n\trep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(count) : : "memory");
  return to;
}

void* memset(void* to, int value, std::size_t count) noexcept {
  void* d = to;
  asm volatile("rep stosb" : "+D"(d), "+c"(count) : "a"(value) : "memory");
  return to;
}

}  // extern "C"

std::FILE* OpenStream(int handle) {
  if (fileStream.open) return nullptr;
  fileStream = {handle, pageBuffer, sizeof pageBuffer, 0, false, false, true};
  return reinterpret_cast<std::FILE*>(&fileStream);
}

bool CloseStream(std::FILE* file) {
  Stream* stream = AsStream(file);
  Flush(stream);
  stream->open = false;
  const bool closed = SystemClose(stream->handle);
  return closed && !stream->error;
}

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* pointer) noexcept { Release(pointer); }
void operator delete[](void* pointer) noexcept { Release(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { Release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { Release(pointer); }
