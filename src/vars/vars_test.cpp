// The variable store: the name rule, define / remove / lookup, loading a
// file into a variable, the messages of failed calls, and a large store.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "vars/vars.h"

namespace {

using namespace std::string_literals;

// The program's texts are code page 866 bytes; this turns the UTF-8 of the
// expected texts (ASCII and Russian letters only) into them.
std::string cp866(const std::string &utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    unsigned cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3Fu);
    if (cp >= 0x410 && cp <= 0x43F)
      out += static_cast<char>(0x80 + (cp - 0x410));
    else if (cp >= 0x440 && cp <= 0x44F)
      out += static_cast<char>(0xE0 + (cp - 0x440));
    else if (cp == 0x401)
      out += '\xF0';
    else
      out += '\xF1'; // ё
  }
  return out;
}

// What `call` printed, without the one-time header line that the first
// report of the process carries (which test comes first is not ours to say).
template <class Call> std::string printedBy(Call call) {
  std::fflush(stdout);
  ::testing::internal::CaptureStdout();
  call();
  std::fflush(stdout);
  std::string printed = ::testing::internal::GetCapturedStdout();
  const std::string header = cp866("Произошла следующая ошибка [");
  if (printed.compare(0, header.size(), header) == 0) printed.erase(0, printed.find('\n') + 1);
  return printed;
}

class VarsTest : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/vars_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }

  void TearDown() override {
    varsDeinitialization();
    std::filesystem::remove_all(dir);
  }

  // Writes `bytes` into a file of the temporary folder; returns its path.
  std::string writeFile(const std::string &name, const std::string &bytes) {
    std::string path = (dir / name).string();
    std::FILE *f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr) << path;
    if (!f) return path;
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
    return path;
  }

  // The value of a defined variable, as a string with its length; the
  // length the store keeps must be the string's.
  static std::string valueOf(const char *name) {
    const char *value = varsGetValue(name);
    EXPECT_NE(value, nullptr) << name;
    std::size_t length = 0;
    EXPECT_EQ(varsGetSizedValue(name, std::strlen(name), &length), value) << name;
    if (value) {
      EXPECT_EQ(length, std::strlen(value)) << name;
    }
    return value ? value : "<none>";
  }

  std::filesystem::path dir;
};

TEST_F(VarsTest, NameRule) {
  struct Row {
    const char *name;
    int valid;
  };
  const Row rows[] = {
      {"_", 1},     {"_9", 1},  {"a", 1},    {"Z9_x", 1},   {"abcXYZ_0189", 1},
      {"", 0},      {"9a", 0},  {"0", 0},    {"a-b", 0},    {"a b", 0},
      {"a\tb", 0},  {"a.b", 0}, {"\x80", 0}, {"ab\xC3", 0}, {"\xD0\x9F", 0},
      {"a\x7F", 0}, {"a@b", 0}, {"[a]", 0},  {"a`", 0},     {"a{", 0},
  };
  for (const Row &row : rows)
    EXPECT_EQ(varsIsValidName(row.name), row.valid) << '"' << row.name << '"';
  EXPECT_EQ(varsIsValidName(nullptr), 0);
}

TEST_F(VarsTest, RedefiningReplacesTheValueInOneRecord) {
  ASSERT_EQ(varsSetValue("T", "first"), 1);
  ASSERT_EQ(varsSetValue("U", "other"), 1);
  ASSERT_EQ(varsSetValue("T", "second, longer than the first"), 1);
  EXPECT_EQ(valueOf("T"), "second, longer than the first");
  ASSERT_EQ(varsSetValue("T", ""), 1);
  EXPECT_EQ(valueOf("T"), "");
  // One remove takes the variable away: a second record would still answer.
  ASSERT_EQ(varsRemove("T"), 1);
  EXPECT_EQ(varsIsDefined("T"), 0);
  EXPECT_EQ(valueOf("U"), "other");
}

// A value that fits goes over the old one in place; the new value may be a
// part of the old one, or the variable's own value.
TEST_F(VarsTest, ReplacingInPlaceKeepsEveryValueWhole) {
  struct Row {
    const char *value; // null: the variable's own value from byte `from`
    int from;
    const char *expected;
    int samePlace; // stays where the old value was
  };
  const Row rows[] = {
      {"0123456789", 0, "0123456789", 0},
      {"short", 0, "short", 1},
      {"", 0, "", 1},
      {"0123456789", 0, "0123456789", 1},
      {nullptr, 0, "0123456789", 1},
      {nullptr, 4, "456789", 1},
      {nullptr, 10, "", 1},
      {"longer than ten bytes", 0, "longer than ten bytes", 0},
  };
  ASSERT_EQ(varsSetValue("P", "x"), 1);
  for (const Row &row : rows) {
    SCOPED_TRACE(row.expected);
    const char *before = varsGetValue("P");
    const char *value = row.value ? row.value : before + row.from;
    ASSERT_EQ(varsSetValue("P", value), 1);
    EXPECT_EQ(valueOf("P"), row.expected);
    if (row.samePlace) {
      EXPECT_EQ(varsGetValue("P"), before);
    }
  }
  // A loaded value has room for its own bytes only.
  std::string path = writeFile("in.txt", "abc");
  ASSERT_EQ(varsLoadValue("P", path.c_str()), 1);
  ASSERT_EQ(varsSetValue("P", "abcdefgh"), 1);
  EXPECT_EQ(valueOf("P"), "abcdefgh");
  ASSERT_EQ(varsSetValue("P", "xy"), 1);
  EXPECT_EQ(valueOf("P"), "xy");
}

// Names and values given with their lengths reach the same records as
// NUL-terminated ones.
TEST_F(VarsTest, SizedCallsMeetTheSameRecords) {
  ASSERT_EQ(varsSetSizedValue("AB", 2, "xyz", 3), 1);
  EXPECT_EQ(valueOf("AB"), "xyz");
  EXPECT_EQ(varsHasSizedName("AB", 2), 1);
  EXPECT_EQ(varsHasSizedName("A", 1), 0);
  ASSERT_EQ(varsSetValue("A", "1"), 1);
  EXPECT_EQ(varsHasSizedName("A", 1), 1);
  ASSERT_EQ(varsSetSizedValue("AB", 2, "", 0), 1);
  EXPECT_EQ(valueOf("AB"), "");
  std::size_t length = 7;
  EXPECT_EQ(printedBy([&] { EXPECT_EQ(varsGetSizedValue("ABC", 3, &length), nullptr); }),
            cp866("[varsGetValue] >\n Переменная \"ABC\" не найдена\n"));
  EXPECT_EQ(length, 7u);
}

TEST_F(VarsTest, RemovingLeavesNoTrace) {
  // Newest, middle and oldest record: each unlinks without disturbing the others.
  const char *const names[] = {"old", "mid", "new"};
  for (const char *order : {"mid", "new", "old"}) {
    SCOPED_TRACE(order);
    for (const char *name : names)
      ASSERT_EQ(varsSetValue(name, name), 1);
    ASSERT_EQ(varsRemove(order), 1);
    for (const char *name : names) {
      if (std::string(name) == order) {
        EXPECT_EQ(varsIsDefined(name), 0);
        EXPECT_NE(printedBy([&] { EXPECT_EQ(varsGetValue(name), nullptr); }), "");
        EXPECT_NE(printedBy([&] { EXPECT_EQ(varsRemove(name), 0); }), "");
      } else {
        EXPECT_EQ(valueOf(name), name);
      }
    }
    // Defined anew, it holds only its new value.
    ASSERT_EQ(varsSetValue(order, "again"), 1);
    EXPECT_EQ(valueOf(order), "again");
    varsDeinitialization();
    for (const char *name : names)
      EXPECT_EQ(varsIsDefined(name), 0) << "after finalisation: " << name;
  }
}

TEST_F(VarsTest, LetterCaseMakesDifferentNames) {
  ASSERT_EQ(varsSetValue("A", "upper"), 1);
  EXPECT_EQ(varsIsDefined("a"), 0);
  ASSERT_EQ(varsSetValue("a", "lower"), 1);
  EXPECT_EQ(valueOf("A"), "upper");
  EXPECT_EQ(valueOf("a"), "lower");
  ASSERT_EQ(varsRemove("A"), 1);
  EXPECT_EQ(valueOf("a"), "lower");
  EXPECT_EQ(varsIsDefined("A"), 0);
}

TEST_F(VarsTest, SetAndLookupPrintNothing) {
  EXPECT_EQ(printedBy([] {
              varsSetValue("x", "1");
              varsIsDefined("x");
              varsIsDefined("y");
              varsGetValue("x");
              varsInitialization();
              varsRemove("x");
            }),
            "");
}

TEST_F(VarsTest, VariablesDefinedBeforeInitialisationStay) {
  ASSERT_EQ(varsSetValue("D", "from the command line"), 1);
  EXPECT_EQ(varsInitialization(), 1);
  EXPECT_EQ(valueOf("D"), "from the command line");
}

TEST_F(VarsTest, LoadKeepsTheBytesButNul) {
  struct Row {
    std::string file;
    std::string value;
    const char *what;
  };
  const Row rows[] = {
      {"", "", "empty file"},
      {"\0a\0\0b\0"s, " a  b ", "NUL bytes become blanks, same length"},
      {"a\r\nb\rc\n\r", "a\r\nb\rc\n\r", "carriage returns stay"},
      {"\x80\xFF\x01\t<#value X>", "\x80\xFF\x01\t<#value X>", "other bytes unchanged"},
      {std::string(100000, 'x') + '\0' + "end", std::string(100000, 'x') + " end", "large file"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    std::string path = writeFile("in.txt", row.file);
    ASSERT_EQ(varsSetValue("L", "old value"), 1);
    EXPECT_EQ(printedBy([&] { EXPECT_EQ(varsLoadValue("L", path.c_str()), 1); }), "");
    EXPECT_EQ(valueOf("L"), row.value);
  }
  // Into a variable that did not exist yet.
  std::string path = writeFile("new.txt", "fresh");
  ASSERT_EQ(varsLoadValue("N", path.c_str()), 1);
  EXPECT_EQ(valueOf("N"), "fresh");
}

TEST_F(VarsTest, LoadOfAMissingFileReportsItsName) {
  std::string path = (dir / "missing.txt").string();
  std::string printed = printedBy([&] { EXPECT_EQ(varsLoadValue("M", path.c_str()), 0); });
  EXPECT_EQ(printed,
            cp866("[varsLoadValue] >\n Ошибка выполнения fopen для файла \"" + path + "\"\n"));
}

TEST_F(VarsTest, LoadFromTheFileNamedByTheVariableItself) {
  std::string path = writeFile("named.txt", "loaded\0text"s);
  ASSERT_EQ(varsSetValue("X", path.c_str()), 1);
  // The file name is the very value that the load replaces.
  ASSERT_EQ(varsLoadValue("X", varsGetValue("X")), 1);
  EXPECT_EQ(valueOf("X"), "loaded text");

  // Also when the file is missing, the message still has the name.
  std::string missing = (dir / "gone.txt").string();
  ASSERT_EQ(varsSetValue("X", missing.c_str()), 1);
  std::string printed = printedBy([] { EXPECT_EQ(varsLoadValue("X", varsGetValue("X")), 0); });
  EXPECT_EQ(printed,
            cp866("[varsLoadValue] >\n Ошибка выполнения fopen для файла \"" + missing + "\"\n"));
}

TEST_F(VarsTest, UndefinedNameReportsWithTheCallersLabel) {
  ASSERT_EQ(varsSetValue("other", "1"), 1);
  const std::string missing = cp866(" Переменная \"nope\" не найдена\n");
  EXPECT_EQ(printedBy([] { EXPECT_EQ(varsGetValue("nope"), nullptr); }),
            "[varsGetValue] >\n" + missing);
  EXPECT_EQ(printedBy([] { EXPECT_EQ(varsRemove("nope"), 0); }), "[varsRemove] >\n" + missing);
  EXPECT_EQ(valueOf("other"), "1");
}

TEST_F(VarsTest, ManyVariablesStayConsistent) {
  constexpr int count = 100000;
  auto nameOf = [](int i) {
    std::string name = "v";
    return name += std::to_string(i);
  };
  auto valueFor = [](int i, int round) { return std::to_string(i * 7 + round); };
  for (int i = 0; i < count; ++i)
    ASSERT_EQ(varsSetValue(nameOf(i).c_str(), valueFor(i, 0).c_str()), 1) << i;
  // Remove every third, the oldest included, in a scattered order (7919 is
  // prime to the number of thirds, so t * 7919 % thirds visits each once).
  constexpr int thirds = (count + 2) / 3;
  for (int t = 0; t < thirds; ++t)
    ASSERT_EQ(varsRemove(nameOf(t * 7919 % thirds * 3).c_str()), 1) << t;
  // Redefine every fifth of the rest, and add new ones.
  for (int i = 0; i < count; ++i)
    if (i % 3 != 0 && i % 5 == 0) {
      ASSERT_EQ(varsSetValue(nameOf(i).c_str(), "r"), 1);
    }
  for (int i = count; i < count + 1000; ++i)
    ASSERT_EQ(varsSetValue(nameOf(i).c_str(), valueFor(i, 0).c_str()), 1);

  int defined = 0;
  for (int i = 0; i < count + 1000; ++i) {
    std::string name = nameOf(i);
    int expected = i >= count || i % 3 != 0;
    ASSERT_EQ(varsIsDefined(name.c_str()), expected) << name;
    if (!expected) continue;
    ++defined;
    std::string value = (i < count && i % 5 == 0) ? "r" : valueFor(i, 0);
    ASSERT_EQ(valueOf(name.c_str()), value) << name;
  }
  EXPECT_EQ(defined, count - thirds + 1000);
  EXPECT_EQ(varsIsDefined("v100000x"), 0);

  // Removing the rest one by one empties the store.
  for (int i = 0; i < count + 1000; ++i)
    if (i >= count || i % 3 != 0) {
      ASSERT_EQ(varsRemove(nameOf(i).c_str()), 1) << i;
    }
  for (int i = 0; i < count + 1000; i += 997)
    EXPECT_EQ(varsIsDefined(nameOf(i).c_str()), 0) << i;
  ASSERT_EQ(varsSetValue("last", "x"), 1);
  EXPECT_EQ(valueOf("last"), "x");
}

} // namespace
