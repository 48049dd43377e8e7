// SPDX-License-Identifier: MIT
// Temporary directories, files and child processes for the tests.
#pragma once

#include <string>
#include <vector>

#include "bytes.h"

// A fresh directory under the system's temporary directory, removed with all
// it holds when the test ends.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const Bytes& bytes);
Bytes ReadFile(const std::string& path);

struct RunResult {
  int status;  // exit status, or -1 when the child did not exit normally
  std::string out;
  std::string err;
};

// Runs program with args in directory dir, standard input from /dev/null, with
// the NAME=value settings of env added to the environment. When
// ZARVEN_TEST_WRAPPER is set (a command and its options, split at blanks), the
// program runs under that command, valgrind for one.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
              const std::string& dir, const std::vector<std::string>& env = {});
