// A plain model of the file check, for its tests and fuzz target: which file
// a page's name leads to and whether it may be read, worked out from a list
// of the files and links there are, with no system call. It follows the
// system's way of reading a name: part by part, each symbolic link replaced
// by its target where it stands (an absolute target starting again at the
// root), ".." going up from the folder really reached, at most 40 links.
#pragma once

#include <string>
#include <vector>

enum ShdModelKind { shdModelFile, shdModelFolder, shdModelLink, shdModelOther };

// One file, folder, link or other file (a pipe) by its absolute name, which
// has no "." or ".." parts; a link has its target as written.
struct ShdModelEntry {
  std::string path;
  int kind;
  std::string target;
};

// The answer: a ShdSiteResult; on shdSiteOpened the name the file was opened
// by and the file's absolute name.
struct ShdModelAnswer {
  int result;
  std::string opened;
  std::string file;
};

// What the file check gives for `name` with the current folder `cwd` (an
// absolute name of a folder, every link resolved), the include folders and
// the sandbox. Every folder above an entry counts as a folder.
ShdModelAnswer shdModelFind(const std::vector<ShdModelEntry> &entries, const std::string &cwd,
                            const std::vector<std::string> &folders, int sandbox,
                            const std::string &name);
