// A whole run on an arbitrary source, twice: the same chain of
// initialisation, translation and finalisation as the program's entry, in a
// private temporary folder beside a few small files and a folder that the
// source can import, insert, load and test, with external programs never
// started: "capture" reads a stand-in that writes its arguments back. The
// first run takes the program's way, the second the plain one (parsByteScan:
// every byte through the byte scanner and the byte cleaner, every tag
// through parsCheckTag); both must give the same result, the same messages,
// the same diagnostic line and the same output file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "exec/exec.h"
#include "main/settings.h"
#include "out/out.h"
#include "out/out_internal.h"
#include "pars/pars.h"
#include "pars/pars_internal.h"
#include "shd/shd.h"
#include "vars/vars.h"

// Replaces the runner of the library: "exec" succeeds without starting
// anything.
int execRunCommand(const char *, const char *) {
  return 1;
}

namespace {

// The stand-in program of "capture", by its name: "echo" writes its
// arguments, "many" writes them 4096 times (past the output limit when they
// are 16 bytes or more), "fail" writes them and ends with status 1, "kill"
// writes them and is ended by signal 9; any other name cannot be started.
// It writes in pieces of 1 to 7 bytes. At most one runs at a time (what it
// writes is never scanned, so no capture starts while another reads), and
// each must be ended.
struct StandIn {
  int running;
  std::string bytes;
  std::size_t at;
  int status, signal;
  unsigned piece;
};
StandIn standIn;

} // namespace

int execStartCapture(const char *program, const char *arguments, ExecChild *child) {
  if (standIn.running) std::abort();
  std::string name = program;
  int copies = name == "many" ? 4096 : 1;
  if (name != "echo" && name != "many" && name != "fail" && name != "kill") return 0;
  standIn.bytes.clear();
  for (int i = 0; i < copies; ++i)
    standIn.bytes += arguments;
  standIn.at = 0;
  standIn.status = name == "fail";
  standIn.signal = name == "kill" ? 9 : 0;
  standIn.running = 1;
  child->process = 1;
  child->output = 1;
  return 1;
}

int execReadCapture(ExecChild *child, unsigned char *bytes, std::size_t room, std::size_t *got) {
  if (!standIn.running || child->output != 1 || room == 0) std::abort();
  std::size_t n = standIn.piece++ % 7 + 1;
  if (n > room) n = room;
  if (n > standIn.bytes.size() - standIn.at) n = standIn.bytes.size() - standIn.at;
  std::memcpy(bytes, standIn.bytes.data() + standIn.at, n);
  standIn.at += n;
  *got = n;
  return 1;
}

int execEndCapture(ExecChild *child, int stop, ExecEnd *end) {
  if (!standIn.running || child->process != 1) std::abort();
  standIn.running = 0;
  end->status = standIn.status;
  end->signal = standIn.signal;
  return stop || (end->status == 0 && end->signal == 0);
}

namespace {

std::string folder;

void stRemoveFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

// Files the source can name beside itself: pages with tags that import one
// another, an empty file, one with NUL bytes and an unfinished tag, and a
// folder holding a page. Only out.htm, msg.txt and diag.txt are written.
void stMakeFiles() {
  struct Made {
    const char *name;
    const char *bytes;
    std::size_t size;
  };
  static const char withNul[] = "x\0y<#* \"z\">\0<#";
  const Made files[] = {
      {"a.htm", "<p>  a  </p><#define A \"a\"><#value A>", 0},
      {"b.htm", "<pre>  b  </pre><#ifndef A><#import \"a.htm\"><#endif>\n<!-- c -->", 0},
      {"e.htm", "", 0},
      {"n.htm", withNul, sizeof withNul - 1},
      {"d/f.htm", "<#ifdef A>f<#else>g<#endif>", 0},
  };
  if (mkdir("d", 0700) != 0) std::abort();
  for (const Made &m : files) {
    std::FILE *f = std::fopen(m.name, "wb");
    std::size_t size = m.size ? m.size : std::strlen(m.bytes);
    if (!f || std::fwrite(m.bytes, 1, size, f) != size || std::fclose(f) != 0) std::abort();
  }
}

// Names that lead into /dev, /proc or /sys could read without end (or wait
// for input); a source that can spell one is left out. The reader drops NUL
// bytes, so they are dropped here as well before looking.
int stCanNameADevice(const std::uint8_t *data, std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i < size; ++i)
    if (data[i] != 0) text += static_cast<char>(data[i]);
  for (const char *dir : {"dev/", "proc/", "sys/"})
    if (text.find(dir) != std::string::npos) return 1;
  return 0;
}

std::string stReadAll(const char *name) {
  std::string bytes;
  std::FILE *f = std::fopen(name, "rb");
  if (!f) return "(none)";
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
    bytes.append(buffer, n);
  std::fclose(f);
  return bytes;
}

// The diagnostic line of the run, as the program writes it to standard
// error at its end: written to a file in its place, and read back.
std::string stDiagnosticLine() {
  std::fflush(stderr);
  int saved = dup(2);
  std::FILE *f = std::fopen("diag.txt", "wb");
  if (saved < 0 || !f || dup2(fileno(f), 2) < 0) std::abort();
  std::fclose(f);
  shdPrintDiagnostic();
  std::fflush(stderr);
  if (dup2(saved, 2) < 0) std::abort();
  close(saved);
  // Gone again before the next run, which could read it.
  std::string line = stReadAll("diag.txt");
  std::remove("diag.txt");
  return line;
}

// What one run left: its result, its messages, its diagnostic line and its
// output file.
struct Outcome {
  int ok;
  std::string messages, diagnostic, output;
};

Outcome stRun(int byteScan) {
  if (!std::freopen("msg.txt", "w", stdout)) std::abort();
  shdReset();
  parsReset();
  outReset();
  parsByteScan = byteScan;
  standIn.piece = 0;
  int ok = varsInitialization() && parsInitialization() && outInitialization() && parsTranslate();
  varsDeinitialization();
  ok = parsDeinitialization() && ok;
  ok = outDeinitialization() && ok;
  parsByteScan = 0;
  if (standIn.running) std::abort();
  std::string diagnostic = stDiagnosticLine();
  std::fflush(stdout);
  return {ok, stReadAll("msg.txt"), diagnostic, stReadAll("out.htm")};
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  char pattern[] = "/tmp/vorlane-fuzz-XXXXXX";
  if (!mkdtemp(pattern) || chdir(pattern) != 0) std::abort();
  folder = pattern;
  std::atexit(stRemoveFolder);
  stMakeFiles();
  // Messages go to msg.txt, and nothing may wait for input.
  if (!std::freopen("/dev/null", "r", stdin)) std::abort();
  RunSettings.inputName = "in.htm";
  RunSettings.outputName = "out.htm";
  RunSettings.testMode = 0;
  // Small limits, so that inputs of a few KB reach them.
  RunSettings.tagSize = 1024;
  RunSettings.maxOut = 65536;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (stCanNameADevice(data, size)) return -1;
  std::FILE *f = std::fopen(RunSettings.inputName, "wb");
  if (!f) std::abort();
  if (std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) std::abort();

  Outcome fast = stRun(0);
  Outcome plain = stRun(1);
  if (fast.ok != plain.ok || fast.messages != plain.messages ||
      fast.diagnostic != plain.diagnostic || fast.output != plain.output) {
    std::fprintf(stderr, "fuzz_translate: the run path and the byte path differ in their %s\n",
                 fast.ok != plain.ok                   ? "results"
                 : fast.messages != plain.messages     ? "messages"
                 : fast.diagnostic != plain.diagnostic ? "diagnostic lines"
                                                       : "output");
    if (fast.diagnostic != plain.diagnostic)
      std::fprintf(stderr, "run path:  %sbyte path: %s", fast.diagnostic.c_str(),
                   plain.diagnostic.c_str());
    std::abort();
  }
  return 0;
}
