// Finding the documents under a directory.
#pragma once

#include <string>
#include <vector>

namespace pelmot {

// A file found under a directory, or a directory or entry that cannot be read.
struct FoundFile {
  std::string path;
  bool readable = true;
};

// Appends the files under `directory` whose names end in an XML extension
// (compared without regard to ASCII case), walking subdirectories: entries in
// byte order of their names, none whose name begins with "."; symbolic links
// are not followed.
void find_xml_files(const std::string& directory, std::vector<FoundFile>& found);

}  // namespace pelmot
