// SPDX-License-Identifier: MIT
// The page on POSIX systems: where it is written, how it replaces the
// previous page, and what an ending signal leaves.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "posix/files_posix.h"
#include "system.h"

namespace {

// The page being written: the folder it stands in, opened once, its name
// there, the temporary file that takes its place at the end, and the empty
// page made up front when there was none. Everything after the folder's open
// goes through its descriptor, so a folder renamed meanwhile changes nothing;
// the current directory is a descriptor the process holds already.
// The signal handler reads these, so the names are fixed arrays, and the
// flags change only while the ending signals are blocked.
int folderDescriptor = AT_FDCWD;
char pageName[256];
char temporaryName[sizeof pageName + 16];
volatile sig_atomic_t temporaryExists = 0;
volatile sig_atomic_t madePage = 0;
struct stat madeStatus;
int pageDescriptor = -1;
bool writtenInPlace = false;
// There was no page, and another run made one before this run could.
bool anotherRunMadeThePage = false;

// How many links the page may pass through before the run gives up on it.
constexpr int kMostLinks = 8;

// Whether the default action of signal ends the process: all but those that
// are ignored or stop it, and the two that cannot be caught.
bool EndsProcess(int signal) {
  switch (signal) {
    case SIGKILL: case SIGSTOP: case SIGCHLD: case SIGCONT: case SIGURG: case SIGWINCH:
    case SIGTSTP: case SIGTTIN: case SIGTTOU:
#if defined(SIGINFO)
    case SIGINFO:
#endif
      return false;
    default:
      return true;
  }
}

sigset_t EndingSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal = 1; signal < NSIG; ++signal) {
    if (EndsProcess(signal)) sigaddset(&signals, signal);
  }
  return signals;
}

// Blocks them, or restores the mask the blocking found: a signal the caller
// had blocked stays blocked.
void SetEndingSignalsBlocked(bool blocked) {
  static sigset_t before;
  if (blocked) {
    const sigset_t signals = EndingSignals();
    sigprocmask(SIG_BLOCK, &signals, &before);
  } else {
    sigprocmask(SIG_SETMASK, &before, nullptr);
  }
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The file is the page made up front and still as it was made: empty, and
// neither written, truncated nor given another name since (its change time
// says so).
bool UntouchedMadePage(const struct stat& now) {
  return S_ISREG(now.st_mode) && now.st_dev == madeStatus.st_dev && now.st_ino == madeStatus.st_ino &&
         now.st_size == 0 && now.st_nlink == 1 && SameTime(now.st_mtim, madeStatus.st_mtim) &&
         SameTime(now.st_ctim, madeStatus.st_ctim);
}

// Removes the page made up front while it is untouched: another run may have
// written its whole page into it meanwhile, which must stay. It is opened
// again for the check rather than held open all along, so that a run under a
// limit of six descriptors still has one for the images. The exclusive lock
// keeps it from a run writing in place, which holds a shared one (below).
void RemoveMadePage() {
  if (!madePage) return;
  madePage = 0;
  int fd = openat(folderDescriptor, pageName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) {
    fd = openat(folderDescriptor, pageName, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  }
  if (fd < 0) return;
  struct stat opened;
  struct stat named;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &opened) == 0 && UntouchedMadePage(opened) &&
      fstatat(folderDescriptor, pageName, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == opened.st_dev &&
      named.st_ino == opened.st_ino) {
    unlinkat(folderDescriptor, pageName, 0);
  }
  close(fd);
}

// Only async-signal-safe calls: the run is stopped anywhere, inside stdio too.
// SA_RESETHAND has restored the default action, so the signal raised again
// ends the process as it would have without this handler, once it returns.
void RemoveTemporaryAndStop(int signal) {
  if (temporaryExists) unlinkat(folderDescriptor, temporaryName, 0);
  RemoveMadePage();
  raise(signal);
}

void CatchEndingSignals() {
  const sigset_t signals = EndingSignals();
  for (int signal = 1; signal < NSIG; ++signal) {
    if (!EndsProcess(signal)) continue;
    struct sigaction current;
    // A signal the caller ignores (nohup, a background job) stays ignored;
    // the few the C library keeps for itself refuse to be read or set.
    if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction action{};
    action.sa_handler = RemoveTemporaryAndStop;
    action.sa_mask = signals;
    action.sa_flags = SA_RESETHAND;
    sigaction(signal, &action, nullptr);
  }
}

void RemoveTemporary() {
  SetEndingSignalsBlocked(true);
  unlinkat(folderDescriptor, temporaryName, 0);
  temporaryExists = 0;
  SetEndingSignalsBlocked(false);
}

void ForgetMadePage() {
  SetEndingSignalsBlocked(true);
  RemoveMadePage();
  SetEndingSignalsBlocked(false);
}

std::FILE* StreamOnDescriptor(int fd) {
  std::FILE* page = fdopen(fd, "w");
  if (page == nullptr) return nullptr;
  // Large blocks: a page for thousands of files is megabytes long.
  static char pageBuffer[1 << 16];
  std::setvbuf(page, pageBuffer, _IOFBF, sizeof pageBuffer);
  pageDescriptor = fd;
  return page;
}

// Where the directory takes no new file from this user, the page can still
// be written where it stands; any other refusal (no space, no inodes, a quota)
// leaves the page as it was.
bool DirectoryRefuses(int error) { return error == EACCES || error == EPERM; }

// A new file beside the page, made for this run alone with the mode a plain
// create gives at most, whose name begins with a dot so that no shell pattern
// picks it up. -1 and errno when none can be made.
int CreateTemporaryFile(mode_t mode) {
  struct timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  unsigned long long state = static_cast<unsigned long long>(now.tv_nsec) ^
                             static_cast<unsigned long long>(now.tv_sec) << 20 ^
                             static_cast<unsigned long long>(getpid()) << 40;
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::strcpy(temporaryName, ".");
    std::strcat(temporaryName, pageName);
    std::strcat(temporaryName, ".");
    char* suffix = temporaryName + std::strlen(temporaryName);
    for (int i = 0; i < 6; ++i) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      suffix[i] = kLetters[state % (sizeof kLetters - 1)];
    }
    suffix[6] = '\0';
    SetEndingSignalsBlocked(true);
    const int fd = openat(folderDescriptor, temporaryName,
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
    const int error = errno;
    temporaryExists = fd >= 0;
    SetEndingSignalsBlocked(false);
    if (fd >= 0 || error != EEXIST) {
      errno = error;
      return fd;
    }
  }
  errno = EEXIST;
  return -1;
}

// The names of the extended attributes of the file open on fd.
ssize_t AttributeNames(int fd, char* names, std::size_t room) {
  const ssize_t length = flistxattr(fd, names, room);
  if (length < 0 && (errno == ENOTSUP || errno == ENOSYS)) return 0;
  return length;
}

// Gives the temporary file the page's extended attributes, its access ACL
// among them, and no others. False when one cannot be read or set. Read from
// the page's descriptor: its name may stand for another file by now.
bool CopyAttributes(int page, int fd) {
  static char names[1 << 16];
  static char ours[1 << 16];
  static char value[1 << 16];
  static char current[1 << 16];
  const ssize_t length = AttributeNames(page, names, sizeof names);
  const ssize_t ourLength = AttributeNames(fd, ours, sizeof ours);
  if (length < 0 || ourLength < 0) return false;
  // One the new file got from the directory (a default ACL) but the page has not.
  for (const char* name = ours; name < ours + ourLength; name += std::strlen(name) + 1) {
    if (fgetxattr(page, name, nullptr, 0) >= 0 || errno != ENODATA) continue;
    if (fremovexattr(fd, name) != 0) return false;
  }
  for (const char* name = names; name < names + length; name += std::strlen(name) + 1) {
    const ssize_t size = fgetxattr(page, name, value, sizeof value);
    if (size < 0) return false;
    const ssize_t ourSize = fgetxattr(fd, name, current, sizeof current);
    if (ourSize == size && std::memcmp(current, value, static_cast<std::size_t>(size)) == 0) continue;
    if (fsetxattr(fd, name, value, static_cast<std::size_t>(size), 0) != 0) return false;
  }
  return true;
}

// Gives the temporary file what the page open on pageFd has: owner, group,
// extended attributes and mode. False when the file system or this user's
// rights cannot give one of them.
bool MatchPage(int fd, int pageFd, const struct stat& page) {
  struct stat made;
  if (fstat(fd, &made) != 0) return false;
  if ((made.st_uid != page.st_uid || made.st_gid != page.st_gid) &&
      fchown(fd, made.st_uid != page.st_uid ? page.st_uid : static_cast<uid_t>(-1),
             made.st_gid != page.st_gid ? page.st_gid : static_cast<gid_t>(-1)) != 0) {
    return false;
  }
  if (!CopyAttributes(pageFd, fd) || fstat(fd, &made) != 0) return false;
  // Only a mode that differs is set: a file system whose mount options fix the
  // mode refuses even a change to the same bits.
  return (made.st_mode & 07777) == (page.st_mode & 07777) || fchmod(fd, page.st_mode & 07777) == 0;
}

// A shared lock on a regular page written in place, held until it is
// closed: the run that made it as its empty page up front removes it only
// under an exclusive one, which it holds for a moment only. False when an
// exclusive lock stays longer than a tenth of a second, or the page lost its
// last name while this run waited. A file system without locks goes without.
bool LockedAndStillThere(int fd) {
  for (int tries = 0; flock(fd, LOCK_SH | LOCK_NB) != 0; ++tries) {
    if (errno != EWOULDBLOCK) break;
    if (tries == 100) return false;
    const struct timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
  }
  struct stat now;
  return fstat(fd, &now) == 0 && now.st_nlink > 0;
}

// The stream on the page where it stands, on the descriptor that every check
// was made on: a regular file is emptied through it only now. It was opened
// without waiting on a FIFO with no reader; its writes may wait.
std::FILE* InPlaceStream(int fd, const struct stat& page) {
  const int flags = fcntl(fd, F_GETFL);
  std::FILE* stream = nullptr;
  if (flags != -1 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 &&
      (!S_ISREG(page.st_mode) || (LockedAndStillThere(fd) && ftruncate(fd, 0) == 0))) {
    stream = StreamOnDescriptor(fd);
  }
  if (stream == nullptr) {
    const int error = errno;
    close(fd);
    errno = error;
  } else {
    writtenInPlace = true;
  }
  return stream;
}

// The stream on a temporary file that is ready to be written.
std::FILE* TemporaryStream(int fd) {
  std::FILE* stream = StreamOnDescriptor(fd);
  if (stream == nullptr) {
    close(fd);
    RemoveTemporary();
  }
  return stream;
}

// No page yet: an empty one is made now, with what a plain create gives, so
// that the page exists from the start of the run, and the temporary file is
// made the same way.
std::FILE* CreateNewPage() {
  CatchEndingSignals();
  SetEndingSignalsBlocked(true);
  const int made = openat(folderDescriptor, pageName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                          0666);
  const int error = errno;
  if (made >= 0 && fstat(made, &madeStatus) == 0) madePage = 1;
  SetEndingSignalsBlocked(false);
  if (made < 0) {
    anotherRunMadeThePage = error == EEXIST;
    errno = error;
    return nullptr;
  }
  if (!madePage) {
    close(made);
    unlinkat(folderDescriptor, pageName, 0);
    return nullptr;
  }
  const int fd = CreateTemporaryFile(0666);
  std::FILE* page = nullptr;
  if (fd >= 0) {
    close(made);
    page = TemporaryStream(fd);
  } else if (DirectoryRefuses(errno) || ShortOfResources(errno)) {
    // The page just made is empty and ours: with no temporary file to be had
    // (refused, or no descriptor left for it) it is written where it stands.
    page = InPlaceStream(made, madeStatus);
  } else {
    close(made);
  }
  if (page == nullptr) ForgetMadePage();
  return page;
}

// A sticky directory that anyone may write, /tmp and its like, where the
// kernel's protected_symlinks, protected_regular, protected_fifos and
// protected_hardlinks rules apply. They are applied here whether or not the
// system has them on, root's runs included.
bool SharedSticky(const struct stat& folder) {
  return S_ISDIR(folder.st_mode) && (folder.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
}

bool OwnedByUserOrFolderOwner(const struct stat& entry, const struct stat& folder) {
  return entry.st_uid == geteuid() || entry.st_uid == folder.st_uid;
}

// A link there is followed only when it belongs to this user or to the
// directory's owner.
bool MayFollow(const struct stat& link, const struct stat& folder) {
  return !SharedSticky(folder) || OwnedByUserOrFolderOwner(link, folder);
}

// A file or FIFO there is written only when it belongs to this user or to the
// directory's owner, and a file only while it has no other name, which anyone
// could have given it there.
bool MayWrite(const struct stat& page, const struct stat& folder) {
  if (!SharedSticky(folder) || !(S_ISREG(page.st_mode) || S_ISFIFO(page.st_mode))) return true;
  return OwnedByUserOrFolderOwner(page, folder) && !(S_ISREG(page.st_mode) && page.st_nlink > 1);
}

// An existing page with one name, open on pageFd: written to a temporary file
// given the page's owner, group, attributes and mode, which the rename then
// puts in place. Where the temporary file cannot be given them, where this
// user could not rename over the page, or where the directory takes no new
// file, the page is written where it stands, through pageFd.
std::FILE* ReplacePage(int pageFd, const struct stat& page) {
  // Only root can give a file another user's ownership; in a sticky directory
  // the kernel would refuse the rename too.
  if (geteuid() != 0 && page.st_uid != geteuid()) return InPlaceStream(pageFd, page);
  CatchEndingSignals();
  const int fd = CreateTemporaryFile(page.st_mode & 0666);
  if (fd < 0) {
    if (DirectoryRefuses(errno)) return InPlaceStream(pageFd, page);
    close(pageFd);
    return nullptr;
  }
  if (!MatchPage(fd, pageFd, page)) {
    close(fd);
    RemoveTemporary();
    return InPlaceStream(pageFd, page);
  }
  close(pageFd);
  return TemporaryStream(fd);
}

std::FILE* OpenPageIn(int folder, const char* name, int links);

// The name in folder was a link when it was opened: it is opened again as
// the link itself, checked, read once, and its target opened in the folder
// the link names, under the same rules. nullptr when the name is no link by
// now: what was looked at is gone.
std::FILE* FollowLink(int folder, const struct stat& folderStatus, const char* name, int links) {
  const int link = openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (link < 0) return nullptr;
  struct stat status;
  char target[PATH_MAX];
  ssize_t length = -1;
  if (fstat(link, &status) == 0) {
    if (S_ISLNK(status.st_mode) && links < kMostLinks && MayFollow(status, folderStatus)) {
      length = readlinkat(link, "", target, sizeof target);
    }
  }
  const int error = errno;
  close(link);
  if (length <= 0 || length >= static_cast<ssize_t>(sizeof target)) {
    errno = error;
    return nullptr;
  }
  target[length] = '\0';
  char* slash = std::strrchr(target, '/');
  const char* leaf = slash == nullptr ? target : slash + 1;
  if (*leaf == '\0' || std::strcmp(leaf, ".") == 0 || std::strcmp(leaf, "..") == 0) return nullptr;
  const char* directory = ".";
  if (slash != nullptr) {
    *slash = '\0';
    directory = slash == target ? "/" : target;
  }
  const int targetFolder = openat(folder, directory, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (targetFolder < 0) return nullptr;
  std::FILE* page = OpenPageIn(targetFolder, leaf, links + 1);
  const int pageError = errno;
  close(targetFolder);
  errno = pageError;
  return page;
}

// The page called name in folder, reached through links times: opened once
// for writing, without following a link and without waiting on a FIFO, and
// every decision made on that descriptor. No page when the file opened lost
// its name before it was checked.
std::FILE* OpenPageIn(int folder, const char* name, int links) {
  struct stat folderStatus;
  if (fstatat(folder, ".", &folderStatus, 0) != 0) return nullptr;
  const int fd = openat(folder, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    struct stat status;
    if (fstat(fd, &status) != 0 || status.st_nlink == 0 || !MayWrite(status, folderStatus)) {
      close(fd);
      return nullptr;
    }
    // A link stays a link and its target is written; so is a file with
    // several names, a device or a FIFO.
    if (links == 0 && S_ISREG(status.st_mode) && status.st_nlink == 1) return ReplacePage(fd, status);
    return InPlaceStream(fd, status);
  }
  if (errno == ENOENT && links == 0) return CreateNewPage();
  if (errno == ENOENT) {
    // A link to a file not yet there creates that file, as a plain create
    // would; never through a link put there meanwhile.
    const int made = openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                            0666);
    struct stat status;
    if (made < 0 || fstat(made, &status) != 0) {
      if (made >= 0) close(made);
      return nullptr;
    }
    return InPlaceStream(made, status);
  }
  // O_NOFOLLOW refuses a link with ELOOP (EMLINK on some systems).
  if (errno != ELOOP && errno != EMLINK) return nullptr;
  return FollowLink(folder, folderStatus, name, links);
}

}  // namespace

std::FILE* CreatePage(const char* name) {
  const char* slash = std::strrchr(name, '/');
  const char* leaf = slash == nullptr ? name : slash + 1;
  if (*leaf == '\0' || std::strlen(leaf) >= sizeof pageName) return nullptr;
  std::strcpy(pageName, leaf);
  if (slash == nullptr) {
    folderDescriptor = AT_FDCWD;
  } else {
    char folder[PATH_MAX];
    const std::size_t length = slash == name ? 1 : static_cast<std::size_t>(slash - name);
    if (length >= sizeof folder) return nullptr;
    std::memcpy(folder, name, length);
    folder[length] = '\0';
    folderDescriptor = open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folderDescriptor < 0) return nullptr;
  }
  // Another look when another run made the page between the look and the
  // create; nothing was decided on the first.
  for (int attempt = 0; attempt < 2; ++attempt) {
    anotherRunMadeThePage = false;
    std::FILE* page = OpenPageIn(folderDescriptor, pageName, 0);
    if (page != nullptr || !anotherRunMadeThePage) return page;
  }
  return nullptr;
}

bool FinishPage(std::FILE* page) {
  bool written = std::fflush(page) == 0 && std::ferror(page) == 0;
  // The data reach the disk before the name does: after a crash the page is
  // the old one or the new one, never an empty file.
  if (written && temporaryExists && fsync(pageDescriptor) != 0 && errno != EINVAL) written = false;
  // A page written where it stands whose last name is gone (another run
  // removed it meanwhile) is written nowhere.
  struct stat status;
  if (written && writtenInPlace && fstat(pageDescriptor, &status) == 0 && status.st_nlink == 0) written = false;
  written = std::fclose(page) == 0 && written;
  pageDescriptor = -1;
  bool done = written;
  if (temporaryExists) {
    if (written) {
      SetEndingSignalsBlocked(true);
      done = renameat(folderDescriptor, temporaryName, folderDescriptor, pageName) == 0;
      if (done) temporaryExists = 0;
      if (done) madePage = 0;
      SetEndingSignalsBlocked(false);
    }
    if (!done) RemoveTemporary();
  }
  if (done) {
    madePage = 0;
  } else {
    ForgetMadePage();
  }
  return done;
}
