// The output cleaner driven byte by byte through outPutChar, with the written
// bytes caught in a temporary file.
#include <algorithm>
#include <cstdio>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "main/settings.h"
#include "out/clean_model.h"
#include "out/out.h"
#include "out/out_internal.h"

namespace {

using namespace std::string_literals;

class CleanTest : public ::testing::Test {
protected:
  void SetUp() override {
    saved = RunSettings;
    RunSettings.testMode = 0;
    RunSettings.noClean = 0;
    RunSettings.fold = 0;
    RunSettings.maxOut = 1 << 30;
    outReset();
    // Each run is cleaned as it comes, so that the tests of runs reach every
    // place where one run ends and the next begins; tests that want the
    // short runs to wait together turn it back on.
    outStageRuns = 0;
    outState.file = std::tmpfile();
    ASSERT_NE(outState.file, nullptr);
    outState.initDone = 1;
  }

  void TearDown() override {
    if (outState.file) std::fclose(outState.file);
    outState.file = nullptr;
    outReset();
    outStageRuns = 1;
    RunSettings = saved;
  }

  // Feeds every byte of `in`; expects each to be handled.
  void feed(const std::string &in) {
    for (unsigned char c : in)
      ASSERT_EQ(outPutChar(c), 1) << "byte " << int(c) << " of \"" << in << "\"";
  }

  // Feeds `in` through outPutRun in runs of `size` bytes (the last one
  // shorter); expects each run to be taken whole.
  void feedRuns(const std::string &in, std::size_t size) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(in.data());
    for (std::size_t at = 0; at < in.size(); at += size) {
      std::size_t n = std::min(size, in.size() - at), handled = n + 1;
      int result = outPutRun(bytes + at, n, &handled);
      ASSERT_EQ(result, 1) << "run at " << at << " of " << n;
      ASSERT_EQ(handled, n);
    }
  }

  // Everything written to the output file so far.
  std::string written() {
    EXPECT_EQ(outCleanStaged(), 1);
    EXPECT_EQ(outFlushOutput(), 1);
    std::fflush(outState.file);
    std::string bytes;
    std::rewind(outState.file);
    for (int c; (c = std::fgetc(outState.file)) != EOF;)
      bytes += static_cast<char>(c);
    std::fseek(outState.file, 0, SEEK_END);
    return bytes;
  }

  // Starts a fresh run with an empty output file.
  void restart() {
    std::fclose(outState.file);
    outReset();
    outState.file = std::tmpfile();
    ASSERT_NE(outState.file, nullptr);
    outState.initDone = 1;
  }

  // Runs outPutChar on a byte that must fail; returns what it printed.
  std::string failingPut(unsigned char c) {
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    int result = outPutChar(c);
    std::fflush(stdout);
    std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 0);
    return printed;
  }

  RunSettingsRecord saved;
};

// The plain model of the rules, with "-fold" or without, after every byte
// of `in`.
static CleanModel stModelOf(const std::string &in, bool fold) {
  CleanModel model;
  model.fold = fold;
  for (unsigned char c : in)
    model.put(c);
  return model;
}

struct CleanRow {
  std::string in;
  std::string out;
  const char *what;
};

TEST_F(CleanTest, CleansEachRowOfTheTable) {
  const CleanRow rows[] = {
      {"<p>  a  </p>\n  <p>b</p>", "<p> a </p><p>b</p>", "blanks after '>' and between tags"},
      {"\n\t Hello,\r\n   world!  ", "Hello, world! ", "leading blanks, control bytes"},
      {"<p>\n<b>bold</b> <i>it</i>\n</p>\n", "<p><b>bold</b><i>it</i></p>", "between inline tags"},
      {"a <b> c", "a <b> c", "blank after a non-'>' byte before '<'"},
      {"<div> <pre>\n  x  =  1;\n</pre>  <p> a </p>", "<div><pre>\n  x  =  1;\n</pre> <p> a </p>",
       "PRE content unchanged, one blank after it"},
      {"<Pre>  a  </pRE>  b", "<Pre>  a  </pRE> b", "any letter case"},
      {"x<pre class=a>  y  </PRE > z  </pre>  w", "x<pre class=a>  y  </PRE > z  </pre> w",
       "rest of the opening tag protected, '</PRE >' does not close"},
      {"<PRE> a </SCRIPT>  b", "<PRE> a </SCRIPT>  b",
       "a closing marker of another kind closes nothing"},
      {"<pre><xmp> a </xmp>  b  </pre>  c", "<pre><xmp> a </xmp>  b  </pre> c", "nesting"},
      {"<xmp>  a  </xmp>  b  c", "<xmp>  a  </xmp> b c", "XMP closes"},
      {"</pre>  a  b", "</pre> a b", "closing marker without a block"},
      {"<!-- <PRE --> a  b", "<!-- <PRE --> a b", "'<PRE' inside a comment"},
      {"<pre><!-- </pre> --></pre>  x", "<pre><!-- </pre> --></pre> x", "comment inside PRE"},
      {"<!--> a  b --> c  d", "<!--> a  b --> c d", "'<!--' bytes do not count toward '-->'"},
      {"<p> <!-- c -->  <p>", "<p><!-- c --> <p>", "blanks around a comment"},
      {"1.<xmp>  a  </xmp>", "1.<xmp>  a  </xmp>", "'1.<XMP' has the sum of '</PRE>'"},
      {"<xmp>GET</xmp>  a  b", "<xmp>GET</xmp> a b", "'GET</XMP>' has the sum of '</SCRIPT>'"},
      {"a\0b"s, "a b", "zero byte"},
      {"<!---->  a  b", "<!----> a b", "shortest comment"},
      {"<!--->  a  -->  b", "<!--->  a  --> b", "'<!--->' leaves the comment open"},
      {"<scRIPT language=x>if (a  <  b)  x();</script>  <p>",
       "<scRIPT language=x>if (a  <  b)  x();</script> <p>", "SCRIPT with attributes"},
      {"\x80\xff  \x7f", "\x80\xff \x7f", "high bytes and 127 are not control bytes"},
  };
  for (const CleanRow &row : rows) {
    SCOPED_TRACE(row.what);
    restart();
    feed(row.in);
    EXPECT_EQ(written(), row.out);
    EXPECT_EQ(outState.count, static_cast<std::int32_t>(row.out.size()));
  }
}

TEST_F(CleanTest, FoldKeepsOneBlankOfEveryRunAndProtectsTextarea) {
  struct FoldRow {
    std::string in;
    std::string cleaned; // without "-fold"
    std::string folded;  // with it
    const char *what;
  };
  const FoldRow rows[] = {
      {"<b>bold</b> <i>it</i>", "<b>bold</b><i>it</i>", "<b>bold</b> <i>it</i>", "inline tags"},
      {"<p>\n\t <a>x</a>\r\n<a>y</a>\n</p>\n", "<p><a>x</a><a>y</a></p>",
       "<p> <a>x</a> <a>y</a> </p>", "control bytes between tags; the run at the end is lost"},
      {"  \n<p>  a  </p>  b  ", "<p> a </p> b ", "<p> a </p> b ",
       "leading blanks; a run after text"},
      {"<p>  <!-- a  b -->  <p>", "<p><!-- a  b --> <p>", "<p> <!-- a  b --> <p>",
       "a comment after '>'"},
      {"<div> <pre> a  b </pre>  <p>", "<div><pre> a  b </pre> <p>", "<div> <pre> a  b </pre> <p>",
       "a block after '>'"},
      {"<p> -->  <p>", "<p> --><p>", "<p> --> <p>", "'-->' outside a comment"},
      {"<textarea>\n  a\n\tb  </textarea>  <p>", "<textarea> a b </textarea><p>",
       "<textarea>\n  a\n\tb  </textarea> <p>", "TEXTAREA"},
      {"<TextArea rows=\"2\" name=t>  a\n  b</tEXTarEA>  x  y",
       "<TextArea rows=\"2\" name=t> a b</tEXTarEA> x y",
       "<TextArea rows=\"2\" name=t>  a\n  b</tEXTarEA> x y",
       "TEXTAREA in any case, with attributes"},
      {"<textarea> <pre>  a  </textarea>  b  </pre>  c",
       "<textarea><pre>  a  </textarea>  b  </pre> c",
       "<textarea> <pre>  a  </textarea> b </pre> c", "nothing opens inside TEXTAREA"},
      {"<textarea>  a  </TEXTAREA >  b  </pre>  c", "<textarea> a </TEXTAREA > b </pre> c",
       "<textarea>  a  </TEXTAREA >  b  </pre>  c", "'</TEXTAREA >' and '</pre>' do not close"},
      {"<p><textarea>\n\n</textarea>\n", "<p><textarea></textarea>",
       "<p><textarea>\n\n</textarea> ", "after a block a run goes out at once, also at the end"},
  };
  for (const FoldRow &row : rows)
    for (int fold = 0; fold <= 1; ++fold) {
      SCOPED_TRACE(std::string(row.what) + (fold ? ", -fold" : ""));
      RunSettings.fold = fold;
      const std::string &out = fold ? row.folded : row.cleaned;
      restart();
      feed(row.in);
      EXPECT_EQ(written(), out);
      EXPECT_EQ(outState.count, static_cast<std::int32_t>(out.size()));
      for (std::size_t size : {row.in.size(), std::size_t{3}, std::size_t{1}}) {
        restart();
        feedRuns(row.in, size);
        EXPECT_EQ(written(), out) << "in runs of " << size;
      }
    }
}

TEST_F(CleanTest, ABlockEndsOnlyAtItsOwnClosingMarker) {
  // Every other closing marker inside each kind of block, every other
  // opening marker inside each raw block, PRE inside PRE and a raw block
  // inside PRE; the bytes after each block show whether it ended where it
  // should. Without "-fold" TEXTAREA is no block.
  struct NestRow {
    std::string in;
    std::string cleaned; // without "-fold"
    std::string folded;  // with it
    const char *what;
  };
  const NestRow rows[] = {
      {"<pre>  a  </script>  b  </xmp>  c  -->  d  </textarea>  e  </pre>  f  g",
       "<pre>  a  </script>  b  </xmp>  c  -->  d  </textarea>  e  </pre> f g",
       "<pre>  a  </script>  b  </xmp>  c  -->  d  </textarea>  e  </pre> f g",
       "other closing markers inside PRE"},
      {"<script>  a  </pre>  b  </xmp>  c  -->  d  </textarea>  e  </script>  f  g",
       "<script>  a  </pre>  b  </xmp>  c  -->  d  </textarea>  e  </script> f g",
       "<script>  a  </pre>  b  </xmp>  c  -->  d  </textarea>  e  </script> f g",
       "other closing markers inside SCRIPT"},
      {"<xmp>  a  </pre>  b  </script>  c  -->  d  </textarea>  e  </xmp>  f  g",
       "<xmp>  a  </pre>  b  </script>  c  -->  d  </textarea>  e  </xmp> f g",
       "<xmp>  a  </pre>  b  </script>  c  -->  d  </textarea>  e  </xmp> f g",
       "other closing markers inside XMP"},
      {"<!--  a  </pre>  b  </script>  c  </xmp>  d  </textarea>  e  -->  f  g",
       "<!--  a  </pre>  b  </script>  c  </xmp>  d  </textarea>  e  --> f g",
       "<!--  a  </pre>  b  </script>  c  </xmp>  d  </textarea>  e  --> f g",
       "other closing markers inside a comment"},
      {"<textarea>  a  </pre>  b  </script>  c  </xmp>  d  -->  e  </textarea>  f  g",
       "<textarea> a </pre> b </script> c </xmp> d --> e </textarea> f g",
       "<textarea>  a  </pre>  b  </script>  c  </xmp>  d  -->  e  </textarea> f g",
       "other closing markers inside TEXTAREA"},
      {"<script>  <pre  <xmp  <textarea  <!--  </script>  a  b",
       "<script>  <pre  <xmp  <textarea  <!--  </script> a b",
       "<script>  <pre  <xmp  <textarea  <!--  </script> a b", "nothing opens inside SCRIPT"},
      {"<xmp>  <pre  <script  <textarea  <!--  </xmp>  a  b",
       "<xmp>  <pre  <script  <textarea  <!--  </xmp> a b",
       "<xmp>  <pre  <script  <textarea  <!--  </xmp> a b", "nothing opens inside XMP"},
      {"<!--  <pre  <script  <xmp  <textarea  -->  a  b",
       "<!--  <pre  <script  <xmp  <textarea  --> a b",
       "<!--  <pre  <script  <xmp  <textarea  --> a b", "nothing opens inside a comment"},
      {"<textarea>  <pre  <script  <xmp  <!--  </textarea>  a  b",
       "<textarea><pre  <script  <xmp  <!--  </textarea>  a  b",
       "<textarea>  <pre  <script  <xmp  <!--  </textarea> a b", "nothing opens inside TEXTAREA"},
      {"<pre>  <pre>  a  </pre>  b  </pre>  c  d", "<pre>  <pre>  a  </pre>  b  </pre> c d",
       "<pre>  <pre>  a  </pre>  b  </pre> c d", "PRE inside PRE"},
      {"<pre>  <script>  </pre>  </script>  a  </pre>  b  c",
       "<pre>  <script>  </pre>  </script>  a  </pre> b c",
       "<pre>  <script>  </pre>  </script>  a  </pre> b c", "SCRIPT inside PRE"},
      {"<p>  <script>var s = \"</pre>\"; // note\nrun();</script>\n<p>  x",
       "<p><script>var s = \"</pre>\"; // note\nrun();</script> <p> x",
       "<p> <script>var s = \"</pre>\"; // note\nrun();</script> <p> x",
       "a script's line comment after '</pre>' in a string"},
  };
  for (const NestRow &row : rows)
    for (int fold = 0; fold <= 1; ++fold) {
      SCOPED_TRACE(std::string(row.what) + (fold ? ", -fold" : ""));
      RunSettings.fold = fold;
      const std::string &out = fold ? row.folded : row.cleaned;
      restart();
      feed(row.in);
      EXPECT_EQ(written(), out);
      EXPECT_EQ(outState.count, static_cast<std::int32_t>(out.size()));
      // Markers handed over whole, cut between runs, and waiting in the stage.
      for (int staged = 0; staged <= 1; ++staged)
        for (std::size_t size : {row.in.size(), std::size_t{5}, std::size_t{1}}) {
          outStageRuns = staged;
          restart();
          feedRuns(row.in, size);
          EXPECT_EQ(written(), out) << "in runs of " << size << (staged ? ", waiting" : "");
        }
      outStageRuns = 0;
      EXPECT_EQ(stModelOf(row.in, fold).written, out) << "the plain model";
    }
}

TEST_F(CleanTest, ControlBytesInPlaceOfMarkerBytesOpenNothing) {
  // Each control byte here differs from a marker's byte only in bit 5, which
  // the quick look for a marker's start ignores; the markers stay exact.
  const CleanRow rows[] = {
      {"<!\r-  a  b", "<! - a b", "'\\r' for '-' opens no comment"},
      {"<\x01--  a  b", "< -- a b", "'\\x01' for '!' opens no comment"},
      {"<\x0fpre>  a  b", "< pre> a b", "'\\x0f' for '/' is no closing marker"},
      {"<pre>  a  <\x0fpre>  b  </pre>  c", "<pre>  a  <\x0fpre>  b  </pre> c",
       "'\\x0f' for '/' closes nothing"},
      {"<!-- a -\r>  b  --> c  d", "<!-- a -\r>  b  --> c d", "'\\r' for '-' ends no comment"},
      {"a\x1cpre>  b  c", "a pre> b c", "'\\x1c' for '<' opens no block"},
  };
  for (const CleanRow &row : rows) {
    SCOPED_TRACE(row.what);
    restart();
    feed(row.in);
    EXPECT_EQ(written(), row.out);
    restart();
    feedRuns(row.in, row.in.size());
    EXPECT_EQ(written(), row.out);
  }
}

TEST_F(CleanTest, BytesOneAboveAStopByteAreCleanedAlike) {
  // '!', '?', '=' and ',' are one above ' ', '>', '<' and '-': the quick
  // look for stops may stop at them too, and they must come out the same.
  const std::string in = "a !  b>?  c<=  d-,  e !! >?? <== -,, ";
  const std::string out = "a ! b>? c<= d-, e !! >?? <== -,, ";
  for (std::size_t size : {in.size(), std::size_t{9}, std::size_t{1}}) {
    SCOPED_TRACE(size);
    restart();
    feedRuns(in + in, size);
    EXPECT_EQ(written(), out + out);
  }
  restart();
  feed(in + in);
  EXPECT_EQ(written(), out + out);
}

TEST_F(CleanTest, UnclosedBlockLeavesTheRestUnchanged) {
  const std::string tails[] = {
      "<pre>", "<!--", "<SCRIPT type=x>", "<pre><xmp></xmp>", "<pre><pre></pre>", "<script></pre>"};
  const std::string rest = "  a \t\r\n  <p>  </p>  \0 "s;
  for (const std::string &open : tails) {
    SCOPED_TRACE(open);
    restart();
    feed(open + rest);
    EXPECT_EQ(written(), open + rest);
  }
}

TEST_F(CleanTest, NoCleanWritesEveryByteAndTracksNothing) {
  // "-noclean" wins over "-fold".
  for (int fold = 0; fold <= 1; ++fold) {
    SCOPED_TRACE(fold);
    RunSettings.fold = fold;
    RunSettings.noClean = 1;
    restart();
    const std::string in = " \n\t<p>  a  </p>\r\n  \0\x80 <textarea> <pre>"s;
    feed(in);
    EXPECT_EQ(written(), in);
    // The "<pre>" above opened nothing, and the leading-blank state is untouched.
    RunSettings.noClean = 0;
    feed("  a  b  ");
    EXPECT_EQ(written(), in + "a b ");
  }
}

TEST_F(CleanTest, FailingBlankAheadOfAByteWritesNeither) {
  feed("<p>  ");
  RunSettings.maxOut = 3;
  std::string printed = failingPut('a');
  EXPECT_NE(printed.find("[out|stOutToFile] >\n"), std::string::npos);
  EXPECT_EQ(printed.find("[out|stOutToFile]"), printed.rfind("[out|stOutToFile]"))
      << "reported more than once";
  EXPECT_EQ(written(), "<p>");
  EXPECT_EQ(outState.count, 4);
  // The flags still say "blank held back after '>'".
  RunSettings.maxOut = 1 << 30;
  feed("a");
  EXPECT_EQ(written(), "<p> a");
}

TEST_F(CleanTest, FailingByteLeavesFlagsAndWindowAlone) {
  feed("a");
  RunSettings.maxOut = 1;
  failingPut('>');
  RunSettings.maxOut = 1 << 30;
  // Had the failed '>' set afterGt, the blank before '<' would be dropped.
  feed("  <");
  EXPECT_EQ(written(), "a <");

  restart();
  feed("<pr");
  RunSettings.maxOut = 3;
  failingPut('e');
  RunSettings.maxOut = 1 << 30;
  // Had the failed 'e' been tracked, the window would hold "<PREE" and no
  // block would open.
  feed("e>  x  ");
  EXPECT_EQ(written(), "<pre>  x  ");
}

TEST_F(CleanTest, FailingByteInsideABlockDoesNotCloseIt) {
  feed("<pre>a</pre");
  RunSettings.maxOut = outState.count;
  failingPut('>');
  RunSettings.maxOut = 1 << 30;
  feed("  x");
  EXPECT_EQ(written(), "<pre>a</pre  x");
}

TEST_F(CleanTest, MatchesThePlainCleanerOnRandomInput) {
  // Pieces rich in markers and in byte sums that collide with them.
  const std::string pieces[] = {
      "<",      ">",   "!",    "-",       "/",         " ",           "\n",        "\t",
      "P",      "p",   "R",    "r",       "E",         "e",           "S",         "s",
      "C",      "c",   "I",    "i",       "T",         "t",           "X",         "x",
      "M",      "m",   "A",    "a",       "1",         "7",           ".",         "G",
      "\x9f",   "\0"s, "<pre", "</PRE>",  "<!--",      "-->",         "</script>", "<xmp",
      "</xmp>", "1.",  "GET",  "<Script", "<textarea", "</TEXTAREA>", "<TexT",     "</tExtAr"};
  for (int fold = 0; fold <= 1; ++fold) {
    SCOPED_TRACE(fold ? "-fold" : "default");
    RunSettings.fold = fold;
    std::mt19937 random(20240611);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
    std::uniform_int_distribution<int> length(0, 120);
    int recognised = 0, laterRowWon = 0, protectedInputs = 0, textareaMarkers = 0,
        ignoredInBlock = 0;
    for (int n = 0; n < 4000; ++n) {
      std::string in;
      for (int k = length(random); k > 0; --k)
        in += pieces[pick(random)];
      CleanModel ref;
      ref.fold = fold;
      bool everProtected = false;
      for (unsigned char c : in) {
        ref.put(c);
        everProtected |= !ref.open.empty();
      }
      restart();
      feed(in);
      ASSERT_EQ(written(), ref.written) << "input #" << n;
      // The same bytes in runs: every size from 1 to 48 over the inputs, then
      // sizes around the 64-byte chunks, and each input also whole.
      restart();
      feedRuns(in, static_cast<std::size_t>(n % 48) + 1);
      ASSERT_EQ(written(), ref.written) << "input #" << n << " in runs of " << n % 48 + 1;
      restart();
      feedRuns(in, static_cast<std::size_t>(n % 48) + 50);
      ASSERT_EQ(written(), ref.written) << "input #" << n << " in runs of " << n % 48 + 50;
      restart();
      feedRuns(in, in.size() + 1);
      ASSERT_EQ(written(), ref.written) << "input #" << n << " in one run";
      // And with the short runs waiting to be cleaned together.
      outStageRuns = 1;
      restart();
      feedRuns(in, static_cast<std::size_t>(n % 48) + 1);
      ASSERT_EQ(written(), ref.written) << "input #" << n << " in waiting runs of " << n % 48 + 1;
      // Waiting runs copied in fixed moves, with sizes around the move's.
      restart();
      feedRuns(in, static_cast<std::size_t>(n % 72) + 1);
      outStageRuns = 0;
      ASSERT_EQ(written(), ref.written) << "input #" << n << " in moved runs of " << n % 72 + 1;
      recognised += ref.recognised;
      laterRowWon += ref.laterRowWon;
      protectedInputs += everProtected;
      textareaMarkers += ref.textareaMarkers;
      ignoredInBlock += ref.ignoredInBlock;
    }
    // The inputs must reach the paths this comparison is about.
    EXPECT_GT(protectedInputs, 2000);
    EXPECT_GT(recognised, 20000);
    EXPECT_GT(laterRowWon, 100);
    EXPECT_GT(ignoredInBlock, 10000);
    if (fold)
      EXPECT_GT(textareaMarkers, 3000);
    else
      EXPECT_EQ(textareaMarkers, 0);
  }
}

TEST_F(CleanTest, BlankRunsAcrossChunkEdgesMatchThePlainCleaner) {
  // A run of blanks after '>' or after a word, ending before '<' or a word,
  // placed so that it begins, ends or lies on every byte around the edges
  // of the 64-byte chunks, in one run and in runs that cut it.
  for (int fold = 0; fold <= 1; ++fold)
    for (char before : {'>', 'a'})
      for (const char *next : {"<b>", "x"})
        for (std::size_t at = 50; at <= 140; ++at)
          for (std::size_t blanks : {1, 2, 3, 15, 16, 17, 63, 64, 65, 70}) {
            RunSettings.fold = fold;
            std::string in = "<p>" + std::string(at - 4, 'w') + before + std::string(blanks, ' ');
            in[in.size() - 1] = blanks % 3 == 0 ? '\t' : ' ';
            in += next + std::string(20, 'z') + "\n";
            const CleanModel ref = stModelOf(in, fold);
            for (std::size_t size : {in.size(), std::size_t{64}, std::size_t{at}, std::size_t{7}}) {
              SCOPED_TRACE(std::string(fold ? "-fold, " : "") + "after " + before + ", " +
                           std::to_string(blanks) + " blanks at " + std::to_string(at) +
                           ", runs of " + std::to_string(size));
              restart();
              feedRuns(in, size);
              ASSERT_EQ(written(), ref.written);
            }
          }
}

TEST_F(CleanTest, LongRunsMatchThePlainCleaner) {
  // Long stretches of words and blanks between the markers, so that runs
  // span many times the output buffer and the longest cleaned span.
  const std::string pieces[] = {
      "lorem ",      "ipsum  ",  "\t\n",     "<p>",    "</p> ", "<td>  x  ", "<pre>",
      "</pre>",      "<!-- ",    " -->",     "a - b ", "--",    "<script>",  "</SCRIPT>",
      "<XMP>",       "</xmp>",   "\x80\xff", "\0"s,    "-->",   "<",         "<textarea rows=2>",
      "</TEXTAREA>", "</b>  <i>"};
  std::mt19937 random(7);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  std::string in;
  while (in.size() < 300000)
    in += pieces[pick(random)];
  for (int fold = 0; fold <= 1; ++fold) {
    RunSettings.fold = fold;
    const CleanModel ref = stModelOf(in, fold);
    for (std::size_t size :
         {in.size(), std::size_t{70000}, std::size_t{4096}, std::size_t{9}, std::size_t{1}}) {
      SCOPED_TRACE(std::string(fold ? "-fold, " : "") + std::to_string(size));
      restart();
      feedRuns(in, size);
      ASSERT_EQ(written(), ref.written);
      EXPECT_EQ(outState.count, static_cast<std::int32_t>(ref.written.size()));
    }
  }
}

TEST_F(CleanTest, NoCleanLongRunsReachTheFileWhole) {
  RunSettings.noClean = 1;
  std::mt19937 random(3);
  std::string in(300000, '\0');
  for (char &c : in)
    c = static_cast<char>(random());
  const auto *bytes = reinterpret_cast<const unsigned char *>(in.data());
  struct Row {
    std::int32_t limit;
    std::size_t handled; // bytes taken before the one that fails
  } rows[] = {{1 << 30, in.size()}, {150000, 150000}, {131072, 131072}, {131071, 131071}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.limit);
    RunSettings.maxOut = row.limit;
    restart();
    feed("ab"); // bytes waiting in the buffer go out first
    std::size_t handled = 0;
    ::testing::internal::CaptureStdout();
    int result = outPutRun(bytes, in.size(), &handled);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, row.handled == in.size() ? 1 : 0);
    std::size_t taken = std::min(row.handled, static_cast<std::size_t>(row.limit) - 2);
    EXPECT_EQ(handled, taken);
    EXPECT_EQ(written(), "ab" + in.substr(0, taken));
  }
}

// Feeds `in` one byte at a time until a byte fails; the bytes taken.
static std::size_t stFeedUntilFailure(const std::string &in) {
  std::size_t i = 0;
  while (i < in.size() && outPutChar(static_cast<unsigned char>(in[i])))
    ++i;
  return i;
}

TEST_F(CleanTest, RunStopsAtTheByteThatReachesTheLimit) {
  outStageRuns = 1; // as in a run of the program
  const std::string in = "  <p>  one  two </p>\n<pre>  kept  </pre>  <b>x</b>  three  "
                         "<!-- c  -->  four <b>  <i>  <textarea> t  </textarea>  <p>";
  // The default cleaner, "-noclean" and "-fold".
  for (int mode = 0; mode <= 2; ++mode) {
    RunSettings.noClean = mode == 1;
    RunSettings.fold = mode == 2;
    RunSettings.maxOut = 1 << 30;
    restart();
    feed(in);
    const std::int32_t full = outState.count;
    for (std::int32_t limit = 0; limit <= full; ++limit) {
      SCOPED_TRACE("mode " + std::to_string(mode) + ", limit " + std::to_string(limit));
      RunSettings.maxOut = limit;
      ::testing::internal::CaptureStdout();
      restart();
      std::size_t byByte = stFeedUntilFailure(in);
      std::string bytes = written();
      std::int32_t count = outState.count;
      restart();
      std::size_t handled = 0;
      int result =
          outPutRun(reinterpret_cast<const unsigned char *>(in.data()), in.size(), &handled);
      std::string printed = ::testing::internal::GetCapturedStdout();
      EXPECT_EQ(result, limit == full ? 1 : 0);
      EXPECT_EQ(handled, byByte);
      EXPECT_EQ(written(), bytes);
      EXPECT_EQ(outState.count, count);
      // Each failing feed reported once: the byte path and then the run.
      std::size_t reports = 0;
      for (std::size_t at = printed.find("[out|stOutToFile]"); at != std::string::npos;
           at = printed.find("[out|stOutToFile]", at + 1))
        ++reports;
      EXPECT_EQ(reports, limit == full ? 0u : 2u);
      // Short runs wait in the stage only while they cannot reach the
      // limit: they stop at the same byte.
      ::testing::internal::CaptureStdout();
      restart();
      const auto *raw = reinterpret_cast<const unsigned char *>(in.data());
      std::size_t taken = 0;
      result = 1;
      for (std::size_t at = 0; result && at < in.size(); at += 5) {
        std::size_t n = std::min<std::size_t>(5, in.size() - at);
        handled = 0;
        result = outPutRun(raw + at, n, &handled);
        taken += handled;
      }
      std::string moved = written();
      ::testing::internal::GetCapturedStdout();
      EXPECT_EQ(result, limit == full ? 1 : 0);
      EXPECT_EQ(taken, byByte);
      EXPECT_EQ(moved, bytes);
      EXPECT_EQ(outState.count, count);
    }
  }
}

} // namespace
