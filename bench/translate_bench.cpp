// Whole translation of a realistic page, from reading the source file to
// writing the cleaned bytes, through the same calls as a real run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "main/settings.h"
#include "out/out.h"
#include "out/out_internal.h"
#include "pars/pars.h"
#include "pars/pars_internal.h"

namespace {

// The tags make the parser work along with the cleaner: N is defined ahead of the first copy, so
// the value tag has text to insert and the ifdef takes its first branch.
const char *const page = R"(<html>
<head>
  <title>Page <#value N></title>
  <script language="javascript">
    function f(a,  b) { return a  +  b; }
  </script>
</head>
<body>
<!-- navigation -->
<div class="nav">  <a href="/">Home</a>  |  <a href="/about">About</a>  </div>
<h1>  A heading  </h1>
<p>Lorem ipsum dolor sit amet,   consectetur adipiscing elit, sed do eiusmod
tempor incididunt ut labore et dolore magna aliqua.  Ut enim ad minim veniam,
quis nostrud exercitation ullamco laboris nisi ut aliquip ex ea commodo.</p>
<pre>
   preformatted   text
      stays
</pre>
<#ifdef N><p>defined</p><#else><p>undefined</p><#endif>
<table>
  <tr><td>  1  </td><td>  2  </td></tr>
  <tr><td>  3  </td><td>  4  </td></tr>
</table>
</body>
</html>
)";

// The source file of the benchmark, removed when the program ends.
struct SourceFile {
  std::string path;
  ~SourceFile() { std::remove(path.c_str()); }
};

std::string stWriteSource(int copies) {
  std::string text = "<#define N \"1\">";
  for (int i = 0; i < copies; ++i)
    text += page;
  // A writable array is needed, because mkstemp replaces the six X characters in place with the
  // name it made.
  char path[] = "/tmp/vorlane-bench-XXXXXX";
  int fd = mkstemp(path);
  // The stream takes over the descriptor, so the fclose below closes both.
  std::FILE *f = fdopen(fd, "wb");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  return path;
}

void stTranslate(benchmark::State &state, int noClean) {
  static SourceFile file{stWriteSource(1000)};
  const std::string &source = file.path;
  RunSettings.maxOut = 0x7fffffff;
  RunSettings.noClean = noClean;
  RunSettings.tagSize = 65536;
  static int ready = parsInitialization();
  std::FILE *null = std::fopen("/dev/null", "wb");
  long bytes = 0;
  for (auto _ : state) {
    outReset();
    outState.file = null;
    if (!ready || !parsReadFile(source.c_str())) state.SkipWithError("translation failed");
    bytes += outState.count;
  }
  outFlushOutput();
  std::fclose(null);
  outReset();
  std::FILE *f = std::fopen(source.c_str(), "rb");
  std::fseek(f, 0, SEEK_END);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * std::ftell(f));
  std::fclose(f);
  state.counters["out_bytes_per_run"] =
      benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(state.iterations()));
}

void BM_TranslateClean(benchmark::State &state) {
  stTranslate(state, 0);
}
void BM_TranslateNoClean(benchmark::State &state) {
  stTranslate(state, 1);
}

// Putting the translator's run state back whole, as the end of every run
// does (and the start of each run of a test or fuzz harness): the frees of
// what it holds, here nothing, and the clearing of the whole object.
void BM_ParsReset(benchmark::State &state) {
  parsReset();
  for (auto _ : state) {
    parsReset();
    benchmark::ClobberMemory();
  }
  state.counters["state_bytes"] = static_cast<double>(sizeof(ParsState));
}

} // namespace

BENCHMARK(BM_TranslateClean)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TranslateNoClean)->Unit(benchmark::kMillisecond);
// Last: it frees the tag buffer that the translations above share.
BENCHMARK(BM_ParsReset)->Unit(benchmark::kMicrosecond);
