/*
 * Works out, from a list of entries alone, which file a page's name leads to and whether the
 * site's folders permit it. A search first collects the resolved root folders when the sandbox is
 * on, then tries the name from the current folder and, if a relative name is missing there, joined
 * to each include folder in turn. Each try walks the name part by part to an entry or to the
 * folder where it broke off, and with the sandbox on hands that place to shdSiteDecide with the
 * roots. No state is kept between calls.
 */
#include "shd/site_model.h"

#include "shd/shd.h"

namespace {

// Where reading a name ended: at an entry (`kind` its kind, `path` its
// name), or in the folder `path` where the next part was missing.
struct Walk {
  int found;
  int kind;
  std::string path;
};

const ShdModelEntry *stEntry(const std::vector<ShdModelEntry> &entries, const std::string &path) {
  for (const ShdModelEntry &e : entries)
    if (e.path == path) return &e;
  return nullptr;
}

// A folder: an entry that is one, the root, or any folder above an entry.
int stIsFolder(const std::vector<ShdModelEntry> &entries, const std::string &path) {
  if (path == "/") return 1;
  for (const ShdModelEntry &e : entries) {
    if (e.path == path) return e.kind == shdModelFolder;
    // The slash test keeps whole parts together: an entry /a/b makes /a a folder, while /ab/c does
    // not.
    if (e.path.size() > path.size() && e.path.compare(0, path.size(), path) == 0 &&
        e.path[path.size()] == '/')
      return 1;
  }
  return 0;
}

std::string stChild(const std::string &folder, const std::string &part) {
  return folder == "/" ? "/" + part : folder + "/" + part;
}

std::string stParent(const std::string &folder) {
  std::size_t slash = folder.rfind('/');
  // The parent of /a is /, and so is that of / itself, so extra .. parts at the top stay at the
  // root.
  return slash == 0 ? "/" : folder.substr(0, slash);
}

Walk stWalk(const std::vector<ShdModelEntry> &entries, const std::string &cwd,
            const std::string &name) {
  std::string cur = !name.empty() && name[0] == '/' ? "/" : cwd;
  std::string rest = name;
  int links = 0;
  for (;;) {
    std::size_t start = rest.find_first_not_of('/');
    if (start == std::string::npos) return {1, shdModelFolder, cur};
    std::size_t end = rest.find('/', start);
    std::string part = rest.substr(start, end == std::string::npos ? end : end - start);
    // Keeps its leading slash, so even a bare trailing slash makes this non-empty, and a file
    // asked for as a.htm/ is not found below.
    std::string after = end == std::string::npos ? "" : rest.substr(end);
    rest = after;
    if (part == ".") continue;
    if (part == "..") {
      cur = stParent(cur);
      continue;
    }
    std::string next = stChild(cur, part);
    const ShdModelEntry *e = stEntry(entries, next);
    int kind = e ? e->kind : stIsFolder(entries, next) ? shdModelFolder : -1;
    if (kind < 0) return {0, 0, cur};
    if (kind == shdModelLink) {
      if (++links > 40) return {0, 0, cur};
      if (!e->target.empty() && e->target[0] == '/') cur = "/";
      // A relative target continues from cur, the folder holding the link, with the unread parts
      // after it: with pp linking to parts, pp/../a.htm becomes parts/../a.htm.
      rest = e->target + after;
      continue;
    }
    if (kind != shdModelFolder) {
      if (!after.empty()) return {0, 0, cur};
      return {1, kind, next};
    }
    cur = next;
  }
}

int stIsAbsoluteName(const std::string &name) {
  return !name.empty() && name[0] == '/';
}

ShdModelAnswer stTry(const std::vector<ShdModelEntry> &entries, const std::string &cwd,
                     const std::vector<std::string> &roots, int sandbox, const std::string &name) {
  Walk w = stWalk(entries, cwd, name);
  std::vector<const char *> rootNames;
  for (const std::string &r : roots)
    rootNames.push_back(r.c_str());
  auto decide = [&](const std::string &path, int regular) {
    return shdSiteDecide(path.c_str(), regular, rootNames.data(), static_cast<int>(roots.size()),
                         0);
  };
  if (!sandbox) {
    if (w.found && w.kind != shdModelFolder) return {shdSiteOpened, name, w.path};
    return {shdSiteMissing, "", ""};
  }
  // The walk broke off in the folder w.path, which is passed as regular so that only its location
  // counts: missing inside a root, outside elsewhere.
  if (!w.found)
    return {decide(w.path, 1) == shdSiteOpened ? shdSiteMissing : shdSiteOutside, "", ""};
  if (w.kind == shdModelFolder)
    return {decide(w.path, 1) == shdSiteOpened ? shdSiteMissing : shdSiteOutside, "", ""};
  int result = decide(w.path, w.kind == shdModelFile);
  if (result == shdSiteOpened) return {result, name, w.path};
  return {result, "", ""};
}

} // namespace

ShdModelAnswer shdModelFind(const std::vector<ShdModelEntry> &entries, const std::string &cwd,
                            const std::vector<std::string> &folders, int sandbox,
                            const std::string &name) {
  // The site: the current folder and each include folder that leads to a
  // folder, as it resolves.
  std::vector<std::string> roots;
  if (sandbox) {
    roots.push_back(cwd);
    for (const std::string &f : folders) {
      Walk w = stWalk(entries, cwd, f);
      if (w.found && w.kind == shdModelFolder) roots.push_back(w.path);
    }
  }
  ShdModelAnswer a = stTry(entries, cwd, roots, sandbox, name);
  // Only a missing relative name goes on to the include folders; an outside or device result ends
  // the search at once.
  if (a.result != shdSiteMissing || stIsAbsoluteName(name)) return a;
  for (const std::string &f : folders) {
    std::string joined = f.empty() || f.back() == '/' ? f + name : f + "/" + name;
    a = stTry(entries, cwd, roots, sandbox, joined);
    if (a.result != shdSiteMissing) return a;
  }
  return {shdSiteMissing, "", ""};
}
