// SPDX-License-Identifier: MIT
// Temporary directories, files and child processes for the tests.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstdio>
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
// Everything written to stream, read back from its start; the stream is closed.
std::string ReadBack(std::FILE* stream);

// How long a test waits on a process of its own before it gives up on it: a
// safety net for a process that hangs, never a measure of speed, so far beyond
// what any run or step takes under the sanitizers on a loaded machine that
// only a hang trips it. A test says so as a timeout, not as a wrong result.
constexpr double kSafetyNetSeconds = 60;

// How a program runs: each default leaves that part of the run plain.
struct RunOptions {
  std::vector<std::string> env;  // NAME=value settings added to the environment
  bool closeIn = false;          // standard streams closed before the program starts
  bool closeOut = false;
  bool closeErr = false;
  std::string outTo;             // standard output on this file rather than captured
  bool dropRoot = false;         // run as nobody when the tests run as root
  mode_t umask = 022;
  rlim_t fileLimit = 0;          // RLIMIT_NOFILE for the program; 0 leaves it alone
  std::vector<int> held;         // descriptors it starts with besides 0 to 2, open on /dev/null
  double deadline = 0;           // seconds after which it is killed as hung (the safety net); 0 waits for ever
  bool neverOnAFifo = false;     // killed at once when one of its threads is found waiting on a FIFO
  std::vector<std::string> launcher;  // a command and its arguments that start the program (found on PATH)
};

struct RunResult {
  int status;  // exit status, or -1 when the child did not exit normally
  std::string out;
  std::string err;
  int signal = 0;          // the signal that ended it, or 0
  bool finished = true;    // false: it was killed, as hung or found waiting on a FIFO
  double seconds = 0;
  std::string fifoWait{};  // the kernel's wait on a FIFO it was found in, or ""
};

// Why a run did not finish, for a failure message: "" when it did.
std::string Unfinished(const RunResult& run);

// A program started and not yet waited for, its output captured in files.
struct Child {
  pid_t pid;
  std::string outPath;
  std::string errPath;
  double deadline;
  bool neverOnAFifo;
  std::chrono::steady_clock::time_point start;
};

// Starts program with args in directory dir, standard input from /dev/null
// and nothing else open but what options hold; its output goes to files in
// capture, which must outlive it. When ZARVEN_TEST_WRAPPER is set (a command
// and its options, split at blanks), a program of this build (not one under
// /bin or /usr) runs under that command, valgrind for one, after any launcher.
Child StartProgram(const TempDir& capture, const std::string& program, const std::vector<std::string>& args,
                   const std::string& dir, const RunOptions& options = {});
// Waits for the program: for ever, or until the safety net of its deadline
// runs out (or it is found waiting on a FIFO, where asked), when it is killed.
RunResult WaitForProgram(const Child& child);

// Starts program and waits for it.
RunResult RunProgramWith(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
                         const RunOptions& options);
// The same with the NAME=value settings of env added to the environment.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
              const std::string& dir, const std::vector<std::string>& env = {});

// What a wait for a file that another process makes came to.
enum Awaited { kThere, kEnded, kTimedOut };
// Waits until path exists, the process pid (a child of the test; 0: none)
// has ended, or kSafetyNetSeconds have passed. The process is not reaped.
Awaited AwaitFile(const std::string& path, pid_t pid = 0);
// The failure message of such a wait, which says what was awaited and how
// the wait ended; "" when it came.
std::string NotAwaited(Awaited awaited, const std::string& what);
// Kills a program started and not yet waited for, and reaps it: for a test
// that gives up on it.
void KillProgram(const Child& child);
// The failure message of a wait that the safety net ended: what was awaited.
std::string TimedOut(const std::string& what);
// In a helper process a test forked, after any change of user (which undoes
// it), given the test's own pid as taken before the fork: the helper is
// killed as soon as the test's process ends, however it ends, so that no
// helper's loop outlives its test.
void EndWithTheTest(pid_t test);

// True when tool is found on PATH.
bool Have(const std::string& tool);
// Runs a shell line for the set-up, its output dropped; true when it succeeded.
bool Shell(const std::string& line);

// A kernel setting under /proc/sys (fs/protected_regular for one) set for as
// long as this lives and put back as it was when it goes, a failed test
// included. ok() is false where the setting cannot be read or written.
class SystemSetting {
 public:
  SystemSetting(const std::string& name, const std::string& value);
  ~SystemSetting();
  SystemSetting(const SystemSetting&) = delete;
  SystemSetting& operator=(const SystemSetting&) = delete;

  bool ok() const { return ok_; }

 private:
  std::string path_;
  std::string before_;
  bool ok_ = false;
};
