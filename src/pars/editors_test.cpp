// The editors' list of command words and quote pairs (editors/language.json,
// from which the VS Code and Vim grammars are generated) against the
// command table and the quote pairs that the translator itself uses.
#include <cstddef>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pars/pars_internal.h"

#ifndef VORLANE_LANGUAGE_FILE
#error "VORLANE_LANGUAGE_FILE must name editors/language.json"
#endif

namespace {

// Just enough JSON for that file: objects, arrays and strings. Numbers,
// true, false and null are kept as their bare text.
struct Json {
  enum Type { none, string, array, object, bare } type = none;
  std::string text;
  std::vector<Json> items;       // of an array, or the values of an object
  std::vector<std::string> keys; // of an object, one for each item

  const Json &operator[](const std::string &key) const;
};

const Json &Json::operator[](const std::string &key) const {
  static const Json missing;
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (keys[i] == key) return items[i];
  return missing;
}

const std::string hexDigits = "0123456789abcdef0123456789ABCDEF"; // value: index % 16

struct JsonReader {
  const std::string &s;
  std::size_t i = 0;
  bool ok = true;

  void blanks() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r'))
      ++i;
  }
  bool take(char c) {
    blanks();
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  std::string str() {
    std::string out;
    if (!take('"')) {
      ok = false;
      return out;
    }
    while (i < s.size() && s[i] != '"') {
      char c = s[i++];
      if (c == '\\' && i < s.size()) {
        c = s[i++];
        switch (c) {
        case 'n':
          c = '\n';
          break;
        case 't':
          c = '\t';
          break;
        case 'r':
          c = '\r';
          break;
        case 'b':
          c = '\b';
          break;
        case 'f':
          c = '\f';
          break;
        case 'u': {
          // ASCII only: no quote character needs more.
          unsigned code = 0;
          for (int k = 0; k < 4; ++k, ++i) {
            std::size_t digit = i < s.size() ? hexDigits.find(s[i]) : std::string::npos;
            if (digit == std::string::npos) ok = false;
            code = code * 16 + static_cast<unsigned>(digit % 16);
          }
          if (code > 127) ok = false;
          c = static_cast<char>(code);
          break;
        }
        default:
          break; // \" \\ \/
        }
      }
      out += c;
    }
    if (i >= s.size()) ok = false;
    ++i;
    return out;
  }
  Json value() {
    Json v;
    blanks();
    if (i >= s.size()) {
      ok = false;
    } else if (s[i] == '"') {
      v.type = Json::string;
      v.text = str();
    } else if (take('[')) {
      v.type = Json::array;
      if (!take(']')) {
        do
          v.items.push_back(value());
        while (ok && take(','));
        ok = ok && take(']');
      }
    } else if (take('{')) {
      v.type = Json::object;
      if (!take('}')) {
        do {
          v.keys.push_back(str());
          ok = ok && take(':');
          v.items.push_back(value());
        } while (ok && take(','));
        ok = ok && take('}');
      }
    } else {
      v.type = Json::bare;
      while (i < s.size() && std::string("+-.0123456789Eaeflnrstu").find(s[i]) != std::string::npos)
        v.text += s[i++];
      ok = ok && !v.text.empty();
    }
    return v;
  }
};

class EditorLanguage : public ::testing::Test {
protected:
  Json lang;
  void SetUp() override {
    std::ifstream in(VORLANE_LANGUAGE_FILE, std::ios::binary);
    ASSERT_TRUE(in) << "cannot read " << VORLANE_LANGUAGE_FILE;
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    JsonReader reader{text};
    lang = reader.value();
    reader.blanks();
    ASSERT_TRUE(reader.ok && reader.i == text.size())
        << VORLANE_LANGUAGE_FILE << " is not JSON as expected, near byte " << reader.i;
    ASSERT_EQ(lang.type, Json::object);
  }
};

TEST_F(EditorLanguage, CommandWordsAreTheCommandTableInOrder) {
  const Json &words = lang["commands"];
  ASSERT_EQ(words.type, Json::array);
  ASSERT_EQ(words.items.size(), static_cast<std::size_t>(commandCount));
  for (int row = 0; row < commandCount; ++row) {
    EXPECT_EQ(words.items[row].type, Json::string) << "row " << row;
    EXPECT_EQ(words.items[row].text, commandTable[row].name) << "row " << row;
  }
}

TEST_F(EditorLanguage, CommentWordIsACommand) {
  const Json &comment = lang["comment"];
  ASSERT_EQ(comment.type, Json::string);
  std::set<std::string> table;
  for (int row = 0; row < commandCount; ++row)
    table.insert(commandTable[row].name);
  EXPECT_TRUE(table.count(comment.text)) << comment.text;
}

// For every byte: an opening quote character of the list, closed by its own
// closer, exactly where the translator sees one.
TEST_F(EditorLanguage, QuotePairsAreTheTranslatorsForEveryByte) {
  const Json &quotes = lang["quotes"];
  ASSERT_EQ(quotes.type, Json::array);
  unsigned char closer[256]{};
  for (const Json &q : quotes.items) {
    const std::string &open = q["open"].text, &close = q["close"].text;
    ASSERT_EQ(open.size(), 1u) << "open " << open;
    ASSERT_EQ(close.size(), 1u) << "close " << close;
    auto o = static_cast<unsigned char>(open[0]);
    EXPECT_EQ(closer[o], 0) << "opener " << open << " listed twice";
    closer[o] = static_cast<unsigned char>(close[0]);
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
