// The output cleaner alone over about 100 KB of an HTML page, a byte at a
// time (outPutChar) and as one run (outPutRun), in test mode, so the figure
// is the cleaner's work without file writes; each also with "-fold".
#include <benchmark/benchmark.h>

#include <string>

#include "main/settings.h"
#include "out/out.h"
#include "out/out_internal.h"

namespace {

// The page mixes a script, a comment, a pre block, tabs and runs of blanks so that the cleaner
// meets varied input; any edit shifts the figures, so results before and after it can't be
// compared.
const char *const page = R"(<!DOCTYPE html>
<html>
<head>
  <meta charset="utf-8">
  <title>  News of the week  </title>
  <link rel="stylesheet" href="/css/site.css">
  <script type="text/javascript">
    function toggle(id) {
      var e  =  document.getElementById(id);
      if (e.style.display == "none")  e.style.display = "block";
      else  e.style.display = "none";
    }
  </script>
</head>
<body>
<!-- navigation, kept as written -->
<div class="nav">
  <a href="/">Home</a>  |  <a href="/news">News</a>  |  <a href="/about">About</a>
</div>
<h1>  A heading  </h1>
<p>Lorem ipsum dolor sit amet,   consectetur adipiscing elit, sed do eiusmod
tempor incididunt ut labore et dolore magna aliqua.  Ut enim ad minim veniam,
quis nostrud exercitation ullamco laboris nisi ut aliquip ex ea commodo.</p>
<pre class="code">
   for (i = 0;  i < n;  ++i)
       sum  +=  a[i];
</pre>
<table border="1">
  <tr><td>  1  </td><td>  2  </td><td>	tab	</td></tr>
  <tr><td>  3  </td><td>  4  </td><td>	tab	</td></tr>
</table>
<ul>
  <li><b>bold</b> <i>italic</i> and <em>emphasis</em></li>
  <li>a line with  several   blanks    inside</li>
</ul>
</body>
</html>
)";

// About 100 KB of whole pages.
const std::string &stInput() {
  // Built on the first call and then shared, so every benchmark gets the same bytes and the
  // reference stays valid.
  static const std::string text = [] {
    std::string t;
    // The size is tested before each append, so the text ends on a whole page and passes 102400
    // bytes by less than one page.
    while (t.size() < 100 * 1024)
      t += page;
    return t;
  }();
  return text;
}

void stClean(benchmark::State &state, int noClean, int runs, int fold = 0) {
  const std::string &text = stInput();
  // These settings are global and outlast the call, so each one is set every time, lest a
  // benchmark inherit the mode of the one before.
  RunSettings.testMode = 1;
  RunSettings.noClean = noClean;
  RunSettings.fold = fold;
  RunSettings.maxOut = 0x7fffffff;
  // Stays 1 only while each call returns a value with its lowest bit set: a single 0 sticks, and a
  // result of 2 would count as failure too.
  int ok = 1;
  for (auto _ : state) {
    // Inside the timed loop, so its cost is part of the figure.
    outReset();
    if (runs) {
      std::size_t handled = 0;
      ok &= outPutRun(reinterpret_cast<const unsigned char *>(text.data()), text.size(), &handled);
    } else {
      for (unsigned char c : text)
        ok &= outPutChar(c);
    }
    benchmark::DoNotOptimize(outState.count);
  }
  if (!ok) state.SkipWithError("outPutChar failed");
  // Counts input bytes, not written ones, so the throughput of all modes has the same base.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
  // Read after the loop, so this is the last pass's count, not a sum over the iterations.
  state.counters["written"] = static_cast<double>(outState.count);
}

void BM_Clean(benchmark::State &state) {
  stClean(state, 0, 0);
}
void BM_NoClean(benchmark::State &state) {
  stClean(state, 1, 0);
}
void BM_CleanRun(benchmark::State &state) {
  stClean(state, 0, 1);
}
void BM_NoCleanRun(benchmark::State &state) {
  stClean(state, 1, 1);
}
void BM_Fold(benchmark::State &state) {
  stClean(state, 0, 0, 1);
}
void BM_FoldRun(benchmark::State &state) {
  stClean(state, 0, 1, 1);
}

BENCHMARK(BM_Clean);
BENCHMARK(BM_NoClean);
BENCHMARK(BM_CleanRun);
BENCHMARK(BM_NoCleanRun);
BENCHMARK(BM_Fold);
BENCHMARK(BM_FoldRun);

} // namespace
