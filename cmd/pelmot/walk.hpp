// Finding the documents under a directory.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace pelmot {

// A file found under a directory, or a directory or entry that cannot be read.
struct FoundFile {
  std::string path;
  bool readable = true;
  // Found by a walk as a regular file, whose device and inode the walk read:
  // what it is needs no other look.
  bool walked = false;
  dev_t device = 0;
  ino_t inode = 0;
};

// Appends the files under `directory` whose names end in an XML extension
// (compared without regard to ASCII case), walking subdirectories: entries in
// byte order of their names, none whose name begins with "."; symbolic links
// are not followed. Skipped too, and not walked when directories: what git
// ignores in the work tree that holds `directory`, but for files it tracks;
// and what the .pelmotignore files name, those in `directory` and below, and
// in a work tree those in the directories above it up to its top.
// `excludes` are more lines of a .pelmotignore in `directory`.
void find_xml_files(const std::string& directory, const std::vector<std::string>& excludes,
                    std::vector<FoundFile>& found);

}  // namespace pelmot
