// The editors' list of command words and quote pairs (editors/language.json,
// from which the VS Code and Vim grammars are generated, and which
// editors/generate.mjs also writes as editors/language.inc) against the
// command table and the quote pairs that the translator itself uses. The
// editor tests fail when language.inc is not what the list gives.
#include <cstddef>
#include <iterator>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "pars/pars_internal.h"

#ifndef VORLANE_LANGUAGE_INCLUDE
#error "VORLANE_LANGUAGE_INCLUDE must name editors/language.inc"
#endif

namespace {

#include VORLANE_LANGUAGE_INCLUDE

TEST(EditorLanguage, CommandWordsAreTheCommandTableInOrder) {
  ASSERT_EQ(std::size(editorCommands), static_cast<std::size_t>(commandCount));
  for (int row = 0; row < commandCount; ++row)
    EXPECT_STREQ(editorCommands[row], commandTable[row].name) << "row " << row;
}

TEST(EditorLanguage, CommentWordIsACommand) {
  std::set<std::string> table;
  for (int row = 0; row < commandCount; ++row)
    table.insert(commandTable[row].name);
  EXPECT_TRUE(table.count(editorComment)) << editorComment;
}

// For every byte: an opening quote character of the list, closed by its own
// closer, exactly where the translator sees one.
TEST(EditorLanguage, QuotePairsAreTheTranslatorsForEveryByte) {
  unsigned char closer[256]{};
  for (const std::string pair : editorQuotes) {
    ASSERT_EQ(pair.size(), 2u) << "quote pair " << pair;
    auto o = static_cast<unsigned char>(pair[0]);
    EXPECT_EQ(closer[o], 0) << "opener " << pair[0] << " listed twice";
    closer[o] = static_cast<unsigned char>(pair[1]);
  }
  int openers = 0;
  for (int c = 0; c < 256; ++c) {
    auto byte = static_cast<unsigned char>(c);
    EXPECT_EQ(parsClosingQuote(byte), closer[byte]) << "byte " << c;
    openers += closer[byte] != 0;
  }
  EXPECT_GT(openers, 0);
}

} // namespace
