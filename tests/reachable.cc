// SPDX-License-Identifier: MIT
#include "reachable.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>

#include "support.h"

// OthersCanReach requires the file to carry the others' read and execute bits, then climbs from
// its directory to the root, requiring the others' execute bit on each directory. ReachableCopy
// returns the path unchanged when that holds; otherwise it copies the file into its own
// subdirectory of one temporary directory. That directory is created on first need and kept for
// the run, and a static map remembers each copy so later calls reuse it.
bool OthersCanReach(const std::string& path) {
  const std::filesystem::path file = std::filesystem::absolute(path);
  struct stat status;
  if (stat(file.c_str(), &status) != 0 || (status.st_mode & (S_IROTH | S_IXOTH)) != (S_IROTH | S_IXOTH)) {
    return false;
  }
  for (std::filesystem::path directory = file.parent_path();; directory = directory.parent_path()) {
    if (stat(directory.c_str(), &status) != 0 || (status.st_mode & S_IXOTH) == 0) return false;
    // The walk ends at the root, whose parent is itself.
    if (directory == directory.root_path()) return true;
  }
}

std::string ReachableCopy(const std::string& path) {
  if (OthersCanReach(path)) return path;
  static std::unique_ptr<TempDir> copies;
  static std::map<std::string, std::string> copied;
  if (const auto known = copied.find(path); known != copied.end()) return known->second;
  if (!copies) {
    copies = std::make_unique<TempDir>();
    chmod(copies->path().c_str(), 0755);
  }
  // A directory per copy: two programs may share a file name.
  const std::string directory = *copies / std::to_string(copied.size());
  std::filesystem::create_directory(directory);
  chmod(directory.c_str(), 0755);
  const std::string copy = directory + "/" + std::filesystem::path(path).filename().string();
  std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
  chmod(copy.c_str(), 0755);
  copied[path] = copy;
  return copy;
}
