// SPDX-License-Identifier: MIT
#include "gallery/gallery.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "gallery/gallery_page.h"
#include "gallery/gallery_system.h"
#include "form_readers.h"
#include "gallery/thumbnail.h"
#include "jpeg.h"
#include "system.h"
#include "zarven.h"

const bool kGalleryBuilt = true;

namespace {

// Progress shows only once a run has taken this long, and changes at most
// this often.
constexpr auto kQuietMoment = std::chrono::seconds(1);
constexpr auto kProgressStep = std::chrono::milliseconds(200);
// The most that a worker keeps of the buffer it reads pictures into.
constexpr std::size_t kKeptBufferBytes = 32u << 20;

// What became of one picture's thumbnail.
struct Outcome {
  std::string thumbnail;  // empty when it has none
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  const char* why = nullptr;  // why it has none, when the picture is at fault
  bool notWritten = false;    // made, but the folder took it not
};

// The thumbnails of the last run's gallery that the page in place shows not,
// removed once the new page is in place.
std::vector<std::string> staleThumbnails;

// The page and its folder are never pictures of the gallery.
bool IsPageOrFolder(const char* name) {
  while (name[0] == '.' && name[1] == '/') {
    name += 2;
    while (*name == '/') ++name;
  }
  const std::size_t folderLength = std::strlen(kThumbnailFolder);
  return std::strcmp(name, kPageName) == 0 ||
         (std::strncmp(name, kThumbnailFolder, folderLength) == 0 &&
          (name[folderLength] == '\0' || name[folderLength] == '/'));
}

void AddNumber(std::string* text, std::uint64_t value) {
  char digits[24];
  std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(value));
  *text += digits;
}

// Decimal digits from *at up to stop, without a leading zero; false otherwise.
bool TakeDecimal(const char** at, char stop, std::uint32_t* value) {
  const char* text = *at;
  std::uint64_t number = 0;
  std::size_t digits = 0;
  while (text[digits] >= '0' && text[digits] <= '9' && digits < 10) {
    number = number * 10 + static_cast<unsigned>(text[digits] - '0');
    ++digits;
  }
  if (digits == 0 || text[digits] != stop || (text[0] == '0') || number > 0xFFFFFFFFu) return false;
  *value = static_cast<std::uint32_t>(number);
  *at = text + digits + 1;
  return true;
}

// The thumbnails in the folder, by digest, and every file there that this
// tool made (thumbnails and leftover temporary files).
struct FolderContents {
  std::unordered_map<std::uint64_t, std::string> byDigest;
  std::vector<std::string> ours;
};

void NoteFolderEntry(void* context, const char* file) {
  FolderContents& contents = *static_cast<FolderContents*>(context);
  std::uint64_t digest = 0;
  std::uint32_t width = 0, height = 0;
  if (ThumbnailNameParts(file, &digest, &width, &height)) {
    contents.byDigest.emplace(digest, file);
    contents.ours.emplace_back(file);
    return;
  }
  // ".<thumbnail>.<number>.part", left by a run that was cut short.
  const std::size_t length = std::strlen(file);
  const std::size_t suffix = std::strlen(kThumbnailPartSuffix);
  if (file[0] != '.' || length <= suffix + 1 || std::strcmp(file + length - suffix, kThumbnailPartSuffix) != 0) return;
  std::string inner(file + 1, length - suffix - 1);
  const std::size_t number = inner.find_last_of('.');
  if (number == std::string::npos || number + 1 == inner.size() ||
      inner.find_first_not_of("0123456789-", number + 1) != std::string::npos) {
    return;
  }
  inner.resize(number);
  if (ThumbnailNameParts(inner.c_str(), &digest, &width, &height)) contents.ours.emplace_back(file);
}

Outcome MakeOrReuse(const char* name, const FolderContents& contents) {
  Outcome outcome;
  PictureIdentity identity{};
  const int picture = OpenPicture(name, &identity);
  if (picture < 0) {
    outcome.why = "it could not be opened";
    return outcome;
  }
  const auto found = contents.byDigest.find(PictureDigest(identity));
  std::uint64_t digest = 0;
  if (found != contents.byDigest.end() &&
      ThumbnailNameParts(found->second.c_str(), &digest, &outcome.width, &outcome.height)) {
    // The picture is as it was when its thumbnail was made.
    ClosePicture(picture);
    outcome.thumbnail = found->second;
    return outcome;
  }
  // Each worker keeps its buffer from picture to picture: a fresh one of
  // megabytes would cost the kernel its pages every time.
  thread_local std::vector<unsigned char> bytes;
  if (identity.size > kMostPictureBytes) {
    outcome.why = "the file is too large";
  } else if (!ReadPicture(picture, identity.size, &bytes)) {
    outcome.why = "it could not be read";
  }
  ClosePicture(picture);
  if (outcome.why != nullptr) {
    if (bytes.capacity() > kKeptBufferBytes) bytes = std::vector<unsigned char>();
    return outcome;
  }
  Thumbnail thumbnail;
  outcome.why = MakeThumbnail(bytes.data(), bytes.size(), &thumbnail);
  // A buffer grown for an unusually large file is let go.
  if (bytes.capacity() > kKeptBufferBytes) bytes = std::vector<unsigned char>();
  if (outcome.why != nullptr) return outcome;
  outcome.width = thumbnail.width;
  outcome.height = thumbnail.height;
  const std::string file = ThumbnailName(identity, thumbnail.width, thumbnail.height);
  if (WriteThumbnailFile(file.c_str(), thumbnail.jpeg.data(), thumbnail.jpeg.size())) {
    outcome.thumbnail = file;
  } else {
    outcome.notWritten = true;
  }
  return outcome;
}

// Makes the outcomes of the pictures at the given indexes of names, on every
// core, the main thread among the workers; it alone shows the progress, on a
// terminal and once the run takes more than a moment. No lock: each job has
// its own outcome, and the count is atomic.
void MakeThumbnails(char* const* names, const std::vector<int>& pictures, const FolderContents& contents,
                    std::vector<Outcome>* outcomes) {
  const std::size_t total = pictures.size();
  if (total == 0) return;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> finished{0};
  const bool terminal = StandardErrorIsTerminal();
  const auto start = std::chrono::steady_clock::now();
  auto shownAt = start;
  bool shown = false;
  const auto work = [&](bool showing) {
    for (;;) {
      const std::size_t job = next++;
      if (job >= total) return;
      const int index = pictures[job];
      (*outcomes)[static_cast<std::size_t>(index)] = MakeOrReuse(names[index], contents);
      const std::size_t done = ++finished;
      if (!showing) continue;
      const auto now = std::chrono::steady_clock::now();
      if (now - start >= kQuietMoment && now - shownAt >= kProgressStep) {
        std::fprintf(stderr, "\rThumbnails: %zu/%zu", done, total);
        shownAt = now;
        shown = true;
      }
    }
  };
  const unsigned cores = std::thread::hardware_concurrency();
  const std::size_t workers = std::min<std::size_t>(cores > 0 ? cores : 1, total);
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < workers; ++i) threads.emplace_back(work, false);
  work(terminal);
  for (std::thread& thread : threads) thread.join();
  if (shown) std::fprintf(stderr, "\rThumbnails: %zu/%zu\n", total, total);
}

}  // namespace

std::uint64_t PictureDigest(const PictureIdentity& identity) {
  // FNV-1a, 64 bits: enough to tell apart the pictures of one folder.
  std::uint64_t digest = 0xcbf29ce484222325u;
  const auto add = [&digest](const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) digest = (digest ^ bytes[i]) * 0x100000001b3u;
  };
  // The version of the thumbnails: a change to how they are made makes new ones.
  add("zarven thumbnail 1", 19);
  const std::uint64_t fields[] = {identity.device, identity.inode, identity.size,
                                  static_cast<std::uint64_t>(identity.seconds),
                                  static_cast<std::uint64_t>(identity.nanoseconds)};
  for (const std::uint64_t field : fields) {
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(field >> (8 * i));
    add(bytes, sizeof bytes);
  }
  return digest;
}

std::string ThumbnailName(const PictureIdentity& identity, std::uint32_t width, std::uint32_t height) {
  char digest[17];
  std::snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(PictureDigest(identity)));
  std::string file = digest;
  file += '-';
  AddNumber(&file, width);
  file += 'x';
  AddNumber(&file, height);
  file += ".jpg";
  return file;
}

bool ThumbnailNameParts(const char* file, std::uint64_t* digest, std::uint32_t* width, std::uint32_t* height) {
  std::uint64_t value = 0;
  for (int i = 0; i < 16; ++i) {
    const char c = file[i];
    const int nibble = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (nibble < 0) return false;
    value = value << 4 | static_cast<unsigned>(nibble);
  }
  const char* at = file + 16;
  if (*at++ != '-') return false;
  std::uint32_t w = 0, h = 0;
  if (!TakeDecimal(&at, 'x', &w) || !TakeDecimal(&at, '.', &h) || std::strcmp(at, "jpg") != 0) return false;
  *digest = value;
  *width = w;
  *height = h;
  return true;
}

bool WriteGallery(std::FILE* page, int argc, char** argv) {
  bool allWell = true;
  char* const* names = argv + 1;
  const int count = argc - 1;
  std::vector<int> pictures;  // indexes of names that are regular files, each name once
  std::unordered_map<std::string, int> firstOfName;
  std::vector<int> sameAs(static_cast<std::size_t>(count), -1);
  std::vector<int> shown;     // the indexes of names that get a box, in order
  std::vector<std::uint16_t> widths(static_cast<std::size_t>(count)), heights(static_cast<std::size_t>(count));

  // The run over the names is the --all-sizes run: the same look, the same
  // readers of the table, the same messages; only the page differs.
  ExpectNames(count, names);
  for (int turn = 0; turn < count; ++turn) {
    const char* name = names[turn];
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    const NameKind kind = KindOfTurn(turn);
    if (kind == kNameMissing) {
      PrintMessage(stderr, "Could not find %s!\n\a", name);
      continue;
    }
    if (IsPageOrFolder(name)) continue;
    if (kind == kNameRegularFile && ReadWindow(turn)) {
      const FileStart start = WindowContents();
      for (const FormReader& form : kFormReaders) {
        if (form.allSizes != nullptr && form.allSizes(start, width, height) == 1) break;
      }
      // A name given twice is one thumbnail, made once.
      const auto first = firstOfName.emplace(name, turn);
      if (first.second) {
        pictures.push_back(turn);
      } else {
        sameAs[static_cast<std::size_t>(turn)] = first.first->second;
      }
    }
    if (kind == kNameRegularFile && LastReadShortage() != nullptr) {
      PrintMessage(stderr, "Could not read %s: %s!\n\a", name, LastReadShortage());
      allWell = false;
    }
    widths[static_cast<std::size_t>(turn)] = width;
    heights[static_cast<std::size_t>(turn)] = height;
    shown.push_back(turn);
  }
  ExpectNames(0, nullptr);

  FolderContents contents;
  std::vector<Outcome> outcomes(static_cast<std::size_t>(count));
  const char* why = nullptr;
  if (!OpenThumbnailFolder(kThumbnailFolder, &why)) {
    PrintMessage(stderr, "Could not use the folder %s for thumbnails: %s!\n\a", kThumbnailFolder, why);
    allWell = false;
    pictures.clear();
  } else {
    ListThumbnailFolder(NoteFolderEntry, &contents);
  }
  MakeThumbnails(names, pictures, contents, &outcomes);
  for (int turn = 0; turn < count; ++turn) {
    const int first = sameAs[static_cast<std::size_t>(turn)];
    if (first >= 0) outcomes[static_cast<std::size_t>(turn)] = outcomes[static_cast<std::size_t>(first)];
  }

  std::unordered_set<std::string> used;
  GalleryHeader(page);
  for (const int index : shown) {
    const Outcome& outcome = outcomes[static_cast<std::size_t>(index)];
    if (outcome.why != nullptr) {
      PrintMessage(stderr, "No thumbnail for %s: %s.\n", names[index], outcome.why);
    } else if (outcome.notWritten) {
      PrintMessage(stderr, "Could not write the thumbnail of %s in %s!\n\a", names[index], kThumbnailFolder);
      allWell = false;
    }
    GalleryEntry entry{names[index], widths[static_cast<std::size_t>(index)], heights[static_cast<std::size_t>(index)],
                       outcome.thumbnail, 0, 0};
    if (!outcome.thumbnail.empty()) {
      // The picture as decoded and turned is the size the page tells.
      entry.width = outcome.width;
      entry.height = outcome.height;
      ThumbnailSize(outcome.width, outcome.height, &entry.thumbWidth, &entry.thumbHeight);
      used.insert(outcome.thumbnail);
    }
    GalleryEntryText(page, entry, kSystemPathStyle);
  }
  GalleryFooter(page, CurrentLocalTime());

  staleThumbnails.clear();
  for (const std::string& file : contents.ours) {
    if (used.count(file) == 0) staleThumbnails.push_back(file);
  }
  return allWell;
}

void RemoveStaleThumbnails() {
  for (const std::string& file : staleThumbnails) RemoveThumbnailFile(file.c_str());
  staleThumbnails.clear();
  CloseThumbnailFolder();
}
