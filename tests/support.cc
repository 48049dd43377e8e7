// SPDX-License-Identifier: MIT
#include "support.h"

#include "reachable.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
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

}  // namespace

Child StartProgram(const TempDir& capture, const std::string& program, const std::vector<std::string>& args,
                   const std::string& dir, const RunOptions& options) {
  static int serial = 0;
  const std::string tag = std::to_string(serial++);
  Child child{-1, capture / ("out" + tag), capture / ("err" + tag), options.deadline, std::chrono::steady_clock::now()};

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
  for (;;) {
    const pid_t done = waitpid(child.pid, &wstatus, child.deadline > 0 ? WNOHANG : 0);
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - child.start).count();
    if (done == child.pid) break;
    if (done < 0) throw std::runtime_error("waitpid failed");
    if (result.seconds > child.deadline) {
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
