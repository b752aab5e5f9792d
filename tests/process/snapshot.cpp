/*
 * Walks a directory tree and renders each entry's metadata and content as one string, so that two
 * snapshots can be compared by plain map equality.
 */
#include "snapshot.h"

#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "files.h"

std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    struct stat st {};
    std::string path = entry.path().string();
    // lstat describes a symlink itself, not its target; an entry that has vanished since it was
    // listed is left out.
    if (lstat(path.c_str(), &st) != 0) continue;
    std::ostringstream facts;
    facts << st.st_mode << ' ' << st.st_size << ' ';
    // A FIFO's times change with every write through it, the test's own included.
    if (!S_ISFIFO(st.st_mode)) facts << st.st_mtim.tv_sec << '.' << st.st_mtim.tv_nsec << ' ';
    if (S_ISREG(st.st_mode)) facts << harness::read_file(path);
    if (S_ISLNK(st.st_mode)) facts << std::filesystem::read_symlink(entry.path()).string();
    files[path] = facts.str();
  }
  return files;
}
