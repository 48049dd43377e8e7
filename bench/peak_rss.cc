// SPDX-License-Identifier: MIT
// Runs a program and writes its peak resident set size in KiB to a file.
// The benchmark measures memory through this small process because a child
// forked straight from the benchmark would inherit the benchmark's own
// high-water mark of resident memory.
// Usage: zarven-peak-rss RESULT_FILE PROGRAM [ARGS...]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const pid_t child = fork();
  if (child == 0) {
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  if (child < 0) return 1;
  int status = 0;
  struct rusage usage {};
  if (wait4(child, &status, 0, &usage) != child) return 1;
  std::FILE* result = std::fopen(argv[1], "w");
  if (result == nullptr) return 1;
  std::fprintf(result, "%ld\n", usage.ru_maxrss);
  if (std::fclose(result) != 0) return 1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
