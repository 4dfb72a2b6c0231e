// The case-file reader on its own: escapes, bodies, arguments, CP866, errors.
#include "e2e_case.h"

#include <gtest/gtest.h>

namespace {

using runner::Case;

// EXPECT_EQ records a parse error without stopping, because an ASSERT macro cannot be used in a
// function that returns a value. After a failure the vector comes back empty, so the size
// assertions in the tests are what keep them from indexing into nothing.
std::vector<Case> parseOk(const std::string &text) {
  std::string error;
  std::vector<Case> cases = runner::parseCases(text, "sample.txt", error);
  EXPECT_EQ(error, "");
  return cases;
}

// Checks both halves of the failure contract: the message goes back to the caller for comparison,
// and no case may be returned beside it. Text that parses by mistake therefore fails here as well
// as at the caller's comparison with an empty message.
std::string parseError(const std::string &text) {
  std::string error;
  std::vector<Case> cases = runner::parseCases(text, "sample.txt", error);
  EXPECT_TRUE(cases.empty());
  return error;
}

TEST(CaseParser, EscapesAndTheDroppedLineFeed) {
  auto cases = parseOk("notes before the first case\n"
                       "=== one\n"
                       "--- source\n"
                       "a\\0b\\t\\r\\n\\x41\\xfF\\\\z\n"
                       "--- output\n"
                       "line\n"
                       "\n"
                       "--- expect empty.htm\n"
                       "--- status 1\n");
  ASSERT_EQ(cases.size(), 1u);
  const Case &c = cases[0];
  ASSERT_EQ(c.files.size(), 1u);
  EXPECT_EQ(c.files[0].name, "in.htm");
  // The length is given because the bytes hold a NUL, at which a plain literal would end after
  // "a". Counted out: a, NUL, b, tab, CR, LF, A, FF, backslash and z make 10; the line feed before
  // the next section is not among them.
  EXPECT_EQ(c.files[0].bytes, std::string("a\0b\t\r\nA\xFF\\z", 10));
  ASSERT_TRUE(c.output.has_value());
  // The body is "line", a line feed and an empty line. Only the last line feed is dropped, so a
  // file that ends in a line feed needs an empty line before the next section.
  EXPECT_EQ(*c.output, "line\n");
  ASSERT_EQ(c.expects.size(), 1u);
  // A section without a body still adds an entry: the file must exist and hold zero bytes.
  EXPECT_EQ(c.expects[0].bytes, "");
  EXPECT_EQ(c.status, 1);
}

TEST(CaseParser, ArgumentsDefaultsAndNames) {
  auto cases = parseOk("=== Only one arg!\n"
                       "--- args\n"
                       "\"my file.htm\"  o\\x20t.htm -define X \"\" a\"b c\"d\n"
                       "--- no output\n"
                       "=== defaults\n"
                       "--- output\n"
                       "=== none\n"
                       "--- args\n"
                       "\n"
                       "--- timeout 3\n");
  ASSERT_EQ(cases.size(), 3u);
  // Two blanks in a row make no empty argument, but "" does. Quotes may open inside a word, so a"b
  // c"d joins to "ab cd", and a blank written as \x20 does not split the word.
  EXPECT_EQ(cases[0].args,
            (std::vector<std::string>{"my file.htm", "o t.htm", "-define", "X", "", "ab cd"}));
  EXPECT_TRUE(cases[0].outputChecked);
  // outputChecked with no output value means that out.htm must not exist; the flag tells this
  // apart from a case that says nothing about out.htm.
  EXPECT_FALSE(cases[0].output.has_value());
  // The number counts cases within the file from 001, and the "!" at the end of the title leaves
  // no trailing underscore.
  EXPECT_EQ(cases[0].testName, "sample_001_Only_one_arg");
  EXPECT_EQ(cases[0].where, "sample.txt:1");

  EXPECT_EQ(cases[1].args, (std::vector<std::string>{"in.htm", "out.htm"}));
  // An 'output' section with no body gives a present but empty string: out.htm must be written,
  // with zero bytes. That differs from the absent value 'no output' gives.
  EXPECT_EQ(cases[1].output, std::string());
  EXPECT_EQ(cases[1].status, 0);
  EXPECT_EQ(cases[1].timeoutSeconds, 20);
  EXPECT_EQ(cases[1].testName, "sample_002_defaults");

  // An args section with an empty line replaces the default in.htm and out.htm with no arguments
  // at all; leaving the section out keeps them.
  EXPECT_TRUE(cases[2].args.empty());
  EXPECT_FALSE(cases[2].outputChecked); // the runner fails such a case
  EXPECT_EQ(cases[2].timeoutSeconds, 3);
}

TEST(CaseParser, LinksPipesAndClosedDescriptors) {
  auto cases = parseOk("=== made\n"
                       "--- link sub/to.htm\n"
                       "../missing\\x20page.htm\n"
                       "--- fifo pipe\n"
                       "--- closed 2 0\n"
                       "--- no output\n");
  ASSERT_EQ(cases.size(), 1u);
  ASSERT_EQ(cases[0].links.size(), 1u);
  EXPECT_EQ(cases[0].links[0].name, "sub/to.htm");
  // Escapes work in a link's target, and the target may climb with ".." and point at nothing,
  // which a file name may not do.
  EXPECT_EQ(cases[0].links[0].bytes, "../missing page.htm");
  EXPECT_EQ(cases[0].fifos, (std::vector<std::string>{"pipe"}));
  EXPECT_EQ(cases[0].closedFds, (std::vector<int>{2, 0}));

  // Names are shared between kinds of section, since two entries could not both be made at one
  // path. The message carries the line of the second use.
  EXPECT_EQ(parseError("=== a\n--- fifo p\n--- link p\nx\n"), "sample.txt:3: 'p' named twice");
  EXPECT_EQ(parseError("=== a\n--- link p\n--- output\n"),
            "sample.txt:3: a link's target is one line, not empty");
  EXPECT_EQ(parseError("=== a\n--- closed 1 3\n"),
            "sample.txt:2: 'closed' takes some of 0, 1 and 2, each once");
  EXPECT_EQ(parseError("=== a\n--- closed 1 1\n"),
            "sample.txt:2: 'closed' takes some of 0, 1 and 2, each once");
}

TEST(CaseParser, AbsentFiles) {
  auto cases = parseOk("=== gone\n"
                       "--- no output\n"
                       "--- absent deps/page\\x20one.d\n"
                       "--- absent b\n");
  ASSERT_EQ(cases.size(), 1u);
  EXPECT_EQ(cases[0].absents, (std::vector<std::string>{"deps/page one.d", "b"}));
  // The clash is found in either order, and the later of the two sections is the one reported.
  EXPECT_EQ(parseError("=== a\n--- absent b\n--- expect b\n"), "sample.txt:3: 'b' named twice");
  EXPECT_EQ(parseError("=== a\n--- expect b\n--- absent b\n"), "sample.txt:3: 'b' named twice");
  EXPECT_EQ(parseError("=== a\n--- absent out.htm\n"),
            "sample.txt:2: out.htm is checked by 'output' or 'no output'");
  EXPECT_EQ(parseError("=== a\n--- absent b\nx\n"),
            "sample.txt:3: section 'absent b' takes no body");
}

TEST(CaseParser, StdoutIsTurnedIntoCp866) {
  auto cases = parseOk("=== cp866\n"
                       "--- no output\n"
                       "--- stdout\n"
                       "Произошла Ёё Яяп р\\x8F\\xF1!\n"
                       "\n");
  ASSERT_EQ(cases.size(), 1u);
  // CP866 splits the small letters: а to п are A0 to AF, р to я are E0 to EF, and Ё and ё stand
  // apart at F0 and F1. The escapes \x8F and \xF1 are already bytes and pass unconverted.
  EXPECT_EQ(cases[0].stdoutBytes, "\x8F\xE0\xAE\xA8\xA7\xAE\xE8\xAB\xA0"
                                  " \xF0\xF1 \x9F\xEF\xAF \xE0\x8F\xF1!\n");
}

TEST(CaseParser, TerminalKeepsStdoutAsWritten) {
  auto cases = parseOk("=== both\n"
                       "--- no output\n"
                       "--- terminal\n"
                       "--- stdout\n"
                       "Ёж\\x8F \\t%s\n"
                       "=== pipe only\n"
                       "--- no output\n");
  ASSERT_EQ(cases.size(), 2u);
  EXPECT_TRUE(cases[0].terminal);
  EXPECT_EQ(cases[0].stdoutBytes, "\xF0\xA6\x8F \t%s");
  // The terminal text keeps the letters in UTF-8, while \x8F stays one raw byte in both forms, so
  // this string need not be valid UTF-8.
  EXPECT_EQ(cases[0].stdoutText, "Ёж\x8F \t%s");
  EXPECT_FALSE(cases[1].terminal);
}

TEST(CaseParser, StderrIsBytesAndMemoryALimit) {
  auto cases = parseOk("=== both\n"
                       "--- no output\n"
                       "--- stderr\n"
                       "in.htm:2:5: error 12: \\xC0Ж\\t<#x>\n"
                       "\n"
                       "--- memory 256\n"
                       "=== neither\n"
                       "--- no output\n");
  ASSERT_EQ(cases.size(), 2u);
  // Standard error gets no CP866 conversion: Ж stays as its two UTF-8 bytes next to the raw byte
  // C0.
  EXPECT_EQ(cases[0].stderrBytes, "in.htm:2:5: error 12: \xC0Ж\t<#x>\n");
  EXPECT_EQ(cases[0].memoryMegabytes, 256);
  EXPECT_EQ(cases[1].stderrBytes, "");
  EXPECT_EQ(cases[1].memoryMegabytes, 0);
  EXPECT_EQ(parseError("=== a\n--- stderr\nx\n--- stderr\n"),
            "sample.txt:4: section 'stderr' repeats an earlier one");
  EXPECT_EQ(parseError("=== a\n--- memory 8\n"),
            "sample.txt:2: expected a number from 16 to 65536, got '8'");
  EXPECT_EQ(parseError("=== a\n--- memory 64\nx\n"),
            "sample.txt:3: section 'memory 64' takes no body");
}

TEST(CaseParser, TheCaseFolderStandsInArgsAndBodiesButNotInNames) {
  auto cases = parseOk("=== folder\n"
                       "--- args\n"
                       "\\D/in.htm out.htm\n"
                       "--- no output\n"
                       "--- stdout\n"
                       "в \\D\n"
                       "--- stderr\n"
                       "(\\D, \\D)\n");
  ASSERT_EQ(cases.size(), 1u);
  const Case &c = cases[0];
  const std::string &mark = runner::caseFolderMark;
  EXPECT_EQ(c.args[0], mark + "/in.htm");
  // The mark consists of ASCII bytes, so the conversion that turns в into A2 leaves it whole for
  // withCaseFolder to find later.
  EXPECT_EQ(c.stdoutBytes, "\xA2 " + mark);
  EXPECT_EQ(c.stdoutText, "в " + mark);
  EXPECT_EQ(c.stderrBytes, "(" + mark + ", " + mark + ")");
  EXPECT_EQ(runner::withCaseFolder(c.stderrBytes, "/tmp/c"), "(/tmp/c, /tmp/c)");
  // Arguments are split before the folder is put in, so a folder with a blank in its name still
  // gives one argument.
  EXPECT_EQ(runner::withCaseFolder(c.args[0], "/a b"), "/a b/in.htm");
  EXPECT_EQ(parseOk("=== a\n--- source\n<#insert \"\\D/a\">\n--- no output\n")[0].files[0].bytes,
            "<#insert \"" + mark + "/a\">");
  // The run replaces the mark in arguments and bodies but joins names to the case folder as they
  // are, so a mark in a name would reach the disk unreplaced.
  EXPECT_EQ(parseError("=== a\n--- file \\D\n"), "sample.txt:2: \\D cannot stand in a name");
  EXPECT_EQ(parseError("=== a\n--- expect a/\\D\n"), "sample.txt:2: \\D cannot stand in a name");
}

TEST(CaseParser, MistakesFailWithFileAndLine) {
  EXPECT_EQ(parseError("=== a\n--- source\nok\nbad \\q\n--- no output\n"),
            "sample.txt:4: unknown escape \\q");
  EXPECT_EQ(parseError("=== a\n--- source\n\\x4\n"), "sample.txt:3: \\x needs two hex digits");
  EXPECT_EQ(parseError("=== a\n--- source\nx\ty\n"), "sample.txt:3: literal tab; write \\t");
  EXPECT_EQ(parseError("=== a\n--- source\nx\r\n"), "sample.txt:3: literal CR; write \\r");
  // Ж on the same line converts, so the message names the one character that cannot.
  EXPECT_EQ(parseError("=== a\n--- stdout\nЖ€\n"),
            "sample.txt:3: character U+20AC has no CP866 byte here");
  EXPECT_EQ(parseError("=== a\n--- outptu\n"), "sample.txt:2: unknown section 'outptu'");
  EXPECT_EQ(parseError("===\n--- output\n"), "sample.txt:1: a case needs '=== title'");
  EXPECT_EQ(parseError("--- output\n"), "sample.txt:1: section before the first case");
  // 'output' and 'no output' count as the same section, so a case cannot ask for both.
  EXPECT_EQ(parseError("=== a\n--- output\n--- no output\n"),
            "sample.txt:3: section 'no output' repeats an earlier one");
  EXPECT_EQ(parseError("=== a\n--- file ../x\n"), "sample.txt:2: bad path part in name: ../x");
  EXPECT_EQ(parseError("=== a\n--- args\n\"x\n"), "sample.txt:3: unclosed double quote in args");
  EXPECT_EQ(parseError("=== a\n--- status 1\nx\n"),
            "sample.txt:3: section 'status 1' takes no body");
  EXPECT_EQ(parseError("=== a\n--- terminal\nx\n"),
            "sample.txt:3: section 'terminal' takes no body");
  EXPECT_EQ(parseError("=== a\n--- terminal\n--- terminal\n"),
            "sample.txt:3: section 'terminal' repeats an earlier one");
  EXPECT_EQ(parseError("only notes\n"), "sample.txt:1: no cases in the file");
}

TEST(CaseParser, RepeatsAndStandardInput) {
  auto cases = parseOk("=== big\n"
                       "--- source\n"
                       "<\\*3{a\\0\\x7D}>\\*2{\\n}\n"
                       "--- stdin\n"
                       "\\*100000{0123456789}\n"
                       "--- output\n"
                       "=== none\n"
                       "--- output\n");
  ASSERT_EQ(cases.size(), 2u);
  ASSERT_EQ(cases[0].files.size(), 1u);
  // The escaped \x7D is a brace of the text and does not close the repeat. Three times a, NUL and
  // } make 9 bytes, the angle brackets add 2 and the second repeat 2 line feeds: 13.
  EXPECT_EQ(cases[0].files[0].bytes, std::string("<a\0}a\0}a\0}>\n\n", 13));
  ASSERT_TRUE(cases[0].input.has_value());
  // 100000 times 10 bytes, with the body's last line feed dropped; one byte more would mean it was
  // kept.
  EXPECT_EQ(cases[0].input->size(), 1000000u);
  EXPECT_EQ(cases[0].input->substr(999990), "0123456789");
  EXPECT_FALSE(cases[1].input.has_value());
  EXPECT_EQ(parseError("=== a\n--- source\n\\*{x}\n"),
            "sample.txt:3: \\* needs a count from 1 and then {TEXT}");
  EXPECT_EQ(parseError("=== a\n--- source\n\\*0{x}\n"),
            "sample.txt:3: \\* needs a count from 1 and then {TEXT}");
  EXPECT_EQ(parseError("=== a\n--- source\n\\*2{x\n}\n"),
            "sample.txt:3: a repeat ends with } on its line");
  EXPECT_EQ(parseError("=== a\n--- source\n\\*2{\\*2{x}}\n"),
            "sample.txt:3: a repeat cannot hold one");
  // The count does not fit in 32 bits, so this also shows that a huge count is refused rather than
  // wrapped to a small one.
  EXPECT_EQ(parseError("=== a\n--- source\n\\*99999999999{x}\n"),
            "sample.txt:3: a repeat makes 1 byte to 64 MB");
  EXPECT_EQ(parseError("=== a\n--- stdin\n--- stdin\n"),
            "sample.txt:3: section 'stdin' repeats an earlier one");
}

TEST(CaseParser, RenderShowsCp866AsLetters) {
  // B0 is no letter in CP866 and so appears as \xB0. A line feed shows as \n and a real break, and
  // a backslash is doubled to tell it from the start of an escape.
  EXPECT_EQ(runner::renderBytes("\x8F\xE0\xF0 \xB0\n\x01\\", true), "Пр\u0401 \\xB0\\n\n\\x01\\\\");
  // Without cp866, the valid UTF-8 pair of Ж is kept, while FF, which cannot occur in UTF-8, is
  // shown in hex.
  EXPECT_EQ(runner::renderBytes("Жx\xFF\t", false), "Жx\\xFF\\t");
}

} // namespace
