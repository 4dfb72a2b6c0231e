// What the shared services do differently on each system: telling what
// standard output is, writing to a console, opening files, and writing the
// run's output beside its name and renaming it over. Each of
// shd_posix.cpp and shd_win32.cpp defines all of it (and shdRegularFileInfo
// of shd.h); the build takes the file of its system. The rules that hold
// everywhere (the texts and their forms, a directory is not a file) are in
// shd.cpp.
#pragma once

#include <cstddef>
#include <cstdio>

#include "shd/shd.h"

// 1 where standard output can be a console that takes UTF-16 text: only
// then do the program's texts carry a UTF-16 form.
#ifdef _WIN32
inline constexpr int shdHasConsole = 1;
#else
inline constexpr int shdHasConsole = 0;
#endif

// 1 where a name may begin with a drive letter and a colon ("C:/", "C:\\").
#ifdef _WIN32
inline constexpr int shdHasDriveLetters = 1;
#else
inline constexpr int shdHasDriveLetters = 0;
#endif

// What standard output is: a file or a pipe (bytes), a terminal that reads
// UTF-8, or a console that takes UTF-16.
enum ShdOutputKind { shdOutputBytes = 1, shdOutputTerminal, shdOutputConsole };

// The kind of standard output as it is now.
int shdPlatformOutputKind();

// Writes `n` UTF-16 units of the program's text to the console, each line
// feed as CR LF. Called only where shdPlatformOutputKind gave
// shdOutputConsole, after standard output was flushed.
void shdPlatformPutConsole(const char16_t *s, std::size_t n);

// What a name leads to, or an open file is, as a reader sees it.
enum ShdFileKind { shdFileNone, shdFileDirectory, shdFileReadable };

// Opens `name` for reading, bytes unchanged (and close-on-exec elsewhere
// than on Windows). Null when it cannot be opened. What was opened is not looked
// at: shdPlatformKindOfOpen does that.
std::FILE *shdPlatformOpenRead(const char *name);

// The kind of the open file `f`; shdFileNone when it cannot be looked at.
int shdPlatformKindOfOpen(std::FILE *f);

// The kind of what `name` leads to, told at once: a pipe without a writer or
// a device is never waited for, and nothing is read. shdFileNone when it
// cannot be opened for reading.
int shdPlatformKindOfName(const char *name);

// The current folder's absolute name in `buffer` of `room` bytes, ended by a
// NUL; 0 when it cannot be told or does not fit.
int shdPlatformCurrentFolder(char *buffer, std::size_t room);

// 1 when `name` does not depend on the current folder: it begins with "/"
// (and on Windows with a backslash, or with a drive letter and a colon).
int shdPlatformIsAbsoluteName(const char *name);

// The file check under -sandbox (see shdOpenPageFile in shd.h).

// Room for a file's name, its NUL included.
inline constexpr std::size_t sitePathRoom = 4096 + 1;

// Opens `path` under the sandbox: the file is opened without being read (a
// device's driver is not even asked where the system allows), what was
// opened is named by the system and judged by shdSiteDecide against
// `roots`, and only a regular file inside the site is opened again for
// reading, into `*fd`; with `justLook` only whether it could be is told.
// For a name that opens nothing: shdSiteMissing when its way ends inside
// the site, else shdSiteOutside. A ShdSiteResult.
int shdPlatformSandboxOpen(const char *path, const char *const *roots, int rootCount, int justLook,
                           int *fd);

// A folder of the site as it resolves now, every link followed, as the
// system names open files; a heap string, null when it is no folder.
char *shdPlatformResolveFolder(const char *folder);

// A stream reading descriptor `fd`, which it then owns; null (and `fd`
// closed) when none can be made.
std::FILE *shdPlatformStreamOf(int fd);

// Where `name` leads, for a name that may lead to no file yet: the absolute
// name with every folder on the way resolved and a final symbolic link
// followed, into `where`. 0 when that cannot be told (a folder on the way
// is missing, the links go round).
int shdPlatformWhereNameLeads(const char *name, char (&where)[sitePathRoom]);
// 1 when two names from shdPlatformWhereNameLeads are one place.
int shdPlatformSamePlace(const char *a, const char *b);

// The run's output file, written beside its name and renamed over it. Each
// system keeps the name of the new file and whether it is there, for the
// handler of a signal that ends the run.

// Where the output goes and what it replaces.
struct ShdOutputPlan {
  char finalName[4096 + 1]; // where the new file is renamed to
  int hasOldPage;           // a regular file is there now (never on Windows)
  ShdFileInfo oldPage;      // its identity, when there is one
  unsigned long long oldOwner, oldGroup;
  unsigned oldMode; // its permission bits
};

// Whether output to `name` is written to a new file and renamed: 1 for a
// regular file, or a name that leads to none yet, with `plan` filled in (a
// symbolic link is followed to the file it leads to, so that the link stays
// and its file is replaced, as writing through it did). 0 for a name written
// directly: one that leads to a pipe, a device or /dev/stdout, which no file
// could take the place of, a link that leads nowhere yet, or one that cannot
// be looked at.
int shdPlatformPlanOutput(const char *name, ShdOutputPlan *plan);

// From now on a signal that ends the run removes the new file first; outside
// a run it does what it did before. Once a process: a signal ignored when it
// started stays ignored. Nothing on Windows.
void shdPlatformCatchEndingSignals();

// Makes the new file beside plan->finalName, with a hidden name of its own
// that no other file has (the exclusive create), and the permissions a newly
// created output gets; when an old page is there, the new one keeps its
// owner (where the run may give it) and permissions, as writing over it kept
// them, so that a page kept from others stays so. The new file's name goes
// to `*tempName`. Null when it cannot be made.
std::FILE *shdPlatformCreateBeside(const ShdOutputPlan *plan, const char **tempName);

// Puts the new file, closed, in the place of `finalName`; 0 when that fails,
// and then the new file is removed.
int shdPlatformReplaceByNew(const char *finalName);

// 1 when `name` leads to a regular file (a symbolic link followed), with its
// identity in `*info`; Windows numbers no files, so there `info->file` is 0.
int shdPlatformRegularFileOfName(const char *name, ShdFileInfo *info);
