// The output file of the run and its size limit. A regular output is
// written to a new file beside it and renamed over its name when the run
// ends, so that nobody reading the name sees a page half written, and a run
// that is killed leaves the old page.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "out/out.h"
#include "out/out_internal.h"

unsigned char outBuffer[outBufferSize];
OutFileState outState;

int outFlushOutput() {
  std::size_t used = outState.bufferUsed;
  outState.bufferUsed = 0;
  if (RunSettings.testMode || used == 0) return 1;
  return std::fwrite(outBuffer, 1, used, outState.file) == used ? 1 : 0;
}

int outWriteFailed() {
  shdReport(shdErrWrite, "out|stOutToFile");
  return 0;
}

int outOverLimit() {
  // The limit in KB is for the diagnostic line; the message has none.
  shdReport(shdErrOutputLimit, "out|stOutToFile", nullptr, nullptr, RunSettings.maxOut / 1024);
  return 0;
}

int outRunToFile(const unsigned char *run, std::size_t size, std::size_t *handled) {
  std::size_t room = size;
  if (!outRoomFor(size)) room = static_cast<std::size_t>(RunSettings.maxOut - outState.count);
  *handled = 0;
  // A long run goes to the file straight from where it is.
  if (room >= outBufferSize && !RunSettings.testMode) {
    if (!outFlushOutput() || std::fwrite(run, 1, room, outState.file) != room)
      return outWriteFailed();
    outState.count += static_cast<std::int32_t>(room);
    *handled = room;
  }
  while (*handled < room) {
    std::size_t part = room - *handled;
    if (part > outBufferSize - outState.bufferUsed) part = outBufferSize - outState.bufferUsed;
    std::memcpy(outBuffer + outState.bufferUsed, run + *handled, part);
    outState.bufferUsed += part;
    outState.count += static_cast<std::int32_t>(part);
    *handled += part;
    if (outState.bufferUsed == outBufferSize && !outFlushOutput()) return outWriteFailed();
  }
  if (room == size) return 1;
  // The byte beyond the limit counts, as it does one at a time.
  ++outState.count;
  return outOverLimit();
}

// The new file the output is written to, and the name it is renamed to; both
// empty when the output is written directly. A signal handler reads them.
static char tempName[4096 + 64];
static char finalName[4096 + 1];
static volatile std::sig_atomic_t tempActive; // tempName exists and is ours

#ifndef _WIN32
// The old page the new one replaces, when there is one.
static struct stat oldPage;
static int hasOldPage;

// Whether the output is written to a new file and renamed: 1 for a regular
// file, or a name that leads to none yet, with finalName set to where the
// renamed file must go (a symbolic link is followed to the file it leads
// to, so that the link stays and its file is replaced, as writing through
// it did). 0 for a name written directly: one that leads to a pipe, a
// device or /dev/stdout, which no file could take the place of, a link that
// leads nowhere yet, or one that cannot be looked at.
static int stPlanOutput(const char *name) {
  hasOldPage = 0;
  const char *target = name;
  char *real = nullptr;
  if (lstat(name, &oldPage) != 0) {
    if (errno != ENOENT) return 0;
  } else if (S_ISLNK(oldPage.st_mode)) {
    if (stat(name, &oldPage) != 0 || !S_ISREG(oldPage.st_mode)) return 0;
    real = realpath(name, nullptr);
    if (!real) return 0;
    target = real;
    hasOldPage = 1;
  } else if (S_ISREG(oldPage.st_mode)) {
    hasOldPage = 1;
  } else {
    return 0;
  }
  std::size_t n = std::strlen(target);
  int fits = n < sizeof finalName;
  if (fits) std::memcpy(finalName, target, n + 1);
  std::free(real);
  return fits;
}

// A signal that ends the run removes the new file first; outside a run it
// does what it did before.
static void stOnSignal(int sig) {
  if (tempActive) unlink(tempName);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// Once a process: a signal ignored when it started stays ignored.
static void stCatchSignals() {
  static int caught;
  if (caught) return;
  caught = 1;
  static const int signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGXCPU, SIGXFSZ};
  for (int sig : signals) {
    struct sigaction sa, old;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = stOnSignal;
    sigemptyset(&sa.sa_mask);
    if (sigaction(sig, &sa, &old) == 0 && old.sa_handler == SIG_IGN) sigaction(sig, &old, nullptr);
  }
}
#else
// As elsewhere, on Windows: a device name or a name that leads to no
// regular file is written directly.
static int stPlanOutput(const char *name) {
  if (shdIsDeviceName(name)) return 0;
  struct _stat st;
  if (_stat(name, &st) == 0 && (st.st_mode & _S_IFMT) != _S_IFREG) return 0;
  std::size_t n = std::strlen(name);
  if (n >= sizeof finalName) return 0;
  std::memcpy(finalName, name, n + 1);
  return 1;
}
#endif

// Makes the new file beside finalName, with a hidden name of its own that
// no other file has (the exclusive create), and the permissions a newly
// created output gets; when an old page is there, the new one keeps its
// permissions, as writing over it kept them, so that a page kept from
// others stays so. Null when it cannot be made.
static std::FILE *stCreateTemp() {
  const char *slash = std::strrchr(finalName, '/');
#ifdef _WIN32
  const char *back = std::strrchr(finalName, '\\');
  if (back && (!slash || back > slash)) slash = back;
  if (!slash && finalName[0] != 0 && finalName[1] == ':') slash = finalName + 1;
  unsigned long id = static_cast<unsigned long>(_getpid());
#else
  unsigned long id = static_cast<unsigned long>(getpid());
#endif
  std::size_t folder = slash ? static_cast<std::size_t>(slash - finalName) + 1 : 0;
  const char *base = finalName + folder;
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    int n = std::snprintf(tempName, sizeof tempName, "%.*s.%s.%lu-%u.tmp", static_cast<int>(folder),
                          finalName, base, id, attempt);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof tempName) return nullptr;
#ifdef _WIN32
    int fd = _open(tempName, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                   _S_IREAD | _S_IWRITE);
#else
    int fd = open(tempName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
#endif
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return nullptr;
    }
    tempActive = 1;
#ifdef _WIN32
    std::FILE *f = _fdopen(fd, "wb");
#else
    if (hasOldPage) {
      // The owner too, where the run may give it (as root).
      int owned = fchown(fd, oldPage.st_uid, oldPage.st_gid);
      (void)owned;
      fchmod(fd, oldPage.st_mode & 0777);
    }
    std::FILE *f = fdopen(fd, "wb");
#endif
    if (!f) {
#ifdef _WIN32
      _close(fd);
#else
      close(fd);
#endif
      std::remove(tempName);
      tempActive = 0;
    }
    return f;
  }
  return nullptr;
}

// Puts the new file in the output's place; 0 when that fails, and then the
// new file is removed.
static int stRenameTemp() {
#ifdef _WIN32
  int moved = MoveFileExA(tempName, finalName, MOVEFILE_REPLACE_EXISTING) != 0;
#else
  int moved = rename(tempName, finalName) == 0;
#endif
  if (!moved) std::remove(tempName);
  tempActive = 0;
  shdForgetOwnOutput();
  return moved;
}

int outIsOutputFile(const ShdFileInfo *info) {
  return outState.fileKnown && info->device == outState.fileInfo.device &&
         info->file == outState.fileInfo.file;
}

int outInitialization() {
  if (outState.initDone) return 0;
  if (RunSettings.testMode) {
    outState.initDone = 1;
    return 1;
  }
  const char *name = RunSettings.outputName;
  outState.file = nullptr;
  if (stPlanOutput(name)) {
#ifndef _WIN32
    stCatchSignals();
#endif
    outState.file = stCreateTemp();
    outState.renamed = outState.file != nullptr;
    if (outState.renamed) {
#ifdef _WIN32
      shdNoteOwnOutput(finalName, tempName, nullptr);
#else
      ShdFileInfo old{static_cast<unsigned long long>(oldPage.st_dev),
                      static_cast<unsigned long long>(oldPage.st_ino),
                      static_cast<unsigned long long>(oldPage.st_size)};
      shdNoteOwnOutput(finalName, tempName, hasOldPage ? &old : nullptr);
#endif
    }
  }
  // A name that leads to a pipe or a device, or beside which no file can be
  // made, is written directly.
  if (!outState.file) outState.file = std::fopen(name, shdWriteMode);
  if (!outState.file) {
    shdReport(shdTextCreate, "outInitialization", RunSettings.outputName);
    return 0;
  }
  // The unit buffers itself; the stream passes each block straight on.
  std::setvbuf(outState.file, nullptr, _IONBF, 0);
  outState.fileKnown = shdRegularFileInfo(outState.file, &outState.fileInfo);
  outState.initDone = 1;
  return 1;
}

void outReset() {
  shdForgetOwnOutput();
  outState = OutFileState{};
  outResetCleaner();
}

int outDeinitialization() {
  if (!outState.initDone) return 0;
  // Runs still waiting to be cleaned go out first; a failed write among
  // them is reported there.
  int staged = outCleanStaged();
  if (RunSettings.testMode) {
    outReset();
    return staged;
  }
  // The last bytes are written as closing a stream writes what it buffers.
  int flushed = staged && outFlushOutput();
  int closed = std::fclose(outState.file);
  // Whatever the result, the name now shows what was written.
  if (outState.renamed && !stRenameTemp()) closed = EOF;
  outReset();
  if (!staged) return 0;
  if (!flushed || closed != 0) {
    shdReport(shdTextFinishWriting, "outDeinitialization", RunSettings.outputName);
    return 0;
  }
  return 1;
}
