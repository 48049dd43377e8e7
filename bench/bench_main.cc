// SPDX-License-Identifier: MIT
// Times zarven over a directory of many small images against the floor program
// and the tools a user might pick instead, in interleaved rounds, and records
// peak memory. The image directory is generated once from a few encoded seed
// files, copied and patched, then reused by later runs. With --cold it times
// zarven, the floor and the read-ahead loops (hinted, checked, and checked
// through io_uring) with the files' pages evicted before every run and again
// with them cached, at 2,000 files and at N, and counts zarven's threads; with
// --fresh-mount too on a copy of the files in an ext4 image mounted afresh,
// through a loop device with direct I/O, before every run (as root).
// With --all-sizes it times zarven with and without that option, the floors
// (one read, a second read, a walk over the segment lengths) and the checked
// ring loop that walks too, over directories of camera-style JPEG files of
// 2,000 and N files, cold, warm and (--fresh-mount) on a fresh mount.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Bump when the generated files change, so that older directories are remade.
constexpr int kLayoutVersion = 1;
constexpr int kLargeFiles = 100;
constexpr std::size_t kLargeTail = 4u << 20;

struct Options {
  std::string dir;
  std::string seeds;
  std::string zarven;
  std::string floor;
  std::string peakRss;
  std::string peers;  // bench/peers, next to bench/node_modules
  std::string readahead;
  std::string previous;  // an earlier zarven to hold this one against
  int files = 20000;
  int reps = 5;
  bool withPeers = true;
  bool cold = false;
  bool freshMount = false;
  bool allSizes = false;
};

using Bytes = std::string;

bool ReadWhole(const fs::path& path, Bytes* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool WriteWhole(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

void PutU16BE(Bytes& bytes, std::size_t at, unsigned value) {
  bytes[at] = static_cast<char>(value >> 8 & 0xFF);
  bytes[at + 1] = static_cast<char>(value & 0xFF);
}

void PutU16LE(Bytes& bytes, std::size_t at, unsigned value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>(value >> 8 & 0xFF);
}

// Offset of the lines field of the first SOF0 or SOF2 segment, or 0 when the
// segments do not lead to one.
std::size_t FrameSizeOffset(const Bytes& jpeg) {
  std::size_t at = 2;
  while (at + 9 <= jpeg.size() && static_cast<unsigned char>(jpeg[at]) == 0xFF) {
    const unsigned code = static_cast<unsigned char>(jpeg[at + 1]);
    if (code == 0xC0 || code == 0xC2) return at + 5;
    const unsigned length =
        static_cast<unsigned>(static_cast<unsigned char>(jpeg[at + 2])) << 8 | static_cast<unsigned char>(jpeg[at + 3]);
    if (length < 2) return 0;
    at += 2 + length;
  }
  return 0;
}

// kCamera: Exif first with a thumbnail, 10 to 60 KB before the frame header.
enum class Kind { kJfif, kGif, kExif, kOther, kCamera };

struct Seed {
  Kind kind;
  std::string file;
  std::string extension;
  Bytes bytes;
  std::size_t sizeOffset = 0;  // where the patched width and height go
};

bool LoadSeeds(const std::string& dir, std::vector<Seed>* seeds) {
  const struct {
    Kind kind;
    const char* file;
    const char* extension;
  } table[] = {
      {Kind::kJfif, "jfif-small.jpg", ".jpg"},         {Kind::kJfif, "jfif-medium.jpg", ".jpg"},
      {Kind::kJfif, "jfif-large.jpg", ".jpg"},         {Kind::kJfif, "jfif-gray.jpg", ".jpg"},
      {Kind::kJfif, "progressive-medium.jpg", ".jpg"}, {Kind::kJfif, "progressive-large.jpg", ".jpg"},
      {Kind::kGif, "gif-small.gif", ".gif"},           {Kind::kGif, "gif-medium.gif", ".gif"},
      {Kind::kGif, "gif-large.gif", ".gif"},           {Kind::kExif, "exif-small.jpg", ".jpg"},
      {Kind::kExif, "exif-large.jpg", ".jpg"},         {Kind::kOther, "other-small.png", ".png"},
      {Kind::kOther, "other-large.png", ".png"},       {Kind::kOther, "other.bmp", ".bmp"},
      {Kind::kOther, "other.txt", ".txt"},             {Kind::kCamera, "camera-small.jpg", ".jpg"},
      {Kind::kCamera, "camera-large.jpg", ".jpg"},
  };
  for (const auto& entry : table) {
    Seed seed{entry.kind, entry.file, entry.extension, {}, 0};
    if (!ReadWhole(fs::path(dir) / entry.file, &seed.bytes)) {
      std::fprintf(stderr, "zarven-bench: cannot read seed %s/%s\n", dir.c_str(), entry.file);
      return false;
    }
    if (entry.kind == Kind::kJfif || entry.kind == Kind::kExif || entry.kind == Kind::kCamera) {
      seed.sizeOffset = FrameSizeOffset(seed.bytes);
      if (seed.sizeOffset == 0) {
        std::fprintf(stderr, "zarven-bench: no frame header in seed %s\n", entry.file);
        return false;
      }
    } else if (entry.kind == Kind::kGif) {
      seed.sizeOffset = 6;
    }
    seeds->push_back(std::move(seed));
  }
  return true;
}

// A copy of seed with its size patched and tail extra bytes appended after
// the image's end, where readers do not look.
Bytes PatchedCopy(const Seed& seed, std::mt19937& random, std::size_t tail) {
  Bytes bytes = seed.bytes;
  const unsigned width = 16 + random() % 3000;
  const unsigned height = 16 + random() % 2000;
  if (seed.kind == Kind::kGif) {
    PutU16LE(bytes, seed.sizeOffset, width);
    PutU16LE(bytes, seed.sizeOffset + 2, height);
  } else if (seed.sizeOffset != 0) {
    PutU16BE(bytes, seed.sizeOffset, height);
    PutU16BE(bytes, seed.sizeOffset + 2, width);
  }
  bytes.append(tail, seed.kind == Kind::kOther && seed.extension == ".txt" ? 't' : '\0');
  return bytes;
}

std::string Stamp(int count) {
  return "layout " + std::to_string(kLayoutVersion) + " files " + std::to_string(count) + "\n";
}

// The names of a complete directory made earlier, or nothing.
std::vector<std::string> ReadManifest(const fs::path& dir, int count) {
  Bytes stamp;
  Bytes manifest;
  if (!ReadWhole(dir / ".complete", &stamp) || stamp != Stamp(count)) return {};
  if (!ReadWhole(dir / ".names", &manifest)) return {};
  std::vector<std::string> names;
  std::size_t start = 0;
  for (std::size_t end; (end = manifest.find('\n', start)) != Bytes::npos; start = end + 1) {
    names.push_back(manifest.substr(start, end - start));
  }
  if (static_cast<int>(names.size()) != count) return {};
  return names;
}

// Makes count files: 40% JFIF (a third of them progressive), 30% GIF, 20%
// Exif-first JPEG, 10% other, in shuffled order, or with camera only
// camera-style files, each with a tail of up to maxTail bytes.
std::vector<std::string> Generate(const fs::path& dir, int count, const std::vector<Seed>& seeds,
                                  std::size_t minTail, std::size_t maxTail, bool camera = false) {
  std::vector<std::string> existing = ReadManifest(dir, count);
  if (!existing.empty()) return existing;

  std::fprintf(stderr, "zarven-bench: generating %d files in %s\n", count, dir.c_str());
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::mt19937 random(20261216);
  std::vector<Kind> kinds;
  const int jfif = count * 4 / 10;
  const int gif = count * 3 / 10;
  const int exif = count * 2 / 10;
  kinds.insert(kinds.end(), jfif, Kind::kJfif);
  kinds.insert(kinds.end(), gif, Kind::kGif);
  kinds.insert(kinds.end(), exif, Kind::kExif);
  kinds.insert(kinds.end(), count - jfif - gif - exif, Kind::kOther);
  if (camera) kinds.assign(count, Kind::kCamera);
  std::shuffle(kinds.begin(), kinds.end(), random);

  std::vector<std::string> names;
  Bytes manifest;
  for (int i = 0; i < count; ++i) {
    std::vector<const Seed*> choices;
    for (const Seed& seed : seeds) {
      if (seed.kind == kinds[i]) choices.push_back(&seed);
    }
    const Seed& seed = *choices[random() % choices.size()];
    const std::size_t tail = minTail + random() % (maxTail - minTail + 1);
    char name[32];
    std::snprintf(name, sizeof name, "img%05d%s", i, seed.extension.c_str());
    if (!WriteWhole(dir / name, PatchedCopy(seed, random, tail))) {
      std::fprintf(stderr, "zarven-bench: cannot write %s/%s\n", dir.c_str(), name);
      return {};
    }
    names.emplace_back(name);
    manifest += name;
    manifest += '\n';
  }
  if (!WriteWhole(dir / ".names", manifest) || !WriteWhole(dir / ".complete", Stamp(count))) return {};
  return names;
}

struct Outcome {
  double seconds = -1;
  int status = -1;
};

// The number of threads of process, or 0 when it cannot be read.
int ThreadsOf(pid_t process) {
  std::ifstream status("/proc/" + std::to_string(process) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  }
  return 0;
}

// Runs program with the names in dir, all output to /dev/null. With
// mostThreads, the child's thread count is looked at every 100 us while it
// runs (kernel workers of an io_uring count as its threads), and the most
// seen is kept there; such a run is not timed.
Outcome Run(const std::vector<std::string>& program, const std::vector<std::string>& names,
            const fs::path& dir, int* mostThreads = nullptr) {
  std::vector<char*> argv;
  for (const std::string& word : program) argv.push_back(const_cast<char*>(word.c_str()));
  for (const std::string& name : names) argv.push_back(const_cast<char*>(name.c_str()));
  argv.push_back(nullptr);

  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (chdir(dir.c_str()) != 0) _exit(126);
    // A list of 200,000 names is more than the usual 8 MiB stack lets exec
    // take (a quarter of it): the stack limit is raised for every contender
    // alike, as a user's shell would have to.
    std::size_t listBytes = 0;
    for (const char* word : argv) listBytes += word == nullptr ? 0 : std::strlen(word) + 1 + sizeof word;
    struct rlimit stack;
    if (getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY && stack.rlim_cur / 4 < 2 * listBytes) {
      const rlim_t wanted = 8 * listBytes;
      stack.rlim_cur = stack.rlim_max == RLIM_INFINITY || wanted < stack.rlim_max ? wanted : stack.rlim_max;
      setrlimit(RLIMIT_STACK, &stack);
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }
  Outcome outcome;
  if (child < 0) return outcome;
  int status = 0;
  if (mostThreads != nullptr) {
    *mostThreads = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
      *mostThreads = std::max(*mostThreads, ThreadsOf(child));
      usleep(100);
    }
  } else if (waitpid(child, &status, 0) != child) {
    return outcome;
  }
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

// Peak resident memory of program over names, in KiB, or -1.
long PeakRss(const Options& options, const std::vector<std::string>& program,
             const std::vector<std::string>& names, const fs::path& dir) {
  const fs::path result = fs::absolute(fs::path(options.dir) / "peak-rss.txt");
  fs::remove(result);
  std::vector<std::string> wrapped{fs::absolute(options.peakRss), result};
  wrapped.insert(wrapped.end(), program.begin(), program.end());
  Run(wrapped, names, dir);
  Bytes text;
  if (!ReadWhole(result, &text) || text.empty()) return -1;
  return std::atol(text.c_str());
}

bool Succeeds(const std::vector<std::string>& command) {
  return Run(command, {}, fs::current_path()).status == 0;
}

struct Contender {
  std::string label;
  std::vector<std::string> command;
  std::vector<double> seconds;
  long maxRssKiB = 0;
  long maxRssSmallKiB = 0;
};

std::vector<Contender> Contenders(const Options& options) {
  std::vector<Contender> contenders;
  contenders.push_back({"zarven", {fs::absolute(options.zarven)}, {}, 0, 0});
  contenders.push_back({"floor (stat, open, read 4196, close)", {fs::absolute(options.floor)}, {}, 0, 0});
  if (!options.withPeers) return contenders;

  if (Succeeds({"identify", "-version"})) {
    contenders.push_back({"identify -ping -format '%w %h'", {"identify", "-ping", "-format", "%w %h\n"}, {}, 0, 0});
  }
  if (Succeeds({"file", "--version"})) contenders.push_back({"file", {"file"}, {}, 0, 0});
  const std::string python = fs::absolute(fs::path(options.peers) / "imagesize_sizes.py");
  for (const char* interpreter : {"/usr/bin/python3", "python3"}) {
    if (Succeeds({interpreter, "-c", "import imagesize"})) {
      contenders.push_back({"python3 imagesize", {interpreter, python}, {}, 0, 0});
      break;
    }
  }
  const fs::path peers = fs::absolute(options.peers);
  if (fs::exists(peers.parent_path() / "node_modules" / "image-size") && Succeeds({"node", "--version"})) {
    contenders.push_back({"node image-size", {"node", peers / "image_size_sizes.js"}, {}, 0, 0});
  }
  return contenders;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--no-peers") {
      options->withPeers = false;
      continue;
    }
    if (flag == "--cold") {
      options->cold = true;
      continue;
    }
    if (flag == "--fresh-mount") {
      options->freshMount = true;
      continue;
    }
    if (flag == "--all-sizes") {
      options->allSizes = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    const std::string value = argv[++i];
    if (flag == "--dir") {
      options->dir = value;
    } else if (flag == "--seeds") {
      options->seeds = value;
    } else if (flag == "--zarven") {
      options->zarven = value;
    } else if (flag == "--floor") {
      options->floor = value;
    } else if (flag == "--peak-rss") {
      options->peakRss = value;
    } else if (flag == "--peers") {
      options->peers = value;
    } else if (flag == "--readahead") {
      options->readahead = value;
    } else if (flag == "--previous") {
      options->previous = value;
    } else if (flag == "--files") {
      options->files = std::atoi(value.c_str());
    } else if (flag == "--reps") {
      options->reps = std::atoi(value.c_str());
    } else {
      return false;
    }
  }
  return !options->dir.empty() && !options->seeds.empty() && !options->zarven.empty() &&
         !options->floor.empty() && !options->peakRss.empty() && !options->peers.empty() && options->files >= 100 &&
         options->reps >= 1 && (!options->cold || !options->readahead.empty());
}

// Drops the files' pages from the page cache and counts, with mincore, the
// pages still resident afterwards (0 when all went). The files must be clean,
// so everything is synced first. Names and inodes stay cached.
long Evict(const fs::path& dir, const std::vector<std::string>& names) {
  sync();
  for (const std::string& name : names) {
    const int fd = open((dir / name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
  }
  const long pageSize = sysconf(_SC_PAGESIZE);
  std::vector<unsigned char> residency;
  long left = 0;
  for (const std::string& name : names) {
    const int fd = open((dir / name).c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status;
    if (fd < 0 || fstat(fd, &status) != 0 || status.st_size == 0) {
      if (fd >= 0) close(fd);
      continue;
    }
    const std::size_t length = static_cast<std::size_t>(status.st_size);
    void* map = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (map == MAP_FAILED) return -1;
    residency.assign((length + static_cast<std::size_t>(pageSize) - 1) / static_cast<std::size_t>(pageSize), 0);
    if (mincore(map, length, residency.data()) != 0) left = -1;
    for (const unsigned char page : residency) left += page & 1;
    munmap(map, length);
    if (left < 0) return -1;
  }
  return left;
}

struct ColdContender {
  std::string label;
  std::vector<std::string> command;
  std::vector<double> cold;
  std::vector<double> warm;
  std::vector<double> fresh;
};

bool Shell(const std::string& line) { return std::system(("{ " + line + "; } >/dev/null 2>&1").c_str()) == 0; }

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// A copy of an image directory in an ext4 image of its own, mounted afresh for
// every run through a loop device with direct I/O: when the run starts, nothing
// of that file system (names, inodes, data) is in any cache, as on a card just
// put in or a disk after a reboot.
struct FreshMount {
  fs::path image;
  fs::path point;
  std::string device;  // the loop device while mounted
};

// Makes the image once; a file beside it marks it complete.
bool MakeImage(const fs::path& images, const std::vector<std::string>& names, const FreshMount& mount) {
  const fs::path done = mount.image.string() + ".complete";
  if (fs::exists(done)) return true;
  std::uintmax_t bytes = 0;
  for (const std::string& name : names) bytes += fs::file_size(images / name);
  // Each file rounds up to whole 4 KiB blocks, and ext4 keeps its own share.
  // Whole MiB, so that the loop device takes all of it.
  const std::uintmax_t size = (((bytes + bytes / 4 + names.size() * 8192) >> 20) + 64) << 20;
  fs::create_directories(mount.point);
  const bool made = Shell("rm -f " + Quoted(mount.image) + " && truncate -s " + std::to_string(size) + " " +
                          Quoted(mount.image) + " && mkfs.ext4 -q -F " + Quoted(mount.image)) &&
                    Shell("mount -o loop " + Quoted(mount.image) + " " + Quoted(mount.point));
  if (!made) return false;
  bool copied = true;
  for (const std::string& name : names) {
    std::error_code error;
    fs::copy_file(images / name, mount.point / name, error);
    copied = copied && !error;
  }
  const bool unmounted = Shell("umount " + Quoted(mount.point));
  return copied && unmounted && WriteWhole(done, "");
}

bool Mount(FreshMount* mount) {
  // What the copy left of the image file in the page cache goes first; with
  // direct I/O the loop device brings nothing of it back.
  const int fd = open(mount->image.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  fdatasync(fd);
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  close(fd);
  FILE* losetup = popen(("losetup --find --show --direct-io=on " + Quoted(mount->image) + " 2>/dev/null").c_str(), "r");
  if (losetup == nullptr) return false;
  char device[64] = "";
  const bool found = std::fgets(device, sizeof device, losetup) != nullptr;
  if (pclose(losetup) != 0 || !found) return false;
  mount->device = device;
  while (!mount->device.empty() && mount->device.back() == '\n') mount->device.pop_back();
  if (Shell("mount -o noatime " + mount->device + " " + Quoted(mount->point))) return true;
  Shell("losetup -d " + mount->device);
  return false;
}

// Unmounting and detaching the loop device drops every page, name and inode
// of that file system from the caches.
void Unmount(FreshMount* mount) {
  Shell("umount " + Quoted(mount->point));
  Shell("losetup -d " + mount->device);
}

// One run of command over names in a fresh mount; -1 when no mount was had.
double FreshRun(const std::vector<std::string>& command, const std::vector<std::string>& names, FreshMount* mount) {
  if (!Mount(mount)) return -1;
  const double seconds = Run(command, names, mount->point).seconds;
  Unmount(mount);
  return seconds;
}

struct Threads {
  int cold = 0;
  int warm = 0;
};

// Per-file medians of zarven and the others, cold and warm, over one directory.
// Every cold run follows an eviction that left no page of the files behind.
bool ColdRounds(const Options& options, const fs::path& images, const std::vector<std::string>& names,
                std::vector<ColdContender>& contenders, Threads* threads, FreshMount* fresh) {
  for (ColdContender& c : contenders) {
    const Outcome outcome = Run(c.command, names, images);
    if (outcome.seconds < 0 || outcome.status == 126 || outcome.status == 127) {
      std::fprintf(stderr, "zarven-bench: %s did not run\n", c.label.c_str());
      return false;
    }
  }
  for (int round = 0; round < options.reps; ++round) {
    for (std::size_t k = 0; k < contenders.size(); ++k) {
      ColdContender& c = contenders[(k + static_cast<std::size_t>(round)) % contenders.size()];
      const long left = Evict(images, names);
      if (left != 0) {
        std::fprintf(stderr, "zarven-bench: %ld pages of %s stayed cached\n", left, images.c_str());
        return false;
      }
      c.cold.push_back(Run(c.command, names, images).seconds);
    }
    // The cold runs left the first bytes cached: the warm runs find them there.
    for (std::size_t k = 0; k < contenders.size(); ++k) {
      ColdContender& c = contenders[(k + static_cast<std::size_t>(round)) % contenders.size()];
      c.warm.push_back(Run(c.command, names, images).seconds);
    }
    for (std::size_t k = 0; fresh != nullptr && k < contenders.size(); ++k) {
      ColdContender& c = contenders[(k + static_cast<std::size_t>(round)) % contenders.size()];
      const double seconds = FreshRun(c.command, names, fresh);
      if (seconds < 0) {
        std::fprintf(stderr, "zarven-bench: %s could not be mounted afresh\n", fresh->image.c_str());
        return false;
      }
      c.fresh.push_back(seconds);
    }
    std::fprintf(stderr, "zarven-bench: %s: round %d of %d done\n", images.c_str(), round + 1, options.reps);
  }
  // zarven's threads, in runs of their own that are not timed.
  if (Evict(images, names) != 0) return false;
  Run(contenders[0].command, names, images, &threads->cold);
  Run(contenders[0].command, names, images, &threads->warm);
  return true;
}

// ColdRounds over images, with a fresh mount of a copy named fresh (made once)
// where withFresh.
bool TimeRounds(const Options& options, const fs::path& images, const std::vector<std::string>& names,
                const std::string& fresh, bool withFresh, std::vector<ColdContender>& contenders, Threads* threads) {
  FreshMount mount{fs::path(options.dir) / (fresh + ".img"), fs::path(options.dir) / fresh, ""};
  if (withFresh && !MakeImage(images, names, mount)) {
    std::fprintf(stderr, "zarven-bench: could not make %s (mkfs.ext4, a loop device)\n", mount.image.c_str());
    return false;
  }
  return ColdRounds(options, images, names, contenders, threads, withFresh ? &mount : nullptr);
}

// Each contender's median time per file in microseconds, in state ("fresh
// mount", "cold" or "warm").
std::vector<double> PerFile(const std::vector<ColdContender>& contenders, const std::string& state, int count) {
  std::vector<double> perFile;
  for (const ColdContender& c : contenders) {
    perFile.push_back(Median(state == "fresh mount" ? c.fresh : state == "cold" ? c.cold : c.warm) / count * 1e6);
  }
  return perFile;
}

// Whether the checked ring loop reads over names in images what a
// sequential pass reads: the digests of the bytes each used, noted in notes.
bool RingLoopReadsAsASequentialPass(const Options& options, const fs::path& images,
                                    const std::vector<std::string>& names, std::string* notes) {
  const fs::path sequential = fs::absolute(fs::path(options.dir) / "digest-sequential");
  const fs::path ring = fs::absolute(fs::path(options.dir) / "digest-ring");
  const std::string program = fs::absolute(options.readahead);
  Bytes first;
  Bytes second;
  const bool ran = Run({program, "--digest", sequential, "--sequential"}, names, images).status == 0 &&
                   Run({program, "--digest", ring, "--checked", "--ring"}, names, images).status == 0 &&
                   ReadWhole(sequential, &first) && ReadWhole(ring, &second);
  if (!ran || first != second) {
    std::fprintf(stderr, "zarven-bench: the checked ring loop did not read what a sequential pass read in %s\n",
                 images.c_str());
    return false;
  }
  *notes += "Checked ring loop over " + std::to_string(names.size()) +
            " files: the same bytes as a sequential pass (digest " + first.substr(0, first.find('\n')) + ").\n";
  return true;
}

int ColdMain(const Options& options, const std::vector<Seed>& seeds) {
  std::vector<int> counts{2000};
  if (options.files != 2000) counts.push_back(options.files);
  // The checked ring loop where the read-ahead loop was built with liburing
  // and the ring can be had.
  const std::vector<std::string> ringLoop{fs::absolute(options.readahead), "--checked", "--ring"};
  const bool withRing = Succeeds(ringLoop);
  const bool withPrevious = !options.previous.empty();
  // Mounting needs root; without it the fresh-mount rows are left out, and said so.
  const bool withFresh = options.freshMount && geteuid() == 0;
  if (options.freshMount && !withFresh) std::printf("No fresh-mount runs: mounting an image needs root.\n");
  std::printf("Cold: each file's pages evicted (sync, posix_fadvise DONTNEED, none left per mincore) before every\n"
              "run; warm: right after. Median of %d interleaved rounds, time per file.%s\n\n", options.reps,
              withRing ? "" : " No ring loop: built without liburing, or io_uring refused.");
  if (withFresh) {
    std::printf("Fresh mount: a copy of the files in an ext4 image, mounted through a loop device with direct I/O\n"
                "before every run and unmounted after it, so that no name, inode or page of it is cached.\n\n");
  }
  std::printf("| files | state | zarven | %sfloor | read-ahead loop | checked loop | %szarven / floor | "
              "zarven / checked |%s%s zarven threads |\n",
              withPrevious ? "previous zarven | " : "", withRing ? "checked ring loop | " : "",
              withRing ? " zarven / ring loop |" : "", withPrevious ? " zarven / previous |" : "");
  std::printf("|---:|---|---:|---:|---:|---:|---:|---:|%s%s%s---:|\n", withPrevious ? "---:|" : "",
              withRing ? "---:|---:|" : "", withPrevious ? "---:|" : "");
  std::string notes;
  for (const int count : counts) {
    const fs::path images = fs::path(options.dir) / ("images-" + std::to_string(count));
    const std::vector<std::string> names = Generate(images, count, seeds, 0, 8191);
    if (names.empty()) return 1;
    if (withRing && !RingLoopReadsAsASequentialPass(options, images, names, &notes)) return 1;
    std::vector<ColdContender> contenders;
    contenders.push_back({"zarven", {fs::absolute(options.zarven)}, {}, {}, {}});
    contenders.push_back({"floor", {fs::absolute(options.floor)}, {}, {}, {}});
    contenders.push_back({"read-ahead loop", {fs::absolute(options.readahead)}, {}, {}, {}});
    contenders.push_back({"checked loop", {fs::absolute(options.readahead), "--checked"}, {}, {}, {}});
    const std::size_t ring = withRing ? contenders.size() : 0;
    if (withRing) contenders.push_back({"checked ring loop", ringLoop, {}, {}, {}});
    const std::size_t previous = withPrevious ? contenders.size() : 0;
    if (withPrevious) contenders.push_back({"previous zarven", {fs::absolute(options.previous)}, {}, {}, {}});
    Threads threads;
    if (!TimeRounds(options, images, names, "fresh-" + std::to_string(count), withFresh, contenders, &threads)) {
      return 1;
    }
    for (const char* state : {"fresh mount", "cold", "warm"}) {
      const std::string which = state;
      if (which == "fresh mount" && !withFresh) continue;
      const bool cold = which != "warm";
      const std::vector<double> perFile = PerFile(contenders, which, count);
      std::printf("| %d | %s | %.2f us | ", count, state, perFile[0]);
      if (withPrevious) std::printf("%.2f us | ", perFile[previous]);
      std::printf("%.2f us | %.2f us | %.2f us | ", perFile[1], perFile[2], perFile[3]);
      if (withRing) std::printf("%.2f us | ", perFile[ring]);
      std::printf("%.2fx | %.2fx |", perFile[0] / perFile[1], perFile[0] / perFile[3]);
      if (withRing) std::printf(" %.2fx |", perFile[0] / perFile[ring]);
      if (withPrevious) std::printf(" %.2fx |", perFile[0] / perFile[previous]);
      std::printf(" %d |\n", cold ? threads.cold : threads.warm);
    }
  }

  if (!notes.empty()) std::printf("\n%s", notes.c_str());

  // Memory must not follow file size, cold either.
  const fs::path images = fs::path(options.dir) / ("images-" + std::to_string(counts.back()));
  const std::vector<std::string> names = Generate(images, counts.back(), seeds, 0, 8191);
  const std::vector<std::string> first100(names.begin(), names.begin() + 100);
  const fs::path large = fs::path(options.dir) / "large-100";
  const std::vector<std::string> largeNames = Generate(large, kLargeFiles, seeds, kLargeTail, kLargeTail);
  if (largeNames.empty() || Evict(images, first100) != 0 || Evict(large, largeNames) != 0) return 1;
  const std::vector<std::string> zarven{fs::absolute(options.zarven)};
  const long small = PeakRss(options, zarven, first100, images);
  const long big = PeakRss(options, zarven, largeNames, large);
  std::printf("\nzarven peak RSS, cold: %ld KiB for 100 small files, %ld KiB for 100 files of 4 MiB and a bit each\n",
              small, big);
  return 0;
}

// zarven with and without --all-sizes against the floors over camera-style
// files, whose frame header lies past the window, at 2,000 files and at N:
// the floor's second read (where the first segment ends) and the walking
// floor (where each segment's length leads) stand for the reads past the
// window that any tool must make, and the checked ring loop with --walk for
// what one thread can do with them in flight. Cold, warm and (with
// --fresh-mount) on a fresh mount, as ColdRounds times them.
int AllSizesMain(const Options& options, const std::vector<Seed>& seeds) {
  std::vector<int> counts{2000};
  if (options.files != 2000) counts.push_back(options.files);
  const std::vector<std::string> ringLoop{fs::absolute(options.readahead), "--checked", "--ring", "--walk"};
  const bool withRing = !options.readahead.empty() && Succeeds(ringLoop);
  const bool withPrevious = !options.previous.empty();
  const bool withFresh = options.freshMount && geteuid() == 0;
  if (options.freshMount && !withFresh) std::printf("No fresh-mount runs: mounting an image needs root.\n");
  std::printf("Camera-style JPEG files (Exif first with a thumbnail, 10 to 60 KB before the frame header).\n"
              "Cold: each file's pages evicted before every run; warm: right after. Median of %d interleaved\n"
              "rounds, time per file. The second-read floor reads 4196 bytes once more where the first segment\n"
              "ends; the walking floor where each segment's length leads, to the frame header.%s\n\n",
              options.reps, withRing ? "" : " No ring loop: built without liburing, or io_uring refused.");
  std::printf("| files | state | zarven --all-sizes | zarven | floor | second-read floor | walking floor | %s%s"
              "--all-sizes / walking floor |%s%s zarven / floor |\n",
              withRing ? "checked ring loop, walking | " : "", withPrevious ? "previous --all-sizes | " : "",
              withRing ? " --all-sizes / ring loop |" : "", withPrevious ? " --all-sizes / previous |" : "");
  std::printf("|---:|---|---:|---:|---:|---:|---:|%s%s---:|%s%s---:|\n", withRing ? "---:|" : "",
              withPrevious ? "---:|" : "", withRing ? "---:|" : "", withPrevious ? "---:|" : "");
  for (const int count : counts) {
    const fs::path images = fs::path(options.dir) / ("camera-" + std::to_string(count));
    const std::vector<std::string> names = Generate(images, count, seeds, 0, 8191, true);
    if (names.empty()) return 1;
    std::vector<ColdContender> contenders;
    contenders.push_back({"zarven --all-sizes", {fs::absolute(options.zarven), "--all-sizes"}, {}, {}, {}});
    contenders.push_back({"zarven", {fs::absolute(options.zarven)}, {}, {}, {}});
    contenders.push_back({"floor", {fs::absolute(options.floor)}, {}, {}, {}});
    contenders.push_back({"floor, second read", {fs::absolute(options.floor), "--second-read"}, {}, {}, {}});
    contenders.push_back({"walking floor", {fs::absolute(options.floor), "--walk"}, {}, {}, {}});
    const std::size_t ring = withRing ? contenders.size() : 0;
    if (withRing) contenders.push_back({"checked ring loop, walking", ringLoop, {}, {}, {}});
    const std::size_t previous = withPrevious ? contenders.size() : 0;
    if (withPrevious) {
      contenders.push_back({"previous zarven --all-sizes", {fs::absolute(options.previous), "--all-sizes"}, {}, {}, {}});
    }
    Threads threads;
    if (!TimeRounds(options, images, names, "fresh-camera-" + std::to_string(count), withFresh, contenders,
                    &threads)) {
      return 1;
    }
    for (const char* state : {"fresh mount", "cold", "warm"}) {
      const std::string which = state;
      if (which == "fresh mount" && !withFresh) continue;
      const std::vector<double> perFile = PerFile(contenders, which, count);
      std::printf("| %d | %s | %.2f us | %.2f us | %.2f us | %.2f us | %.2f us | ", count, state, perFile[0],
                  perFile[1], perFile[2], perFile[3], perFile[4]);
      if (withRing) std::printf("%.2f us | ", perFile[ring]);
      if (withPrevious) std::printf("%.2f us | ", perFile[previous]);
      std::printf("%.2fx |", perFile[0] / perFile[4]);
      if (withRing) std::printf(" %.2fx |", perFile[0] / perFile[ring]);
      if (withPrevious) std::printf(" %.2fx |", perFile[0] / perFile[previous]);
      std::printf(" %.2fx |\n", perFile[1] / perFile[2]);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr,
                 "Usage: zarven-bench --dir DIR --seeds DIR --zarven PATH --floor PATH --peak-rss PATH\n"
                 "                    --peers DIR\n"
                 "                    [--files N (>= 100)] [--reps R] [--no-peers]\n"
                 "                    [--cold --readahead PATH [--previous PATH] [--fresh-mount]]\n"
                 "                    [--all-sizes [--readahead PATH] [--previous PATH] [--fresh-mount]]\n");
    return 2;
  }
  std::vector<Seed> seeds;
  if (!LoadSeeds(options.seeds, &seeds)) return 1;
  if (options.allSizes) return AllSizesMain(options, seeds);
  if (options.cold) return ColdMain(options, seeds);
  const fs::path images = fs::path(options.dir) / ("images-" + std::to_string(options.files));
  const fs::path large = fs::path(options.dir) / "large-100";
  const std::vector<std::string> names = Generate(images, options.files, seeds, 0, 8191);
  const std::vector<std::string> largeNames = Generate(large, kLargeFiles, seeds, kLargeTail, kLargeTail);
  if (names.empty() || largeNames.empty()) return 1;
  const std::vector<std::string> first100(names.begin(), names.begin() + 100);

  std::vector<Contender> contenders = Contenders(options);
  // One untimed round brings the files, the programs and their libraries into the cache.
  for (Contender& c : contenders) {
    const Outcome outcome = Run(c.command, names, images);
    if (outcome.seconds < 0 || outcome.status == 126 || outcome.status == 127) {
      std::fprintf(stderr, "zarven-bench: %s did not run\n", c.label.c_str());
      return 1;
    }
  }
  for (int round = 0; round < options.reps; ++round) {
    // Rotate the order so that no program always runs right after the same one.
    for (std::size_t k = 0; k < contenders.size(); ++k) {
      Contender& c = contenders[(k + static_cast<std::size_t>(round)) % contenders.size()];
      const Outcome outcome = Run(c.command, names, images);
      c.seconds.push_back(outcome.seconds);
    }
    std::fprintf(stderr, "zarven-bench: round %d of %d done\n", round + 1, options.reps);
  }
  for (Contender& c : contenders) {
    c.maxRssSmallKiB = PeakRss(options, c.command, first100, images);
    c.maxRssKiB = PeakRss(options, c.command, names, images);
  }

  const double zarvenPerFile = Median(contenders[0].seconds) / options.files;
  std::printf("%d files in %s, median of %d interleaved rounds\n\n", options.files, images.c_str(),
              options.reps);
  std::printf("| program | median time per file | ratio to zarven | peak RSS, 100 files | peak RSS, %d files |\n",
              options.files);
  std::printf("|---|---:|---:|---:|---:|\n");
  for (const Contender& c : contenders) {
    const double perFile = Median(c.seconds) / options.files;
    std::printf("| %s | %.2f us | %.2fx | %ld KiB | %ld KiB |\n", c.label.c_str(), perFile * 1e6,
                perFile / zarvenPerFile, c.maxRssSmallKiB, c.maxRssKiB);
  }

  const double floorPerFile = Median(contenders[1].seconds) / options.files;
  std::printf("\nzarven takes %.2fx the floor's time per file\n", zarvenPerFile / floorPerFile);

  // The same hundred names over files of 4 MiB each: memory must not follow file size.
  std::printf("zarven peak RSS: %ld KiB for 100 files of 4 MiB and a bit each (%s)\n",
              PeakRss(options, contenders[0].command, largeNames, large), large.c_str());
  return 0;
}
