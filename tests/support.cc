// SPDX-License-Identifier: MIT
#include "support.h"

#include "reachable.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zarven-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadBack(std::FILE* stream) {
  std::fflush(stream);
  std::rewind(stream);
  std::string text;
  for (int c = std::fgetc(stream); c != EOF; c = std::fgetc(stream)) text += static_cast<char>(c);
  std::fclose(stream);
  return text;
}

namespace {

constexpr uid_t kNobody = 65534;

// Says on the child's standard error why it could not run the program, so
// that a status of 127 never stands alone.
[[noreturn]] void FailInChild(const std::string& what) {
  const std::string message = what + ": " + std::strerror(errno) + "\n";
  if (write(2, message.data(), message.size()) < 0) _exit(126);
  _exit(127);
}

// In the child: everything the options ask for, then the program. Returns
// only when something failed.
void SetUpAndExec(char* const* argv, const std::string& outPath, const std::string& errPath, const std::string& dir,
                  const RunOptions& o) {
  const int in = open("/dev/null", O_RDONLY);
  const int out = open(o.outTo.empty() ? outPath.c_str() : o.outTo.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) return;
  close_range(3, ~0U, 0);
  for (const int fd : o.held) {
    if (dup2(0, fd) != fd) return;
  }
  if (o.closeIn) close(0);
  if (o.closeOut) close(1);
  if (o.closeErr) close(2);
  if (o.fileLimit != 0) {
    const struct rlimit limit{o.fileLimit, o.fileLimit};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  }
  if (o.dropRoot && geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
    FailInChild("cannot become nobody");
  }
  umask(o.umask);
  if (chdir(dir.c_str()) != 0) FailInChild("cannot enter " + dir);
  for (const std::string& setting : o.env) putenv(const_cast<char*>(setting.c_str()));
  // A launcher is named as a command and found on PATH; programs come with their path.
  execvp(argv[0], argv);
  FailInChild(std::string("cannot run ") + argv[0]);
}

// Whether process pid holds a FIFO that has a name: a pipe of its own (the
// sanitizers' line to their symbolizer, for one) is not the one looked for.
bool HoldsANamedFifo(pid_t pid) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code error;
  for (auto fd = std::filesystem::directory_iterator(folder, error);
       !error && fd != std::filesystem::directory_iterator(); fd.increment(error)) {
    char target[16] = {};
    struct stat status;
    if (readlink(fd->path().c_str(), target, sizeof target - 1) > 0 && std::strncmp(target, "pipe:", 5) != 0 &&
        stat(fd->path().c_str(), &status) == 0 && S_ISFIFO(status.st_mode)) {
      return true;
    }
  }
  return false;
}

// Where any thread of process pid sleeps in the kernel waiting on a FIFO with
// a name: for its other end to be opened, or to read or write; "" where none
// does. The kernel's names, as parts: newer kernels call a read of a pipe
// anon_pipe_read.
std::string FifoWait(pid_t pid) {
  std::error_code error;
  // The process may end meanwhile: no step of the walk may throw.
  for (auto task = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error);
       !error && task != std::filesystem::directory_iterator(); task.increment(error)) {
    // Read plainly: a stream throws where the task has just ended.
    char wchan[64] = {};
    const int fd = open((task->path().string() + "/wchan").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    const ssize_t got = read(fd, wchan, sizeof wchan - 1);
    close(fd);
    if (got <= 0) continue;
    // Only the open of a FIFO with a name waits for its other end.
    if (std::strstr(wchan, "wait_for_partner") != nullptr || std::strstr(wchan, "fifo_open") != nullptr) return wchan;
    if ((std::strstr(wchan, "pipe_read") != nullptr || std::strstr(wchan, "pipe_write") != nullptr ||
         std::strstr(wchan, "pipe_wait") != nullptr) &&
        HoldsANamedFifo(pid)) {
      return wchan;
    }
  }
  return "";
}

}  // namespace

Child StartProgram(const TempDir& capture, const std::string& program, const std::vector<std::string>& args,
                   const std::string& dir, const RunOptions& options) {
  static int serial = 0;
  const std::string tag = std::to_string(serial++);
  Child child{-1, capture / ("out" + tag), capture / ("err" + tag), options.deadline, options.neverOnAFifo,
              std::chrono::steady_clock::now()};

  // The wrapper (valgrind, an emulator) stands right in front of this build's
  // programs: after any launcher, and never in front of the system's tools.
  std::vector<std::string> wrapper;
  const bool systemTool = program.rfind("/bin/", 0) == 0 || program.rfind("/usr/", 0) == 0;
  if (const char* command = std::getenv("ZARVEN_TEST_WRAPPER"); command != nullptr && !systemTool) {
    std::istringstream words(command);
    for (std::string word; words >> word;) wrapper.push_back(word);
  }
  std::vector<char*> argv;
  for (const std::string& word : options.launcher) argv.push_back(const_cast<char*>(word.c_str()));
  for (std::string& word : wrapper) argv.push_back(word.data());
  // Nobody may not reach the build (a home folder of mode 0700).
  const std::string runnable = options.dropRoot && geteuid() == 0 ? ReachableCopy(program) : program;
  argv.push_back(const_cast<char*>(runnable.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  child.pid = fork();
  if (child.pid < 0) throw std::runtime_error("fork failed");
  if (child.pid == 0) {
    SetUpAndExec(argv.data(), child.outPath, child.errPath, dir, options);
    _exit(127);
  }
  return child;
}

RunResult WaitForProgram(const Child& child) {
  RunResult result{-1, "", ""};
  int wstatus = 0;
  const bool watched = child.deadline > 0 || child.neverOnAFifo;
  for (;;) {
    const pid_t done = waitpid(child.pid, &wstatus, watched ? WNOHANG : 0);
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - child.start).count();
    if (done == child.pid) break;
    if (done < 0) throw std::runtime_error("waitpid failed");
    if (child.neverOnAFifo) result.fifoWait = FifoWait(child.pid);
    if (!result.fifoWait.empty() || (child.deadline > 0 && result.seconds > child.deadline)) {
      kill(child.pid, SIGKILL);
      waitpid(child.pid, &wstatus, 0);
      result.finished = false;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  result.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
  result.out = ReadFile(child.outPath);
  result.err = ReadFile(child.errPath);
  return result;
}

std::string TimedOut(const std::string& what) {
  std::ostringstream message;
  message << "timed out: " << what << " did not come within the safety net of " << kSafetyNetSeconds
          << " s (a hung process or a machine far too busy, not a wrong result)";
  return message.str();
}

std::string Unfinished(const RunResult& run) {
  if (run.finished) return "";
  if (!run.fifoWait.empty()) return "it waited on a FIFO (in the kernel's " + run.fifoWait + ") and was killed";
  std::ostringstream message;
  message << std::fixed << std::setprecision(1) << "timed out: still running after " << run.seconds
          << " s, when the safety net killed it (a hung run or a machine far too busy, not a wrong result)";
  return message.str();
}

Awaited AwaitFile(const std::string& path, pid_t pid) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (access(path.c_str(), F_OK) == 0) return kThere;
    // Looked at without reaping it, which is its waiter's to do.
    siginfo_t info{};
    const bool ended = pid > 0 && (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
                                   info.si_pid == pid);
    // It may have made the file as it ended.
    if (ended) return access(path.c_str(), F_OK) == 0 ? kThere : kEnded;
    if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > kSafetyNetSeconds) {
      return kTimedOut;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

std::string NotAwaited(Awaited awaited, const std::string& what) {
  if (awaited == kThere) return "";
  return awaited == kTimedOut ? TimedOut(what) : "the process ended before " + what;
}

void EndWithTheTest(pid_t test) {
  // The test may have ended before the setting was made.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != test) _exit(1);
}

void KillProgram(const Child& child) {
  kill(child.pid, SIGKILL);
  waitpid(child.pid, nullptr, 0);
}

RunResult RunProgramWith(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
                         const RunOptions& options) {
  const TempDir capture;
  return WaitForProgram(StartProgram(capture, program, args, dir, options));
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
              const std::string& dir, const std::vector<std::string>& env) {
  RunOptions options;
  options.env = env;
  return RunProgramWith(program, args, dir, options);
}

bool Have(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

bool Shell(const std::string& line) { return std::system(("{ " + line + "; } >/dev/null 2>&1").c_str()) == 0; }

namespace {

bool WriteSetting(const std::string& path, const std::string& value) {
  std::ofstream out(path);
  out << value << "\n";
  out.flush();
  return out.good();
}

}  // namespace

SystemSetting::SystemSetting(const std::string& name, const std::string& value) : path_("/proc/sys/" + name) {
  std::ifstream in(path_);
  if (!(in >> before_)) return;
  ok_ = WriteSetting(path_, value);
}

SystemSetting::~SystemSetting() {
  if (ok_) WriteSetting(path_, before_);
}
