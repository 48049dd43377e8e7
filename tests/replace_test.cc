// SPDX-License-Identifier: MIT
// How the page takes its place, on the real mechanisms that bite a careful
// replacement: ACLs and extended attributes, sticky and setgid directories
// shared by several users, a file system that refuses chmod, append-only and
// immutable pages, a file system out of inodes, every signal that ends the
// process, and the fsync before the rename. Where a plain create or write is
// the measure, the test makes one with the shell beside the run and compares.
// Runs the built program; cases that need root or a missing tool say so and
// skip.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "bytes.h"
#include "page_text.h"
#include "reachable.h"
#include "support.h"

namespace {

constexpr const char* kCreateFailed = "Failed to create imgindex.htm!\a\n";
const Bytes kOldPage = "the previous page, which must survive";

// Two users and a group that exist nowhere else, for runs as other users.
constexpr unsigned kOwner = 4242;
constexpr unsigned kOther = 4243;
constexpr unsigned kTeam = 4244;

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// A run under umask 022, as this user or, with uid set, through setpriv as that
// user and group with only the groups listed.
RunOptions AsUser(int uid, int gid, const std::string& groups) {
  RunOptions options;
  if (uid >= 0) {
    options.launcher = {"setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid),
                        groups.empty() ? "--clear-groups" : "--groups=" + groups, "--"};
  }
  return options;
}

// zarven in dir, run as AsUser says.
RunResult Zarven(const std::string& dir, const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                 int uid = -1, int gid = -1, const std::string& groups = "") {
  RunOptions options = AsUser(uid, gid, groups);
  options.env = env;
  return RunProgramWith(uid >= 0 ? ReachableCopy(ZARVEN_BIN) : ZARVEN_BIN, args, dir, options);
}

// A shell line run in dir as zarven would be, for the plain create or write
// that a run is measured against.
int Plain(const std::string& dir, const std::string& line, int uid = -1, int gid = -1, const std::string& groups = "") {
  return RunProgramWith("/bin/sh", {"-c", line}, dir, AsUser(uid, gid, groups)).status;
}

// The names in dir with their kind, inode, size and link count.
std::set<std::string> Listing(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    struct stat status;
    lstat(entry.path().c_str(), &status);
    names.insert(entry.path().filename().string() + " " + std::to_string(status.st_mode) + " " +
                 std::to_string(status.st_ino) + " " + std::to_string(status.st_size) + " " +
                 std::to_string(status.st_nlink));
  }
  return names;
}

struct stat StatusOf(const std::string& path) {
  struct stat status{};
  lstat(path.c_str(), &status);
  return status;
}

// An extended attribute's value, or "(none)".
std::string Attribute(const std::string& path, const char* name) {
  char value[4096];
  const ssize_t size = lgetxattr(path.c_str(), name, value, sizeof value);
  return size < 0 ? "(none)" : std::string(value, static_cast<std::size_t>(size));
}

// The entries between the head and the foot; "not a page" otherwise.
std::string Body(const std::string& path) {
  const std::string page = ReadFile(path);
  const std::size_t foot = page.find("<FONT SIZE=+1>\n");
  if (page.compare(0, kHead.size(), kHead) != 0 || foot == std::string::npos) return "not a page: " + page;
  return page.substr(kHead.size(), foot - kHead.size());
}

const std::string kGifEntry = Sized("a.gif", 320, 200);

// A directory open to everyone, with a.gif in it.
void Prepare(const TempDir& dir) {
  chmod(dir.path().c_str(), 0777);
  WriteFile(dir / "a.gif", Gif("89a", 320, 200));
  chmod((dir / "a.gif").c_str(), 0644);
}

std::string RootOnly(const char* what) { return std::string(what) + " needs root; these tests run unprivileged"; }

TEST(PageReplacement, ThePageNamedAsAnArgumentAlwaysHasItsEntry) {
  for (const bool hadPage : {false, true}) {
    SCOPED_TRACE(hadPage ? "a previous page" : "no previous page");
    const TempDir dir;
    Prepare(dir);
    if (hadPage) WriteFile(dir / "imgindex.htm", kOldPage);
    const RunResult run = Zarven(dir.path(), {"imgindex.htm", "a.gif"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // 200 for the unsized entry and 470 for the GIF pass 650: a break follows.
    EXPECT_EQ(Body(dir / "imgindex.htm"), Unsized("imgindex.htm") + kGifEntry + kBreak);
  }
}

TEST(PageReplacement, ANewPageGetsTheModeAndAclOfAPlainCreate) {
  const TempDir dir;
  Prepare(dir);
  // A web server's user may read, a team may read and write.
  if (!Have("setfacl") || !Shell("setfacl -d -m u:" + std::to_string(kOther) + ":r,g:" + std::to_string(kTeam) +
                                 ":rw,g::r,o::- " + Quoted(dir.path()))) {
    GTEST_SKIP() << "setfacl is missing or this file system takes no default ACL";
  }
  ASSERT_EQ(Plain(dir.path(), ": > plain.htm"), 0);
  const RunResult run = Zarven(dir.path(), {"a.gif"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Body(dir / "imgindex.htm"), kGifEntry);
  const std::string acl = Attribute(dir / "plain.htm", "system.posix_acl_access");
  EXPECT_NE(acl, "(none)");
  EXPECT_EQ(Attribute(dir / "imgindex.htm", "system.posix_acl_access"), acl);
  EXPECT_EQ(StatusOf(dir / "imgindex.htm").st_mode, StatusOf(dir / "plain.htm").st_mode);
}

TEST(PageReplacement, AReplacedPageKeepsItsAclAttributesModeAndGroup) {
  const TempDir dir;
  Prepare(dir);
  WriteFile(dir / "imgindex.htm", kOldPage);
  const std::string page = Quoted(dir / "imgindex.htm");
  // The mask gives the named entries rw; the owning group itself has nothing.
  if (!Have("setfacl") || !Have("setfattr") ||
      !Shell("setfacl -m u:" + std::to_string(kOther) + ":rw,g::-,m::rw,o::r " + page) ||
      !Shell("setfattr -n user.origin -v camera-card " + page)) {
    GTEST_SKIP() << "setfacl or setfattr is missing, or this file system takes no ACL or user attribute";
  }
  // The directory's default ACL must not leak into the replaced page.
  ASSERT_TRUE(Shell("setfacl -d -m u:" + std::to_string(kOwner) + ":rwx " + Quoted(dir.path())));
  const struct stat before = StatusOf(dir / "imgindex.htm");
  const std::string acl = Attribute(dir / "imgindex.htm", "system.posix_acl_access");
  const RunResult run = Zarven(dir.path(), {"a.gif"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Body(dir / "imgindex.htm"), kGifEntry);
  const struct stat after = StatusOf(dir / "imgindex.htm");
  EXPECT_NE(after.st_ino, before.st_ino);  // replaced whole, not rewritten
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(Attribute(dir / "imgindex.htm", "system.posix_acl_access"), acl);
  EXPECT_EQ(Attribute(dir / "imgindex.htm", "user.origin"), "camera-card");
  EXPECT_EQ(Listing(dir.path()).size(), 2u);
}

// Directories shared by several users: the page is written wherever a plain
// write could write it, and keeps its owner and group. In a sticky directory
// that anyone may write, another user's page is refused as the kernel's
// protected_regular refuses a plain write there, whatever that setting says.
TEST(PageReplacement, SharedDirectoriesAsOtherUsers) {
  if (geteuid() != 0) GTEST_SKIP() << RootOnly("running as other users");
  if (!Have("setpriv")) GTEST_SKIP() << "setpriv is missing (util-linux)";
  const struct {
    const char* what;
    mode_t directoryMode;
    unsigned pageOwner;
    bool inPlace;  // a page this user cannot own must be written where it stands
    bool refused;
  } cases[] = {
      {"another user's page in a sticky directory", 01777, kOwner, true, true},
      {"another user's page in a setgid and sticky group folder", 03775, kOwner, true, false},
      {"another user's page in a plain shared directory", 0777, kOwner, true, false},
      {"this user's own page in a sticky directory", 01777, kOther, false, false},
  };
  for (const char* regular : {"0", "1"}) {
    const SystemSetting setting("fs/protected_regular", regular);
    if (!setting.ok()) GTEST_SKIP() << "fs.protected_regular cannot be set here";
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", protected_regular " + regular);
      const TempDir dir;
      Prepare(dir);
      ASSERT_EQ(chown(dir.path().c_str(), 0, kTeam), 0);
      ASSERT_EQ(chmod(dir.path().c_str(), c.directoryMode), 0);
      const std::string path = dir / "imgindex.htm";
      WriteFile(path, kOldPage);
      ASSERT_EQ(chown(path.c_str(), c.pageOwner, kTeam), 0);
      ASSERT_EQ(chmod(path.c_str(), 0664), 0);
      const std::string team = std::to_string(kTeam);
      // The measure: a plain write of the same page by the same user.
      WriteFile(dir / "copy.htm", kOldPage);
      const int plain = Plain(dir.path(), "cat copy.htm > imgindex.htm", kOther, kTeam, team);
      if (!c.refused || std::string(regular) == "1") {
        ASSERT_EQ(plain == 0, !c.refused);
      }
      const struct stat before = StatusOf(path);
      const auto listing = Listing(dir.path());
      const RunResult run = Zarven(dir.path(), {"a.gif", "missing.gif"}, {}, kOther, kTeam, team);
      if (c.refused) {
        EXPECT_EQ(run.status, 98);
        EXPECT_EQ(run.out, kCreateFailed);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(Listing(dir.path()), listing);
        EXPECT_EQ(ReadFile(path), kOldPage);
        continue;
      }
      EXPECT_EQ(run.status, 0) << run.out << run.err;
      EXPECT_EQ(Body(path), kGifEntry);
      const struct stat after = StatusOf(path);
      EXPECT_EQ(after.st_uid, c.pageOwner);
      EXPECT_EQ(after.st_gid, kTeam);
      EXPECT_EQ(after.st_mode & 07777, 0664u);
      EXPECT_EQ(after.st_ino == before.st_ino, c.inPlace);
      EXPECT_EQ(Listing(dir.path()).size(), 3u);
    }
  }
}

TEST(PageReplacement, ALinkInAStickyWorldWritableDirectoryIsFollowedOnlyAsTheKernelWould) {
  if (geteuid() != 0) GTEST_SKIP() << RootOnly("links owned by other users");
  if (!Have("setpriv")) GTEST_SKIP() << "setpriv is missing (util-linux)";
  const struct {
    const char* what;
    unsigned linkOwner;
    bool followed;
  } cases[] = {
      {"another user's link", kOwner, false},
      {"the running user's own link", kOther, true},
      {"the directory owner's link", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir dir;
    const TempDir elsewhere;
    Prepare(dir);
    ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
    chmod(elsewhere.path().c_str(), 0777);
    const std::string target = elsewhere / "target.htm";
    WriteFile(target, kOldPage);
    chmod(target.c_str(), 0666);
    ASSERT_EQ(symlink(target.c_str(), (dir / "imgindex.htm").c_str()), 0);
    ASSERT_EQ(lchown((dir / "imgindex.htm").c_str(), c.linkOwner, c.linkOwner), 0);
    const auto before = Listing(dir.path());
    const RunResult run = Zarven(dir.path(), {"a.gif", "missing.gif"}, {}, kOther, kOther);
    if (c.followed) {
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(Body(target), kGifEntry);
    } else {
      EXPECT_EQ(run.status, 98);
      EXPECT_EQ(run.out, kCreateFailed);
      EXPECT_EQ(run.err, "");  // refused before any name was looked at
      EXPECT_EQ(ReadFile(target), kOldPage);
    }
    EXPECT_EQ(Listing(dir.path()), before);
  }
}

// A page planted in a sticky directory that anyone may write: another user's
// is refused for root too, as the kernel's protected_regular refuses root's
// plain write there, and a file with a second name is refused for anyone, as
// a hard link there may point at any file its maker could reach. The
// directory owner's own page is written. The same whatever the settings say.
TEST(PageReplacement, APlantedPageInAStickyWorldWritableDirectoryGives98EvenForRoot) {
  if (geteuid() != 0) GTEST_SKIP() << RootOnly("pages owned by other users");
  if (!Have("setpriv")) GTEST_SKIP() << "setpriv is missing (util-linux)";
  const struct {
    const char* what;
    unsigned directoryOwner;
    unsigned pageOwner;
    int runner;  // -1: root
    bool hardLink;
    bool refused;
  } cases[] = {
      {"another user's page, root's run", 0, kOwner, -1, false, true},
      {"another user's page, a third user's run", 0, kOwner, static_cast<int>(kOther), false, true},
      {"a second name of the running user's own file", 0, kOther, static_cast<int>(kOther), true, true},
      {"a second name of a root-only file, root's run", 0, 0, -1, true, true},
      {"the directory owner's page, root's run", kOwner, kOwner, -1, false, false},
  };
  for (const char* regular : {"0", "1"}) {
    const SystemSetting setting("fs/protected_regular", regular);
    const SystemSetting hardlinks("fs/protected_hardlinks", "0");
    if (!setting.ok() || !hardlinks.ok()) GTEST_SKIP() << "fs.protected_* cannot be set here";
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", protected_regular " + regular);
      const TempDir dir;
      Prepare(dir);
      ASSERT_EQ(chown(dir.path().c_str(), c.directoryOwner, c.directoryOwner), 0);
      ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
      const std::string page = dir / "imgindex.htm";
      // The file a second name would reach, in a directory of its own.
      const std::string elsewhere = dir / "own";
      ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
      const std::string original = elsewhere + "/file.htm";
      WriteFile(c.hardLink ? original : page, kOldPage);
      ASSERT_EQ(chown((c.hardLink ? original : page).c_str(), c.pageOwner, c.pageOwner), 0);
      ASSERT_EQ(chmod((c.hardLink ? original : page).c_str(), 0666), 0);
      if (c.hardLink) {
        ASSERT_EQ(link(original.c_str(), page.c_str()), 0);
      }
      if (c.runner < 0 && !c.hardLink && std::string(regular) == "1") {
        // The measure: the kernel refuses root's own plain write here.
        EXPECT_EQ(Plain(dir.path(), "cat a.gif > imgindex.htm") == 0, !c.refused);
        if (!c.refused) WriteFile(page, kOldPage);
        ASSERT_EQ(ReadFile(page), kOldPage);
      }
      const auto before = Listing(dir.path());
      const RunResult run = Zarven(dir.path(), {"a.gif", "missing.gif"}, {}, c.runner, c.runner);
      const struct stat after = StatusOf(page);
      if (c.refused) {
        EXPECT_EQ(run.status, 98);
        EXPECT_EQ(run.out, kCreateFailed);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(Listing(dir.path()), before);
        EXPECT_EQ(ReadFile(page), kOldPage);
      } else {
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(Body(page), kGifEntry);
      }
      EXPECT_EQ(after.st_uid, c.pageOwner);
      EXPECT_EQ(after.st_mode & 07777, 0666u);
    }
  }
}

// The page's own link leads through a folder where another user's link
// stands: that link meets the same rules as the page's own (followed in a
// sticky folder anyone may write only when it is the runner's or the folder
// owner's), whatever fs.protected_symlinks says, and every link met counts
// toward the eight.
TEST(PageReplacement, EveryLinkOnTheWayToThePageMeetsTheRulesOfItsFolder) {
  if (geteuid() != 0) GTEST_SKIP() << RootOnly("links owned by other users");
  if (!Have("setpriv")) GTEST_SKIP() << "setpriv is missing (util-linux)";
  const struct {
    const char* what;
    int runner;            // -1: root
    unsigned middleOwner;  // who owns the link in the sticky folder
    bool victimExists;     // the file the way leads to is there before the run
    bool refused;
  } cases[] = {
      {"a user's run, another user's link on the way to the runner's private file", static_cast<int>(kOther), kOwner,
       true, true},
      {"root's run, another user's link on the way into a root-only folder", -1, kOwner, false, true},
      {"a user's run, the sticky folder owner's link on the way", static_cast<int>(kOther), 0, true, false},
      {"a user's run, the runner's own link on the way", static_cast<int>(kOther), kOther, true, false},
  };
  for (const char* symlinks : {"0", "1"}) {
    const SystemSetting setting("fs/protected_symlinks", symlinks);
    if (!setting.ok()) GTEST_SKIP() << "fs.protected_symlinks cannot be set here";
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", protected_symlinks " + symlinks);
      const TempDir dir;
      const TempDir shared;
      const TempDir victims;
      Prepare(dir);
      const unsigned runner = c.runner < 0 ? 0 : static_cast<unsigned>(c.runner);
      ASSERT_EQ(chown(dir.path().c_str(), runner, runner), 0);
      ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
      ASSERT_EQ(chmod(shared.path().c_str(), 01777), 0);
      ASSERT_EQ(chown(victims.path().c_str(), runner, runner), 0);
      ASSERT_EQ(chmod(victims.path().c_str(), 0700), 0);
      const std::string victim = victims / "index.htm";
      if (c.victimExists) {
        WriteFile(victim, kOldPage);
        ASSERT_EQ(chown(victim.c_str(), runner, runner), 0);
      }
      ASSERT_EQ(symlink(victims.path().c_str(), (shared / "pub").c_str()), 0);
      ASSERT_EQ(lchown((shared / "pub").c_str(), c.middleOwner, c.middleOwner), 0);
      ASSERT_EQ(symlink((shared / "pub/index.htm").c_str(), (dir / "imgindex.htm").c_str()), 0);
      ASSERT_EQ(lchown((dir / "imgindex.htm").c_str(), runner, runner), 0);
      const RunResult run = Zarven(dir.path(), {"a.gif", "missing.gif"}, {}, c.runner, c.runner);
      if (c.refused) {
        EXPECT_EQ(run.status, 98);
        EXPECT_EQ(run.out, kCreateFailed);
        EXPECT_EQ(run.err, "");
        if (c.victimExists) {
          EXPECT_EQ(ReadFile(victim), kOldPage);
        } else {
          EXPECT_FALSE(std::filesystem::exists(victim));
        }
      } else {
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(Body(victim), kGifEntry);
      }
    }
  }
  // Links in the folder part count as the page's own do: a chain of folder
  // links behind the page's link, eight links in all and then nine.
  for (const int folderLinks : {7, 8}) {
    SCOPED_TRACE(std::to_string(folderLinks + 1) + " links in all");
    const TempDir dir;
    Prepare(dir);
    ASSERT_EQ(mkdir((dir / "real").c_str(), 0755), 0);
    std::string next = "real";
    for (int i = folderLinks; i >= 1; --i) {
      const std::string name = "l" + std::to_string(i);
      ASSERT_EQ(symlink(next.c_str(), (dir / name).c_str()), 0);
      next = name;
    }
    ASSERT_EQ(symlink("l1/page.htm", (dir / "imgindex.htm").c_str()), 0);
    const RunResult run = Zarven(dir.path(), {"a.gif"});
    if (folderLinks + 1 <= 8) {
      EXPECT_EQ(run.status, 0) << run.out;
      EXPECT_EQ(Body(dir / "real/page.htm"), kGifEntry);
    } else {
      EXPECT_EQ(run.status, 98);
      EXPECT_FALSE(std::filesystem::exists(dir / "real/page.htm"));
    }
  }
}

// A page that is a mount point of its own, as a container's bind mount of
// one file makes it, cannot be renamed over: it is written where it stands.
// A page in a folder that is itself a mount point is replaced as anywhere.
TEST(PageReplacement, APageMountedOnItsOwnIsWrittenWhereItStands) {
  if (geteuid() != 0) GTEST_SKIP() << RootOnly("a bind mount");
  for (const bool fileMounted : {true, false}) {
    SCOPED_TRACE(fileMounted ? "the page a bind mount of a file" : "the folder a bind mount");
    const TempDir dir;
    const TempDir source;
    Prepare(dir);
    Prepare(source);
    WriteFile(dir / "imgindex.htm", "the page under the mount");
    WriteFile(source / "imgindex.htm", kOldPage);
    const std::string mounted = fileMounted ? dir / "imgindex.htm" : dir.path();
    const std::string from = fileMounted ? source / "imgindex.htm" : source.path();
    if (mount(from.c_str(), mounted.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      GTEST_SKIP() << "no bind mount here: " << std::strerror(errno);
    }
    // The page knows a mount point of its own by the mount ids that statx
    // gives; an emulator of another architecture may pass them on as zeros,
    // and then the page cannot be told from a plain one (its rename fails,
    // the run ends 97 and keeps the page).
    struct statx pageMount {};
    struct statx folderMount {};
    const bool idsHere =
        statx(AT_FDCWD, (dir / "imgindex.htm").c_str(), 0, STATX_MNT_ID, &pageMount) == 0 &&
        statx(AT_FDCWD, dir.path().c_str(), 0, STATX_MNT_ID, &folderMount) == 0 &&
        (pageMount.stx_mask & folderMount.stx_mask & STATX_MNT_ID) != 0 &&
        (pageMount.stx_mnt_id != folderMount.stx_mnt_id) == fileMounted;
    if (!idsHere) {
      umount(mounted.c_str());
      GTEST_SKIP() << "statx gives no mount ids that tell the mounts apart here";
    }
    const struct stat before = StatusOf(dir / "imgindex.htm");
    const RunResult run = Zarven(dir.path(), {"a.gif"});
    const struct stat after = StatusOf(dir / "imgindex.htm");
    umount(mounted.c_str());
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(Body(source / "imgindex.htm"), kGifEntry);
    EXPECT_EQ(after.st_ino == before.st_ino, fileMounted);
    if (fileMounted) {
      EXPECT_EQ(ReadFile(dir / "imgindex.htm"), "the page under the mount");
    }
  }
}

// A user who may only read the page (a link to a page in the web root, 0644)
// holds a lock on it, of each kind, for as long as the run lasts: the run is
// delayed, never stopped, and writes its whole page.
TEST(PageReplacement, AReadersLockDelaysARunButNeverStopsIt) {
  if (geteuid() != 0) GTEST_SKIP() << RootOnly("a reader who is another user");
  const struct {
    const char* what;
    int (*take)(int fd);
  } cases[] = {
      {"flock, exclusive", [](int fd) { return flock(fd, LOCK_EX); }},
      {"flock, shared", [](int fd) { return flock(fd, LOCK_SH); }},
      {"a POSIX read lock", [](int fd) {
         struct flock lock{};
         lock.l_type = F_RDLCK;
         return fcntl(fd, F_SETLK, &lock);
       }},
      {"an open file description's read lock", [](int fd) {
         struct flock lock{};
         lock.l_type = F_RDLCK;
         return fcntl(fd, F_OFD_SETLK, &lock);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir dir;
    const TempDir web;
    const TempDir flags;
    Prepare(dir);
    chmod(web.path().c_str(), 0755);
    chmod(flags.path().c_str(), 0777);
    const std::string page = web / "index.htm";
    WriteFile(page, kOldPage);
    ASSERT_EQ(chmod(page.c_str(), 0644), 0);
    ASSERT_EQ(symlink(page.c_str(), (dir / "imgindex.htm").c_str()), 0);
    const std::string flag = flags / "locked";
    const pid_t test = getpid();
    const pid_t reader = fork();
    if (reader == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(kOther) != 0 || setuid(kOther) != 0) _exit(1);
      EndWithTheTest(test);
      const int fd = open(page.c_str(), O_RDONLY);
      if (fd < 0 || c.take(fd) != 0) _exit(1);
      close(open(flag.c_str(), O_WRONLY | O_CREAT, 0644));
      for (;;) pause();
    }
    const Awaited locked = AwaitFile(flag, reader);
    if (locked != kThere) {
      kill(reader, SIGKILL);
      waitpid(reader, nullptr, 0);
    }
    ASSERT_EQ(locked, kThere) << NotAwaited(locked, "the reader's lock");
    const RunResult run = Zarven(dir.path(), {"a.gif"});
    kill(reader, SIGKILL);
    waitpid(reader, nullptr, 0);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(Body(page), kGifEntry);
  }
}

TEST(PageReplacement, AnAppendOnlyOrImmutablePageGives98AtOnce) {
  if (geteuid() != 0) GTEST_SKIP() << RootOnly("chattr +a and +i");
  if (!Have("chattr")) GTEST_SKIP() << "chattr is missing (e2fsprogs)";
  for (const char* flag : {"a", "i"}) {
    SCOPED_TRACE(flag);
    const TempDir dir;
    Prepare(dir);
    const std::string page = dir / "imgindex.htm";
    WriteFile(page, kOldPage);
    if (!Shell("chattr +" + std::string(flag) + " " + Quoted(page))) {
      GTEST_SKIP() << "the file system of " << dir.path() << " takes no chattr flags";
    }
    const auto before = Listing(dir.path());
    const RunResult run = Zarven(dir.path(), {"a.gif", "missing.gif"});
    const auto after = Listing(dir.path());
    Shell("chattr -" + std::string(flag) + " " + Quoted(page));
    EXPECT_EQ(run.status, 98);
    EXPECT_EQ(run.out, kCreateFailed);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(after, before);
    EXPECT_EQ(ReadFile(page), kOldPage);
  }
}

TEST(PageReplacement, NoInodeForTheTemporaryFileGives98AndChangesNothing) {
  if (geteuid() != 0) GTEST_SKIP() << RootOnly("mounting a tmpfs");
  const TempDir images;
  Prepare(images);
  for (const bool hadPage : {true, false}) {
    SCOPED_TRACE(hadPage ? "a previous page" : "no previous page, room for one file");
    const TempDir dir;
    if (mount("zarven-test", dir.path().c_str(), "tmpfs", 0, "size=1m,nr_inodes=8,mode=0755") != 0) {
      GTEST_SKIP() << "this system lets no tmpfs be mounted here (" << std::strerror(errno) << ")";
    }
    if (hadPage) WriteFile(dir / "imgindex.htm", kOldPage);
    int fillers = 0;
    while (std::ofstream(dir / ("filler" + std::to_string(fillers))).good()) ++fillers;
    // With no page, one inode is left: enough for the page, not for both.
    if (!hadPage) std::filesystem::remove(dir / "filler0");
    const auto before = Listing(dir.path());
    const RunResult run = Zarven(dir.path(), {images / "a.gif", "missing.gif"});
    const auto after = Listing(dir.path());
    const Bytes page = hadPage ? ReadFile(dir / "imgindex.htm") : "";
    umount(dir.path().c_str());
    EXPECT_GT(fillers, 0);
    EXPECT_EQ(run.status, 98);
    EXPECT_EQ(run.out, kCreateFailed);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(after, before);
    if (hadPage) {
      EXPECT_EQ(page, kOldPage);
    }
  }
}

TEST(PageReplacement, AFileSystemThatRefusesChmodTakesThePageAsAPlainCreateWould) {
  if (geteuid() != 0) GTEST_SKIP() << RootOnly("a FUSE mount");
  if (!Have("bindfs")) GTEST_SKIP() << "bindfs is missing";
  if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "this system has no /dev/fuse";
  const TempDir backing;
  const TempDir mounted;
  Prepare(backing);
  const std::string mount = "bindfs --chmod-deny -o allow_other " + Quoted(backing.path()) + " " + Quoted(mounted.path());
  if (!Shell(mount)) GTEST_SKIP() << "bindfs could not mount here";
  const std::string page = mounted / "imgindex.htm";
  ASSERT_NE(chmod((mounted / "a.gif").c_str(), 0600), 0);  // the mount refuses chmod indeed
  // No page yet: a plain create works there, and so must the run.
  ASSERT_EQ(Plain(mounted.path(), ": > plain.htm"), 0);
  const RunResult fresh = Zarven(mounted.path(), {"a.gif"});
  const struct stat created = StatusOf(page);
  const struct stat plain = StatusOf(mounted / "plain.htm");
  // A page whose mode a new file cannot get under the umask: written in place.
  // Mounted afresh, so that no mode the mount still holds hides the change.
  Shell("umount " + Quoted(mounted.path()));
  chmod((backing / "imgindex.htm").c_str(), 0666);
  ASSERT_TRUE(Shell(mount));
  const struct stat widened = StatusOf(page);
  const RunResult again = Zarven(mounted.path(), {"a.gif", "a.gif"});
  const struct stat after = StatusOf(page);
  const std::string body = Body(page);
  const auto listing = Listing(mounted.path());
  Shell("umount " + Quoted(mounted.path()));
  EXPECT_EQ(fresh.status, 0) << fresh.out;
  EXPECT_EQ(created.st_mode, plain.st_mode);
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(body, kGifEntry + kGifEntry + kBreak);
  EXPECT_EQ(after.st_mode & 07777, 0666u);
  EXPECT_EQ(after.st_ino, widened.st_ino);
  EXPECT_EQ(listing.size(), 3u);
}

// The page stops part-way, after its first block reached the temporary file,
// and then the signal comes, as from `kill` or `timeout -s`. The shell has job
// control on, so that the run starts with no signal ignored.
TEST(PageReplacement, EverySignalThatEndsTheRunRemovesTheTemporaryFile) {
  const int signals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGABRT,   SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM,      SIGTERM,
                         SIGXCPU, SIGXFSZ, SIGSYS,  SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR,  SIGRTMIN + 1, SIGRTMAX};
  for (const int signal : signals) {
    for (const bool hadPage : {true, false}) {
      SCOPED_TRACE(std::string(strsignal(signal)) + (hadPage ? ", a previous page" : ", no previous page"));
      const TempDir dir;
      const TempDir flags;
      Prepare(dir);
      if (hadPage) WriteFile(dir / "imgindex.htm", kOldPage);
      const auto before = Listing(dir.path());
      const std::string flag = flags / "paused";
      // No core file: it would land beside the page.
      std::vector<std::string> args{
          "-c",
          "set -m; ulimit -c 0; \"$@\" & run=$!; tries=0\n"
          "while [ ! -e " + Quoted(flag) + " ] && [ $tries -lt 3000 ]; do sleep 0.01; tries=$((tries + 1)); done\n"
          "kill -s " + std::to_string(signal) + " $run; wait $run; echo \"status $?\"",
          "bash", ZARVEN_BIN};
      args.insert(args.end(), 3000, "a.gif");
      const RunResult run = RunProgram("/bin/bash", args, dir.path(),
                                       {std::string("LD_PRELOAD=") + FAULT_PRELOAD, "ZARVEN_PAUSE_AFTER=65536",
                                        "ZARVEN_PAUSED_FLAG=" + flag});
      EXPECT_TRUE(std::filesystem::exists(flag));
      EXPECT_EQ(run.out, "status " + std::to_string(128 + signal) + "\n");
      EXPECT_EQ(Listing(dir.path()), before);
      if (hadPage) {
        EXPECT_EQ(ReadFile(dir / "imgindex.htm"), kOldPage);
      }
    }
  }
}

// The two that come from the run's own doing: a reader that went away, and a
// file size limit.
TEST(PageReplacement, SigpipeAndSigxfszFromTheRunItselfLeaveThePreviousPage) {
  const struct {
    const char* what;
    const char* line;
    int signal;
  } cases[] = {
      {"standard error into a pipe whose reader left", "ulimit -c 0; \"$@\" 2>&1 | true; echo \"status ${PIPESTATUS[0]}\"",
       SIGPIPE},
      {"ulimit -f", "ulimit -c 0 -f 8; \"$@\"; echo \"status $?\"", SIGXFSZ},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir dir;
    Prepare(dir);
    WriteFile(dir / "imgindex.htm", kOldPage);
    const auto before = Listing(dir.path());
    // 3000 names: about 350 KB of page, and as many messages for the pipe.
    std::vector<std::string> args{"-c", c.line, "bash", ZARVEN_BIN};
    args.insert(args.end(), 3000, std::string(c.signal == SIGPIPE ? "missing.gif" : "a.gif"));
    const RunResult run = RunProgram("/bin/bash", args, dir.path());
    EXPECT_EQ(run.out, "status " + std::to_string(128 + c.signal) + "\n");
    EXPECT_EQ(Listing(dir.path()), before);
    EXPECT_EQ(ReadFile(dir / "imgindex.htm"), kOldPage);
  }
}

TEST(PageReplacement, TheTemporaryFileReachesTheDiskBeforeTheRename) {
  if (!Have("strace")) GTEST_SKIP() << "strace is missing";
  const TempDir dir;
  Prepare(dir);
  WriteFile(dir / "imgindex.htm", kOldPage);
  const std::string trace = dir / "trace";
  // The leak check of a sanitizer build cannot run under a tracer.
  const RunResult run = RunProgram(
      "/usr/bin/strace", {"-o", trace, "-e", "trace=openat,fsync,fdatasync,rename,renameat,renameat2", ZARVEN_BIN, "a.gif"},
      dir.path(), {"ASAN_OPTIONS=detect_leaks=0"});
  if (run.status != 0 && run.err.find("ptrace") != std::string::npos) {
    GTEST_SKIP() << "strace may not trace here: " << run.err;
  }
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> calls;
  std::ifstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(".imgindex.htm.") != std::string::npos || line.rfind("fsync", 0) == 0 ||
        line.rfind("fdatasync", 0) == 0) {
      calls.push_back(line);
    }
  }
  // The temporary file opened, its descriptor synced, then renamed.
  ASSERT_EQ(calls.size(), 3u) << ReadFile(trace);
  EXPECT_EQ(calls[0].rfind("openat", 0), 0u);
  const std::string descriptor = calls[0].substr(calls[0].rfind(' ') + 1);
  EXPECT_TRUE(calls[1].rfind("fsync(" + descriptor + ")", 0) == 0 ||
              calls[1].rfind("fdatasync(" + descriptor + ")", 0) == 0)
      << calls[1];
  EXPECT_EQ(calls[2].rfind("rename", 0), 0u) << calls[2];
  EXPECT_EQ(Body(dir / "imgindex.htm"), kGifEntry);
}

}  // namespace
