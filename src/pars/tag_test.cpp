// The one-pass split of a tag against the byte path: wherever parsSplitTag
// takes a tag, the scanner would end it at the same '>', and parsCheckTag on
// that text gives the same command, kinds and parameter texts. Tags of an
// unusual shape are left to the byte path.
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pars/pars_internal.h"
#include "pars/tag_model.h"

namespace {

using namespace std::string_literals;

struct SplitCase {
  std::string bytes; // the tag's text, its '>' and what follows it
  bool taken;        // the split takes it
};

class SplitTest : public ::testing::Test {
protected:
  void SetUp() override {
    buffer.assign(1024, 'z');
    pars.tagBuffer = buffer.data();
  }
  void TearDown() override { pars.tagBuffer = nullptr; }

  // Splits `bytes` as a run after "<#": the split takes it when `taken`
  // says so, and then ends it where the scanner would and cuts it as the
  // byte check does.
  void check(const std::string &bytes, bool taken) {
    SCOPED_TRACE(bytes);
    const auto *s = reinterpret_cast<const unsigned char *>(bytes.data());
    const unsigned char *gt = parsSplitTag(s, s + bytes.size());
    ASSERT_EQ(gt != nullptr, taken);
    if (!gt) return;
    TagModelCut split = tagModelCurrent();
    auto at = static_cast<std::size_t>(gt - s);
    ASSERT_EQ(at, static_cast<std::size_t>(tagModelEnd(s, s + bytes.size()) - s));
    expectCutAsByteCheck(split, bytes.substr(0, at));
  }

  // `split`, the tag as the split cut it, against parsCheckTag on `text`, the
  // tag's text up to its '>'.
  void expectCutAsByteCheck(const TagModelCut &split, const std::string &text) {
    std::vector<char> own(text.begin(), text.end());
    own.push_back(0);
    pars.tagBuffer = own.data();
    ASSERT_EQ(parsCheckTag(), 1);
    TagModelCut byByte = tagModelCurrent();
    pars.tagBuffer = buffer.data();
    EXPECT_EQ(split.command, byByte.command);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(split.kinds[i], byByte.kinds[i]);
      EXPECT_EQ(split.texts[i], byByte.texts[i]);
      EXPECT_EQ(split.lengths[i], split.texts[i].size());
      EXPECT_EQ(byByte.lengths[i], byByte.texts[i].size());
    }
  }

  std::vector<char> buffer;
};

TEST_F(SplitTest, TakesUsualTagsAsTheByteCheckWould) {
  const SplitCase cases[] = {
      {"value V12>rest", true},
      {"else>", true},
      {"endif>", true},
      {"  \t\n define\r\nX  \"a > b\"  >", true},
      {"define X \"\">", true},
      {"define X Y>", true},
      {"define _9 (a \"b\" c)>", true},
      {"exec \"a\"\"b\">", true},
      {"exec \"a\"b>", true},
      {"exec [x]{y}>", true},
      {"ifdef\tA_b>", true},
      {"import \"inc.htm\">", true},
      {"error (He said \"no\" > 'yes')>", true},
      {"define X \"\xd0\x96\">", true},
      {"define X \"a\"\n>", true},
      {"translate T1>tail", true},
      // Unknown commands, wrong kinds, bad names and extra tokens: the byte
      // path reports them.
      {">", false},
      {"   >", false},
      {"Define X \"1\">", false},
      {"*>", false},
      {"* note>", false},
      {"define X>", false},
      {"define X \"a\" \"b\">", false},
      {"* 'it''s'>", false},
      {"define 9a \"x\">", false},
      {"define X-Y \"x\">", false},
      {"else X>", false},
      {"value X.>", false},
      // Shapes whose tokens the scanner and the tokenizer may see apart.
      {"define X\"a\">", false},
      {"define a( \"x) >", false},
      {"define \xd0\x96X \"a\">", false},
      {"define X\xd0\x96 \"a\">", false},
      {"define X \"a\" \xd0\x96>", false},
      {"\"define\" X>", false},
      // No '>' in reach: the end of the run, or past the window.
      {"value V", false},
      {"define X \"a>", false},
      {"* \"" + std::string(200, 'x') + "\">", false},
  };
  // As they stand, and with text after them.
  const std::string tails[] = {"", "<p>more text</p>"};
  for (const std::string &tail : tails)
    for (const SplitCase &c : cases)
      check(c.bytes + tail, c.taken);
}

TEST_F(SplitTest, TextsThatBeginAlikeAreCutAsTheByteCheckWould) {
  // Texts that differ only after their first quote or '>'.
  const SplitCase cases[] = {
      {"* \"one\">", true},
      {"* \"two > three\"  >rest", true},
      {"* \"\">", true},
      {"* \"four\" five>", false},     // a bare word after the literal
      {"* \"six\" \"seven\">", false}, // a second literal
      {"* \"eight\"\xd0\x96>", false}, // a byte from 128 up after it
      {"* \"unclosed>", false},
      {"* \"" + std::string(130, 'x') + "\">", false}, // past the window
      {"define X \"a\">", true},
      {"define X \"a b c\"\t\n>", true},
      {"define X \"\" Y>", false},
      {"define Y \"other name\">", true},
      {"error 'it failed'>", true},
      {"error 'again'  >", true},
      {"error (round)>", true},
      {"error [square]>", true},
      {"error {curly}>", true},
      {"error {curly} >", true},
      {"exec \"prog\" \"args\">", true},
      {"exec \"prog\" \"other args\">", true},
      {"exec \"lone\">", false}, // begins as they do, but one parameter is missing
      {"exec X \"args\">", true},
      {"exec X \"more\">", true},
      {"undef \"X\">", false}, // a literal where a name must stand
      {"undef \"Y\">", false},
  };
  for (const SplitCase &c : cases)
    check(c.bytes, c.taken);
}

TEST_F(SplitTest, ARunThatEndsEarlyIsTakenOnlyWithItsEnd) {
  // Each text cut at every length up to 17 bytes, in a buffer of just that
  // size: the split takes it once the '>' is in the run, and reads no byte
  // past the run.
  for (const std::string text : {"value V12>x", "else>tail>", "ifdef ABCDEFGHIJ>", "* \"a\">"}) {
    const std::size_t gtAt = text.find('>');
    for (std::size_t size = 1; size <= 17 && size <= text.size(); ++size) {
      SCOPED_TRACE(text.substr(0, size));
      std::vector<unsigned char> run(text.begin(), text.begin() + static_cast<long>(size));
      const unsigned char *gt = parsSplitTag(run.data(), run.data() + size);
      if (size <= gtAt) {
        EXPECT_EQ(gt, nullptr);
        continue;
      }
      ASSERT_NE(gt, nullptr);
      EXPECT_EQ(static_cast<std::size_t>(gt - run.data()), gtAt);
      expectCutAsByteCheck(tagModelCurrent(), text.substr(0, gtAt));
    }
  }
}

TEST_F(SplitTest, ReadsNothingPastTheRun) {
  // The run ends just before the '>': the tag is not complete here.
  const std::string bytes = "value V1>";
  std::vector<unsigned char> run(bytes.begin(), bytes.end() - 1);
  EXPECT_EQ(parsSplitTag(run.data(), run.data() + run.size()), nullptr);
  // A run of exactly the window and one byte more.
  for (std::size_t size : {std::size_t{127}, std::size_t{128}, std::size_t{129}}) {
    std::string tag = "* \"" + std::string(size - 5, 'x') + "\">";
    ASSERT_EQ(tag.size(), size);
    std::vector<unsigned char> exact(tag.begin(), tag.end());
    const unsigned char *gt = parsSplitTag(exact.data(), exact.data() + exact.size());
    SCOPED_TRACE(size);
    EXPECT_EQ(gt != nullptr, size <= 128);
    if (gt) {
      EXPECT_EQ(std::string(pars.param[0].text).size(), size - 5);
    }
  }
}

} // namespace
