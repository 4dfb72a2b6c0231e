// The message table and the usage text byte for byte, the one-time header with
// the first code, the report printer, the string helpers and opening files.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#endif

#include "shd/shd.h"

namespace {

// The code page 866 bytes of every text, written out apart from the program's
// own table: Cyrillic as hex escapes, the readable text in the comment above.

// The header and the templates of codes 1 to 21, by code.
const char *const expectedTemplates[] = {
    // 0: Произошла следующая ошибка [%i]:\n
    "\x8F\xE0\xAE\xA8\xA7\xAE\xE8\xAB\xA0 \xE1\xAB\xA5\xA4\xE3\xEE\xE9\xA0\xEF "
    "\xAE\xE8\xA8\xA1\xAA\xA0 [%i]:\n",
    // 1: [%s] >\n Нехватка памяти\n
    "[%s] >\n \x8D\xA5\xE5\xA2\xA0\xE2\xAA\xA0 \xAF\xA0\xAC\xEF\xE2\xA8\n",
    // 2: [%s] >\n Ошибка выполнения fopen для файла "%s"\n
    "[%s] >\n \x8E\xE8\xA8\xA1\xAA\xA0 \xA2\xEB\xAF\xAE\xAB\xAD\xA5\xAD\xA8\xEF fopen \xA4\xAB\xEF "
    "\xE4\xA0\xA9\xAB\xA0 \"%s\"\n",
    // 3: [%s] >\n Ошибка выполнения fseek для файла "%s"\n
    "[%s] >\n \x8E\xE8\xA8\xA1\xAA\xA0 \xA2\xEB\xAF\xAE\xAB\xAD\xA5\xAD\xA8\xEF fseek \xA4\xAB\xEF "
    "\xE4\xA0\xA9\xAB\xA0 \"%s\"\n",
    // 4: [%s] >\n Ошибка выполнения ftell для файла "%s"\n
    "[%s] >\n \x8E\xE8\xA8\xA1\xAA\xA0 \xA2\xEB\xAF\xAE\xAB\xAD\xA5\xAD\xA8\xEF ftell \xA4\xAB\xEF "
    "\xE4\xA0\xA9\xAB\xA0 \"%s\"\n",
    // 5: [%s] >\n Ошибка выполнения fread для файла "%s"\n
    "[%s] >\n \x8E\xE8\xA8\xA1\xAA\xA0 \xA2\xEB\xAF\xAE\xAB\xAD\xA5\xAD\xA8\xEF fread \xA4\xAB\xEF "
    "\xE4\xA0\xA9\xAB\xA0 \"%s\"\n",
    // 6: [%s] >\n Ошибка выполнения fclose для файла "%s"\n
    "[%s] >\n \x8E\xE8\xA8\xA1\xAA\xA0 \xA2\xEB\xAF\xAE\xAB\xAD\xA5\xAD\xA8\xEF fclose "
    "\xA4\xAB\xEF \xE4\xA0\xA9\xAB\xA0 \"%s\"\n",
    // 7: [%s] >\n Ошибка трансляции файла "%s" на строке %i\n
    "[%s] >\n \x8E\xE8\xA8\xA1\xAA\xA0 \xE2\xE0\xA0\xAD\xE1\xAB\xEF\xE6\xA8\xA8 "
    "\xE4\xA0\xA9\xAB\xA0 \"%s\" \xAD\xA0 \xE1\xE2\xE0\xAE\xAA\xA5 %i\n",
    // 8: [%s] >\n Ошибка трансляции переменной "%s" на строке %i\n
    "[%s] >\n \x8E\xE8\xA8\xA1\xAA\xA0 \xE2\xE0\xA0\xAD\xE1\xAB\xEF\xE6\xA8\xA8 "
    "\xAF\xA5\xE0\xA5\xAC\xA5\xAD\xAD\xAE\xA9 \"%s\" \xAD\xA0 \xE1\xE2\xE0\xAE\xAA\xA5 %i\n",
    // 9: [%s] >\n Ошибка записи выходного файла\n
    "[%s] >\n \x8E\xE8\xA8\xA1\xAA\xA0 \xA7\xA0\xAF\xA8\xE1\xA8 "
    "\xA2\xEB\xE5\xAE\xA4\xAD\xAE\xA3\xAE \xE4\xA0\xA9\xAB\xA0\n",
    // 10: [%s] >\n Переполнение буфера чтения тега\n
    "[%s] >\n \x8F\xA5\xE0\xA5\xAF\xAE\xAB\xAD\xA5\xAD\xA8\xA5 \xA1\xE3\xE4\xA5\xE0\xA0 "
    "\xE7\xE2\xA5\xAD\xA8\xEF \xE2\xA5\xA3\xA0\n",
    // 11: [%s] >\n Тег "%s" не распознан\n
    "[%s] >\n \x92\xA5\xA3 \"%s\" \xAD\xA5 \xE0\xA0\xE1\xAF\xAE\xA7\xAD\xA0\xAD\n",
    // 12: [%s] >\n Несовпадение числа и (или) типа параметров\n
    "[%s] >\n \x8D\xA5\xE1\xAE\xA2\xAF\xA0\xA4\xA5\xAD\xA8\xA5 \xE7\xA8\xE1\xAB\xA0 \xA8 "
    "(\xA8\xAB\xA8) \xE2\xA8\xAF\xA0 \xAF\xA0\xE0\xA0\xAC\xA5\xE2\xE0\xAE\xA2\n",
    // 13: [%s] >\n Недопустимое имя переменной "%s"\n
    "[%s] >\n \x8D\xA5\xA4\xAE\xAF\xE3\xE1\xE2\xA8\xAC\xAE\xA5 \xA8\xAC\xEF "
    "\xAF\xA5\xE0\xA5\xAC\xA5\xAD\xAD\xAE\xA9 \"%s\"\n",
    // 14: [%s] >\n Ошибка, определяемая пользователем:\n\t%s\n
    "[%s] >\n \x8E\xE8\xA8\xA1\xAA\xA0, \xAE\xAF\xE0\xA5\xA4\xA5\xAB\xEF\xA5\xAC\xA0\xEF "
    "\xAF\xAE\xAB\xEC\xA7\xAE\xA2\xA0\xE2\xA5\xAB\xA5\xAC:\n\t%s\n",
    // 15: [%s] >\n Переменная "%s" не найдена\n
    "[%s] >\n \x8F\xA5\xE0\xA5\xAC\xA5\xAD\xAD\xA0\xEF \"%s\" \xAD\xA5 "
    "\xAD\xA0\xA9\xA4\xA5\xAD\xA0\n",
    // 16: [%s] >\n Ошибка выполнения команды "exec": %s %s\n
    "[%s] >\n \x8E\xE8\xA8\xA1\xAA\xA0 \xA2\xEB\xAF\xAE\xAB\xAD\xA5\xAD\xA8\xEF "
    "\xAA\xAE\xAC\xA0\xAD\xA4\xEB \"exec\": %s %s\n",
    // 17: [%s] >\n Ошибка вложенности блоков условной трансляции\n
    "[%s] >\n \x8E\xE8\xA8\xA1\xAA\xA0 \xA2\xAB\xAE\xA6\xA5\xAD\xAD\xAE\xE1\xE2\xA8 "
    "\xA1\xAB\xAE\xAA\xAE\xA2 \xE3\xE1\xAB\xAE\xA2\xAD\xAE\xA9 "
    "\xE2\xE0\xA0\xAD\xE1\xAB\xEF\xE6\xA8\xA8\n",
    // 18: [%s] >\n Ошибка в параметрах командной строки\n
    "[%s] >\n \x8E\xE8\xA8\xA1\xAA\xA0 \xA2 \xAF\xA0\xE0\xA0\xAC\xA5\xE2\xE0\xA0\xE5 "
    "\xAA\xAE\xAC\xA0\xAD\xA4\xAD\xAE\xA9 \xE1\xE2\xE0\xAE\xAA\xA8\n",
    // 19: [%s] >\n Превышение лимита размера выходного файла\n
    "[%s] >\n \x8F\xE0\xA5\xA2\xEB\xE8\xA5\xAD\xA8\xA5 \xAB\xA8\xAC\xA8\xE2\xA0 "
    "\xE0\xA0\xA7\xAC\xA5\xE0\xA0 \xA2\xEB\xE5\xAE\xA4\xAD\xAE\xA3\xAE \xE4\xA0\xA9\xAB\xA0\n",
    // 20: [%s] >\n Превышена допустимая глубина вложенности (%i)\n
    "[%s] >\n \x8F\xE0\xA5\xA2\xEB\xE8\xA5\xAD\xA0 \xA4\xAE\xAF\xE3\xE1\xE2\xA8\xAC\xA0\xEF "
    "\xA3\xAB\xE3\xA1\xA8\xAD\xA0 \xA2\xAB\xAE\xA6\xA5\xAD\xAD\xAE\xE1\xE2\xA8 (%i)\n",
    // 21: [%s] >\n Незавершённый спецтег в конце файла "%s"\n
    "[%s] >\n \x8D\xA5\xA7\xA0\xA2\xA5\xE0\xE8\xF1\xAD\xAD\xEB\xA9 \xE1\xAF\xA5\xE6\xE2\xA5\xA3 "
    "\xA2 \xAA\xAE\xAD\xE6\xA5 \xE4\xA0\xA9\xAB\xA0 \"%s\"\n",
};

// The usage text, line by line.
const char *const expectedUsageLines[] = {
    "\n",
    "Vorlane v1.01\n",
    "\n",
    // Пример использования:
    "\x8F\xE0\xA8\xAC\xA5\xE0 \xA8\xE1\xAF\xAE\xAB\xEC\xA7\xAE\xA2\xA0\xAD\xA8\xEF:\n",
    // \tVORLANE <входной файл> <выходной файл> [параметры]
    "\tVORLANE <\xA2\xE5\xAE\xA4\xAD\xAE\xA9 \xE4\xA0\xA9\xAB> <\xA2\xEB\xE5\xAE\xA4\xAD\xAE\xA9 "
    "\xE4\xA0\xA9\xAB> [\xAF\xA0\xE0\xA0\xAC\xA5\xE2\xE0\xEB]\n",
    "\n",
    // Возможные параметры:
    "\x82\xAE\xA7\xAC\xAE\xA6\xAD\xEB\xA5 \xAF\xA0\xE0\xA0\xAC\xA5\xE2\xE0\xEB:\n",
    //   -filelist                - выдаёт список обрабатываемых файлов
    "  -filelist                - \xA2\xEB\xA4\xA0\xF1\xE2 \xE1\xAF\xA8\xE1\xAE\xAA "
    "\xAE\xA1\xE0\xA0\xA1\xA0\xE2\xEB\xA2\xA0\xA5\xAC\xEB\xE5 \xE4\xA0\xA9\xAB\xAE\xA2\n",
    //                              в процессе трансляции
    "                             \xA2 \xAF\xE0\xAE\xE6\xA5\xE1\xE1\xA5 "
    "\xE2\xE0\xA0\xAD\xE1\xAB\xEF\xE6\xA8\xA8\n",
    //   -test                    - режим тестирования -(a blank)
    "  -test                    - \xE0\xA5\xA6\xA8\xAC "
    "\xE2\xA5\xE1\xE2\xA8\xE0\xAE\xA2\xA0\xAD\xA8\xEF - \n",
    //                              выходной файл не формируется
    "                             \xA2\xEB\xE5\xAE\xA4\xAD\xAE\xA9 \xE4\xA0\xA9\xAB \xAD\xA5 "
    "\xE4\xAE\xE0\xAC\xA8\xE0\xE3\xA5\xE2\xE1\xEF\n",
    //   -noclean                 - отключение встроенного чистильщика
    "  -noclean                 - \xAE\xE2\xAA\xAB\xEE\xE7\xA5\xAD\xA8\xA5 "
    "\xA2\xE1\xE2\xE0\xAE\xA5\xAD\xAD\xAE\xA3\xAE \xE7\xA8\xE1\xE2\xA8\xAB\xEC\xE9\xA8\xAA\xA0\n",
    //                              выходного файла
    "                             \xA2\xEB\xE5\xAE\xA4\xAD\xAE\xA3\xAE \xE4\xA0\xA9\xAB\xA0\n",
    //   -define <имя> <значение> - определяет переменную с заданным именем
    "  -define <\xA8\xAC\xEF> <\xA7\xAD\xA0\xE7\xA5\xAD\xA8\xA5> - "
    "\xAE\xAF\xE0\xA5\xA4\xA5\xAB\xEF\xA5\xE2 \xAF\xA5\xE0\xA5\xAC\xA5\xAD\xAD\xE3\xEE \xE1 "
    "\xA7\xA0\xA4\xA0\xAD\xAD\xEB\xAC \xA8\xAC\xA5\xAD\xA5\xAC\n",
    //   -maxout <n>              - задаёт максимальный размер
    "  -maxout <n>              - \xA7\xA0\xA4\xA0\xF1\xE2 "
    "\xAC\xA0\xAA\xE1\xA8\xAC\xA0\xAB\xEC\xAD\xEB\xA9 \xE0\xA0\xA7\xAC\xA5\xE0\n",
    //                              выходного файла в n Кб
    "                             \xA2\xEB\xE5\xAE\xA4\xAD\xAE\xA3\xAE \xE4\xA0\xA9\xAB\xA0 \xA2 n "
    "\x8A\xA1\n",
    //   -tagsize <n>             - задаёт размер буфера для чтения
    "  -tagsize <n>             - \xA7\xA0\xA4\xA0\xF1\xE2 \xE0\xA0\xA7\xAC\xA5\xE0 "
    "\xA1\xE3\xE4\xA5\xE0\xA0 \xA4\xAB\xEF \xE7\xE2\xA5\xAD\xA8\xEF\n",
    //                              спецтега в n Кб
    "                             \xE1\xAF\xA5\xE6\xE2\xA5\xA3\xA0 \xA2 n \x8A\xA1\n",
    "\n",
};

// The table is indexed by code, with the header in slot 0, so it needs one entry more than the
// highest code: codes 1 to 21 make 22 entries. A new code without its own template here stops the
// build instead of letting a test read past the end.
static_assert(std::size(expectedTemplates) == shdErrLast + 1);
// The usage test joins these entries into one text, so a line that gets lost or added here is
// caught at compile time by the count.
static_assert(std::size(expectedUsageLines) == 19);

// What `f` prints to standard output.
template <class F> std::string stCaptured(F f) {
  // The capture works on the file descriptor, so text still waiting in the stdio buffer from
  // before would end up in the captured string if it were not written out first.
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  // The capture is open while this runs, and gtest allows one capture of standard output at a
  // time, so `f` must not call stCaptured itself.
  f();
  // What `f` printed may still sit in the stdio buffer; it has to reach the descriptor before the
  // capture is read and ended.
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// An expected template filled in by the C library's printf.
template <class... Args> std::string stFilled(int code, Args... args) {
  // The filled text has to stay below 512 bytes, because snprintf returns the full length it
  // wanted, and that length is used to build the string. The arguments must have exactly the types
  // the template names: a `%i` takes an int, which is why callers cast their long numbers.
  char buf[512];
  int n = std::snprintf(buf, sizeof buf, expectedTemplates[code], args...);
  return std::string(buf, static_cast<std::size_t>(n));
}

// Starts a run whose header is out, so that a capture holds only the report
// itself.
void stRunWithHeaderOut() {
  // Asking for a template is enough to bring the header out, and the capture throws it away. It
  // also records code 1 as the first code of the run, so tests that start this way can check the
  // text of later reports but not the recorded code.
  shdReset();
  stCaptured([] { shdGetErrorText(shdErrNoMemory); });
}

// A check of one run: `check` gives "" or what went wrong. It runs after a
// reset, as a run of the program starts.
void stInOneRun(std::string (*check)()) {
  shdReset();
  // Comparing with the empty string makes gtest print the whole text of the check when something
  // went wrong.
  EXPECT_EQ(check(), "");
}

// The same check in a fresh copy of this program, for what a process starts
// with; the child prints what went wrong to standard error and exits with 1.
void stInFreshProcess(std::string (*check)()) {
  // In this style gtest starts the test program again for the child and does not merely fork, so
  // the static variables of the code under test have their initial values there, whatever earlier
  // tests did in the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child leaves through _Exit, which skips the exit handlers and does not flush stdio, so the
  // reason is flushed to standard error by hand. The parent sees only the exit code and that text;
  // a string or variable changed in the child does not come back.
  EXPECT_EXIT(
      {
        std::string why = check();
        if (!why.empty()) std::fputs(why.c_str(), stderr);
        std::fflush(stderr);
        std::_Exit(why.empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// Gives an empty string for equal texts, so that several results can be added together and stay
// empty as long as all of them match. PrintToString shows line breaks and bytes outside ASCII as
// escapes, which keeps code page 866 text readable in a failure.
std::string stMismatch(const char *what, const std::string &got, const std::string &want) {
  if (got == want) return "";
  return std::string(what) + ": got\n" + testing::PrintToString(got) + "\nwanted\n" +
         testing::PrintToString(want) + "\n";
}

// Codes start at 1 because slot 0 is the header, which the header tests compare through
// stFilled(0, code). With the header already out, fetching a template has nothing left to print,
// so the captured text must stay empty for each code.
TEST(ShdText, EveryTemplateIsItsCp866Bytes) {
  stRunWithHeaderOut();
  for (int code = 1; code <= shdErrLast; ++code) {
    std::string got;
    // The lambda copies the template into a string of its own while the capture is open, so the
    // text and what was printed along with it can be checked separately.
    std::string printed = stCaptured([&] { got = shdGetErrorText(code); });
    EXPECT_EQ(got, expectedTemplates[code]) << "template " << code;
    EXPECT_EQ(printed, "") << "getting template " << code << " after the header printed it";
  }
}

// Compares the text as a whole, so the order of the lines and the blank line at each end count
// too.
TEST(ShdText, UsageTextIsItsCp866Bytes) {
  std::string want;
  for (const char *line : expectedUsageLines)
    want += line;
  EXPECT_EQ(std::string(shdUsageText()), want);
}

// Helpers and a place without a report print and record nothing, and the
// report that follows is the first: in a fresh process, and after a reset
// that ends a run with a report, a place and a diagnostic line.
std::string stNothingBeforeTheFirstReport() {
  // These calls must leave no trace: no header, no code, no diagnostic line. The copy is freed
  // here because the caller owns it. The place in.htm 4:2 comes before any report, so it must not
  // turn up in the diagnostic line checked at the end.
  std::string printed = stCaptured([] {
    char *copy = shdMakeStrCopy("x");
    std::free(copy);
    shdIsStrEqual("a", "b");
    shdUsageText();
    shdNotePlace("in.htm", 4, 2);
  });
  std::string why = stMismatch("helpers without a report", printed, "");
  // Code 0 stands for a run without a report; the codes of real errors start at 1.
  if (shdGetErrorCode() != 0) why += "a code was recorded without a report\n";
  // The diagnostic line goes to standard error, so it needs its own capture beside the one for
  // standard output.
  testing::internal::CaptureStderr();
  shdPrintDiagnostic();
  why += stMismatch("the diagnostic line without a report", testing::internal::GetCapturedStderr(),
                    "");
  // The header must appear now and carry 14, the code of this report. Had one of the helpers above
  // used up the header, it would be missing here.
  printed = stCaptured([] { shdReport(shdErrUser, "pars|stUseTag", "stop"); });
  why += stMismatch("the first report", printed,
                    stFilled(0, 14) + stFilled(shdErrUser, "pars|stUseTag", "stop"));
  // The line begins with the program's name and not with in.htm:4:2, which shows that the place
  // noted before the report was dropped.
  testing::internal::CaptureStderr();
  shdPrintDiagnostic();
  why += stMismatch("its diagnostic line", testing::internal::GetCapturedStderr(),
                    "vorlane: error 14: user error: stop\n");
  return why;
}

// Covers the state that a process starts with, before shdReset has ever been called.
TEST(ShdHeader, NothingIsPrintedOrRecordedBeforeTheFirstReport) {
  stInFreshProcess(stNothingBeforeTheFirstReport);
}

// Fills each kind of state first: a recorded code, a place after the report, and the text for the
// diagnostic line. After the reset the same check as for a fresh process must pass, so a reset has
// to be as good as a new start.
TEST(ShdReset, ForgetsTheReportThePlaceAndTheDiagnosticLine) {
  shdReset();
  stCaptured([] {
    shdReport(shdErrNoVar, "varsGetValue", "X");
    shdNotePlace("page.htm", 3, 7);
  });
  // Makes sure there is something to forget; without a recorded code the check after the reset
  // would prove nothing.
  ASSERT_EQ(shdGetErrorCode(), shdErrNoVar);
  shdReset();
  EXPECT_EQ(stNothingBeforeTheFirstReport(), "");
}

// Three reports form a trace from the innermost failure outwards. The header comes once, in front
// of the first report, with that report's code 15; the reports with codes 8 and 7 add their own
// lines but change neither the header nor the recorded code.
TEST(ShdHeader, TheFirstReportPrintsTheHeaderOnceWithItsCode) {
  stInOneRun([]() -> std::string {
    std::string printed = stCaptured([] {
      shdReport(shdErrNoVar, "varsGetValue", "X");
      shdReport(shdErrVarLine, "pars|stReadVar", "X", nullptr, 1);
      shdReport(shdErrFileLine, "pars|stReadFile", "in.htm", nullptr, 12);
    });
    // The line numbers 1 and 12 go in as the last argument of shdReport, after an unused second
    // string, and come out in the `%i` of templates 8 and 7.
    std::string want = stFilled(0, 15) + stFilled(shdErrNoVar, "varsGetValue", "X") +
                       stFilled(shdErrVarLine, "pars|stReadVar", "X", 1) +
                       stFilled(shdErrFileLine, "pars|stReadFile", "in.htm", 12);
    std::string why = stMismatch("a trace of three reports", printed, want);
    if (shdGetErrorCode() != shdErrNoVar)
      why += "recorded code " + std::to_string(shdGetErrorCode()) + ", wanted 15\n";
    return why;
  });
}

// Fetching a template counts as the start of an error even without a report: the first fetch
// prints the header with 18 and records 18. The second fetch, for code 17, prints nothing and
// leaves 18 in place.
TEST(ShdHeader, GettingATemplatePrintsOnlyTheHeaderAndKeepsTheFirstCode) {
  stInOneRun([]() -> std::string {
    std::string first = stCaptured([] { shdGetErrorText(shdErrCommandLine); });
    std::string second = stCaptured([] { shdGetErrorText(shdErrNesting); });
    std::string why = stMismatch("the first template", first, stFilled(0, 18)) +
                      stMismatch("the second template", second, "");
    if (shdGetErrorCode() != shdErrCommandLine)
      why += "recorded code " + std::to_string(shdGetErrorCode()) + ", wanted 18\n";
    return why;
  });
}

TEST(ShdReport, ValuesArePrintedAsTheyAre) {
  // One report as it is passed to shdReport. A string is null where the template of the code has
  // no place for it, and the number is 0 where it has no meaning.
  struct Case {
    int code;
    const char *label, *s1, *s2;
    long n;
  };
  const Case cases[] = {
      {shdErrNoMemory, "shdMakeStrCopy", nullptr, nullptr, 0},
      {shdErrOpen, "outInitialization", "a%sb%i%%c%.htm", nullptr, 0},
      {shdErrFileLine, "pars|stReadFile", "100%.htm", nullptr, 2147483647},
      {shdErrFileLine, "pars|stReadFile", "in.htm", nullptr, 0},
      {shdErrUser, "pars|stUseTag", "%n%s%i \\ done", nullptr, 0},
      {shdErrExec, "pars|stUseTag", "prog%s", "-x %d \"y\"", 0},
      {shdErrDepth, "pars|stUseTag", nullptr, nullptr, 256},
      {shdErrUnfinishedTag, "parsTranslate", "\x8F\xE0%%.htm", nullptr, 0},
  };
  // The header is sent out once before the loop, so that each capture below holds a single report
  // and can be compared with one filled template.
  stRunWithHeaderOut();
  for (const Case &c : cases) {
    std::string printed = stCaptured([&] { shdReport(c.code, c.label, c.s1, c.s2, c.n); });
    std::string want;
    // The expected text comes from the C library's printf, which needs the arguments in the order
    // of each template. Code 1 takes the label alone, code 7 a name and a line, code 16 two
    // strings and code 20 a number; the other codes in the table take the label and one string.
    switch (c.code) {
    case shdErrNoMemory:
      want = stFilled(c.code, c.label);
      break;
    case shdErrFileLine:
      // The report takes a long, but the template reads an int with `%i`; passing the long through
      // to printf would not match the conversion.
      want = stFilled(c.code, c.label, c.s1, static_cast<int>(c.n));
      break;
    case shdErrExec:
      want = stFilled(c.code, c.label, c.s1, c.s2);
      break;
    case shdErrDepth:
      want = stFilled(c.code, c.label, static_cast<int>(c.n));
      break;
    default:
      want = stFilled(c.code, c.label, c.s1);
    }
    // Streaming a null char pointer is not allowed, so cases without a first string print a
    // substitute.
    EXPECT_EQ(printed, want) << "code " << c.code << " with " << (c.s1 ? c.s1 : "(none)");
  }
}

// Named texts are numbered after the plain error codes, and each belongs to one of those codes. In
// the Russian report a named text looks just like its code: shdTextCreate prints the header with 2
// and template 2, and 2 is what gets recorded. The finer wording shows up in the diagnostic line,
// which other tests check.
TEST(ShdReport, ANamedTextPrintsTheTemplateOfItsCodeAndRecordsTheCode) {
  struct Case {
    int text, code;
    const char *label;
  };
  const Case cases[] = {
      {shdTextCreate, shdErrOpen, "outInitialization"},
      {shdTextFinishWriting, shdErrClose, "outDeinitialization"},
      {shdTextDepNames, shdErrClose, "out|stCheckDepNames"},
      {shdTextDefineName, shdErrBadName, "main"},
      {shdTextNeverClosed, shdErrNesting, "parsDeinitialization"},
      {shdTextNotFound, shdErrOpen, "pars|stReadFile"},
      {shdTextUnknownOption, shdErrCommandLine, "main"},
      {shdTextUnknownOptionLike, shdErrCommandLine, "main"},
      {shdTextMissingValue, shdErrCommandLine, "main"},
      {shdTextDefineValue, shdErrCommandLine, "main"},
      {shdTextCount, shdErrCommandLine, "main"},
      {shdTextMessagesValue, shdErrCommandLine, "main"},
      {shdTextOptionFirst, shdErrCommandLine, "main"},
      {shdTextAlone, shdErrCommandLine, "main"},
      {shdTextThirdName, shdErrCommandLine, "main"},
      {shdTextSameFile, shdErrCommandLine, "main"},
      {shdTextDepIsInput, shdErrCommandLine, "main"},
      {shdTextDepIsOutput, shdErrCommandLine, "main"},
      {shdTextOutsideSite, shdErrOpen, "pars|stUseTag"},
      {shdTextNotAFile, shdErrOpen, "varsLoadValue"},
      {shdTextNoPrograms, shdErrExec, "pars|stUseTag"},
      {shdTextExecStatus, shdErrExec, "pars|stUseTag"},
      {shdTextExecSignal, shdErrExec, "pars|stUseTag"},
  };
  // One row is expected for each number after shdErrLast up to shdTextLast, so a text added to the
  // program without a row here stops the build. The int braces turn the constants into plain ints
  // before the subtraction.
  static_assert(std::size(cases) == int{shdTextLast} - int{shdErrLast});
  for (const Case &c : cases) {
    // Each text needs a run of its own, since only the first report of a run prints the header and
    // records its code.
    shdReset();
    // Error 16 takes a program and its arguments.
    const char *s2 = c.code == shdErrExec ? "-x" : nullptr;
    std::string printed = stCaptured([&] { shdReport(c.text, c.label, "v.htm", s2); });
    // The name and `s2` are passed for all codes, also for templates with fewer conversions, such
    // as 17 and 18, which take only the label. printf ignores arguments left over at the end, so
    // one call fits every row.
    EXPECT_EQ(printed, stFilled(0, c.code) + stFilled(c.code, c.label, "v.htm", s2))
        << "text " << c.text;
    EXPECT_EQ(shdGetErrorCode(), c.code) << "text " << c.text;
  }
}

// A pseudo-terminal, raw, so that its bytes arrive as they are written.
struct Terminal {
  // -1 means not open. The destructor closes only what was opened, so a Terminal that
  // stOpenTerminal gave up on halfway is cleaned up as well. The struct owns both descriptors and
  // should be passed by pointer or reference, because a copy would close them a second time.
  int master = -1, slave = -1;
  ~Terminal() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
};

// Returns 1 when the terminal is ready and 0 when a step failed. The order is fixed: the slave can
// be opened only after grantpt and unlockpt have prepared it on the master. O_NOCTTY keeps the new
// terminal from becoming the controlling terminal of the test process.
int stOpenTerminal(Terminal *t) {
  t->master = posix_openpt(O_RDWR | O_NOCTTY);
  if (t->master < 0 || grantpt(t->master) != 0 || unlockpt(t->master) != 0) return 0;
  // The name lies in a buffer that belongs to the C library and that a later ptsname call may
  // overwrite, so it is used right away.
  const char *name = ptsname(t->master);
  if (!name) return 0;
  t->slave = open(name, O_RDWR | O_NOCTTY);
  termios mode;
  // The current settings are read first, so that cfmakeraw changes only what raw mode needs. Among
  // other things it turns off output processing, which would otherwise send each line feed as a
  // carriage return and a line feed and break the byte comparison.
  if (t->slave < 0 || tcgetattr(t->slave, &mode) != 0) return 0;
  cfmakeraw(&mode);
  return tcsetattr(t->slave, TCSANOW, &mode) == 0;
}

// What `f` prints to standard output while it is the terminal `t`.
template <class F> std::string stOnTerminal(const Terminal &t, F f) {
  // Text buffered before this point belongs to the old standard output and must be written there
  // before the descriptor is swapped.
  std::fflush(stdout);
  // Keeps a second descriptor for the real standard output, the only way back once dup2 has
  // replaced it.
  int saved = dup(STDOUT_FILENO);
  dup2(t.slave, STDOUT_FILENO);
  f();
  // Has to come before the descriptor is put back, or the text of `f` would go to the real
  // standard output and not to the terminal.
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::string got;
  // The slave stays open in `t`, so reading the master would not come to an end of file. Instead,
  // 200 ms without new bytes count as the end. Since reading starts only after `f` has returned,
  // `f` must print little enough to fit in the terminal's own buffer.
  pollfd p{t.master, POLLIN, 0};
  char buf[256];
  while (poll(&p, 1, 200) > 0) {
    ssize_t n = read(t.master, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

// On a terminal the program's own texts come out as UTF-8, otherwise in code page 866. The choice
// holds for the whole run, so one run cannot mix the two encodings, and a reset makes the program
// choose again.
TEST(ShdReset, TheKindOfStandardOutputIsLookedAtOnceARun) {
  Terminal t;
  ASSERT_TRUE(stOpenTerminal(&t)) << "no pseudo-terminal";
  shdReset();
  std::string onTerminal =
      stOnTerminal(t, [] { shdReport(shdErrNoVar, "varsGetValue", "\xCF\xF0"); });
  // The two bytes CF F0 are not valid UTF-8, yet they must arrive unchanged: only the program's
  // own words are converted, not the values put into them.
  EXPECT_EQ(onTerminal, "Произошла следующая ошибка [15]:\n[varsGetValue] >\n Переменная "
                        "\"\xCF\xF0\" не найдена\n");
  // The same run goes on to a pipe: its texts stay UTF-8.
  std::string later = stCaptured([] { shdReport(shdErrOpen, "varsLoadValue", "a"); });
  EXPECT_EQ(later, "[varsLoadValue] >\n Ошибка выполнения fopen для файла \"a\"\n");
  // A new run looks again.
  shdReset();
  // Captured output is not a terminal, so the new run is back to the code page 866 templates, and
  // its header carries its own code 2.
  std::string inFile = stCaptured([] { shdReport(shdErrOpen, "varsLoadValue", "a"); });
  EXPECT_EQ(inFile, stFilled(0, 2) + stFilled(shdErrOpen, "varsLoadValue", "a"));
}

// The diagnostic line that a run with these reports and places writes to
// standard error.
struct DiagnosticCase {
  const char *what;
  // The reports and places of one run, in the order in which the program would make them.
  std::function<void()> run;
  std::string want;
};

// The run itself happens under a capture of standard output whose result is dropped, because the
// printed report is not the subject here. Standard error is captured only around
// shdPrintDiagnostic, so `want` is the complete line with its line break, or empty when no line is
// due.
void stExpectDiagnostic(const DiagnosticCase &c) {
  shdReset();
  stCaptured(c.run);
  testing::internal::CaptureStderr();
  shdPrintDiagnostic();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), c.want) << c.what;
}

// Builds a tag from its inner text, without the `<#` in front and the `>` behind. `ended` is 1 for
// a tag read to its end and 0 for one that broke off. The length comes from strlen, so a text with
// a NUL inside has to be given as a ShdTag directly. The tag only points to the text.
ShdTag stTag(const char *text, int ended = 1) {
  return {text, std::strlen(text), ended};
}

// The line starts with file, line and column if a place was noted after the first report, and with
// the program's name if not. A column of 0 is left out: NAV, 2, 0 gives NAV:2: while page.htm, 3,
// 5 gives page.htm:3:5:.
TEST(ShdDiagnostic, TheFirstReportGivesTheTextAndTheFirstPlaceAfterItThePlace) {
  const DiagnosticCase cases[] = {
      {"no report", [] { shdNotePlace("in.htm", 1, 1); }, ""},
      {"a tag error at a place",
       [] {
         // The tag is handed over by its inner text, and the message puts the `<#` and `>` back
         // around it. The second report belongs to the same trace and does not alter the text
         // taken from the first.
         shdReportTag(shdErrParams, "pars|stCheckTag", stTag("define X"));
         shdNotePlace("page.htm", 3, 5);
         shdReport(shdErrFileLine, "pars|stReadFile", "page.htm", nullptr, 3);
       },
       "page.htm:3:5: error 12: wrong parameters in <#define X>\n"},
      {"the innermost place: the first one noted",
       [] {
         shdReport(shdErrNoVar, "varsGetValue", "HOME");
         shdReport(shdErrVarLine, "pars|stReadVar", "NAV", nullptr, 2);
         shdNotePlace("NAV", 2, 0);
         shdReport(shdErrFileLine, "pars|stReadFile", "in.htm", nullptr, 9);
         shdNotePlace("in.htm", 9, 4);
       },
       "NAV:2: error 15: variable \"HOME\" is not defined\n"},
      {"a place noted before any report does not count",
       [] {
         // Nothing has failed yet when this place is noted, so the error that follows is shown
         // with the program's name in front.
         shdNotePlace("in.htm", 1, 1);
         shdReport(shdErrCommandLine, "main", "in.htm");
       },
       "vorlane: error 18: the output file's name is missing after \"in.htm\" (vorlane INPUT "
       "OUTPUT [OPTION]...)\n"},
      {"later reports change nothing",
       [] {
         // Both reports use named texts with a wording of their own, which makes it visible which
         // one was kept: the one about creating the file.
         shdReport(shdTextCreate, "outInitialization", "out/page.html");
         shdReport(shdTextFinishWriting, "outDeinitialization", "x");
       },
       "vorlane: error 2: cannot create \"out/page.html\"\n"},
      {"a template taken without a report has no values", [] { shdGetErrorText(shdErrWrite); },
       "vorlane: error 9: cannot write the output\n"},
  };
  for (const DiagnosticCase &c : cases)
    stExpectDiagnostic(c);
}

// The same code can have several wordings. Code 6, for instance, speaks of closing a loaded file,
// of finishing the output, or of names in a dependency file, depending on which text was reported.
// The number shown stays that of the code, 6 in all these cases.
TEST(ShdDiagnostic, EachCodeHasItsEnglishTextAndANamedTextChoosesAnother) {
  const DiagnosticCase cases[] = {
      {"13 after -define", [] { shdReport(shdTextDefineName, "main", "1x"); },
       "vorlane: error 13: invalid variable name \"1x\" after -define\n"},
      {"13 in a tag",
       [] {
         // The 8 is the length of the value head.htm, which is passed together with its size, so
         // the value may be a part of a longer text without a NUL after it.
         shdReportTag(shdErrBadName, "pars|stCheckTag", stTag("import head.htm"), "head.htm", 8);
       },
       "vorlane: error 13: invalid variable name \"head.htm\" in <#import head.htm>\n"},
      {"17 at the end",
       [] { shdReportTag(shdTextNeverClosed, "parsDeinitialization", stTag("ifdef X")); },
       "vorlane: error 17: this <#ifdef X> is never closed\n"},
      {"17 at the end without the tag",
       [] { shdReport(shdTextNeverClosed, "parsDeinitialization"); },
       "vorlane: error 17: this tag is never closed\n"},
      {"17 at else", [] { shdReportTag(shdErrNesting, "pars|stUseTag", stTag("else")); },
       "vorlane: error 17: <#else> without an open block\n"},
      {"6 of a loaded file", [] { shdReport(shdErrClose, "varsLoadValue", "a.txt"); },
       "vorlane: error 6: cannot close \"a.txt\"\n"},
      {"6 of the output", [] { shdReport(shdTextFinishWriting, "outDeinitialization", "out.htm"); },
       "vorlane: error 6: cannot finish writing \"out.htm\"\n"},
      {"6 of a dependency file with a name make would misread",
       [] { shdReport(shdTextDepNames, "out|stCheckDepNames", "out.d"); },
       "vorlane: error 6: cannot write \"out.d\": a file name in it would be misread by make or "
       "ninja\n"},
      {"2 of the output", [] { shdReport(shdTextCreate, "out|stWriteDepFile", "out.d"); },
       "vorlane: error 2: cannot create \"out.d\"\n"},
      {"the label is only printed: it chooses no text",
       [] { shdReport(shdErrClose, "outDeinitialization", "out.htm"); },
       "vorlane: error 6: cannot close \"out.htm\"\n"},
      {"11 with its word",
       [] {
         // The word and the tag are separate values: the 6 bytes of Define fill the command name,
         // and the complete tag follows it.
         shdReportTag(shdErrUnknownTag, "pars|stCheckTag", stTag("Define X \"1\""), "Define", 6);
       },
       "vorlane: error 11: unknown command \"Define\" in <#Define X \"1\">\n"},
      {"16 with two values", [] { shdReport(shdErrExec, "pars|stUseTag", "nosuch", "-x 1"); },
       "vorlane: error 16: cannot start program \"nosuch\" with arguments \"-x 1\"\n"},
      {"19 with the limit in KB",
       [] { shdReport(shdErrOutputLimit, "out|stOutToFile", nullptr, nullptr, 200); },
       "vorlane: error 19: output larger than the -maxout limit of 200 KB\n"},
      {"20 with the depth", [] { shdReport(shdErrDepth, "pars|stUseTag", nullptr, nullptr, 256); },
       "vorlane: error 20: imports and translations nested deeper than 256\n"},
      {"21 with the input and the tag so far",
       [] {
         // The tag broke off at the end of the input, so `ended` is 0 and no closing `>` is shown.
         // The two line breaks at its end leave nothing behind; the line ends right after the
         // letter a.
         shdReportTag(shdErrUnfinishedTag, "parsTranslate", stTag("define X \"a\n\n", 0), "in.htm",
                      6);
       },
       "vorlane: error 21: \"in.htm\" ends inside the tag <#define X \"a\n"},
  };
  for (const DiagnosticCase &c : cases)
    stExpectDiagnostic(c);
}

// The diagnostic must stay a single line that other programs can read, so line breaks inside
// values are folded, while other bytes pass unchanged whatever their encoding. Long tags and long
// values are cut and marked with three dots.
TEST(ShdDiagnostic, ValuesKeepTheirBytesAndTheLineStaysOneLine) {
  // The long strings are static so that the lambdas below can use them without capturing anything.
  static const std::string longName = std::string(5000, 'n');
  // The word error, a blank and a quote are 7 bytes, so a cut at 64 leaves 57 of the 100 letters
  // x, which is the number in the expected line.
  static const std::string longTag = "error \"" + std::string(100, 'x') + "\"";
  // 63 bytes and a two-byte letter: the cut comes before the letter.
  static const std::string letterAtCut = std::string(63, 'y') + "\xD0\x96";
  // In the first case three line-break characters in a row become one blank, not three. Folding
  // applies to the file name of a place as well, as the second case shows.
  const DiagnosticCase cases[] = {
      {"line breaks become blanks, tabs and other bytes stay",
       [] { shdReport(shdErrUser, "pars|stUseTag", "a\r\n\nb\tc %s%i \xC0\x7F"); },
       "vorlane: error 14: user error: a b\tc %s%i \xC0\x7F\n"},
      {"a place with a line break and bytes of another code page",
       [] {
         shdReport(shdErrNoVar, "varsGetValue", "X");
         shdNotePlace("my\npage \xCF\xF0.htm", 2, 0);
       },
       "my page \xCF\xF0.htm:2: error 15: variable \"X\" is not defined\n"},
      {"a tag folds its blanks, and a NUL of a cut is a blank",
       [] {
         // The array holds a NUL in the middle, so its size minus the final NUL gives the length;
         // strlen would stop after the first quoted value. The NUL and the blank behind it fold
         // into one blank, and the two blanks at the end into another. The array is gone when the
         // diagnostic line is printed, so the report has to keep what it needs from the tag.
         const char text[] = "define\n  X\t\"1\"\0 \"2\"  ";
         shdReportTag(shdErrParams, "pars|stCheckTag", ShdTag{text, sizeof text - 1, 1});
       },
       "vorlane: error 12: wrong parameters in <#define X \"1\" \"2\" >\n"},
      {"a long tag is cut to 64 bytes",
       [] { shdReportTag(shdErrTagOverflow, "pars|stNextCharToTag", stTag(longTag.c_str(), 0)); },
       "vorlane: error 10: tag buffer overflow in <#error \"" + std::string(57, 'x') + "...\n"},
      {"a cut leaves a UTF-8 letter whole",
       [] { shdReportTag(shdErrParams, "pars|stCheckTag", stTag(letterAtCut.c_str())); },
       "vorlane: error 12: wrong parameters in <#" + std::string(63, 'y') + "...\n"},
      {"a value is cut after 4096 bytes",
       [] { shdReport(shdErrOpen, "pars|stReadFile", longName.c_str()); },
       "vorlane: error 2: cannot open \"" + std::string(4096, 'n') + "...\"\n"},
  };
  for (const DiagnosticCase &c : cases)
    stExpectDiagnostic(c);
}

// A run with English messages: what it prints, and its diagnostic line.
struct EnglishCase {
  // `printed` is the whole report on standard output, header included, and `diagnostic` is the
  // line on standard error that the same run gives.
  const char *what;
  std::function<void()> run;
  std::string printed, diagnostic;
};

// English reports keep the layout of the Russian ones: the header with the first code, then the
// label line, then a line that starts with a blank. Here the printed report uses the same finer
// wordings as the diagnostic line.
TEST(ShdEnglish, MessagesKeepTheShapeOfTheRussianOnesAndTheirValues) {
  // Messages about names that were not found list the current folder, which depends on where the
  // tests are started, so the expected texts are built with it at run time.
  static const std::string cwd = std::filesystem::current_path().string();
  const EnglishCase cases[] = {
      {"a trace from a variable out to the file",
       [] {
         // All three reports are printed, but only the first reaches the diagnostic line, just as
         // in a Russian run.
         shdReport(shdErrNoVar, "varsGetValue", "HOME");
         shdReport(shdErrVarLine, "pars|stReadVar", "NAV", nullptr, 2);
         shdReport(shdErrFileLine, "pars|stReadFile", "in.htm", nullptr, 9);
       },
       "The following error occurred [15]:\n[varsGetValue] >\n variable \"HOME\" is not defined\n"
       "[pars|stReadVar] >\n cannot translate variable \"NAV\" at line 2\n"
       "[pars|stReadFile] >\n cannot translate \"in.htm\" at line 9\n",
       "vorlane: error 15: variable \"HOME\" is not defined\n"},
      {"the user's text on its own line after a tab, its bytes and breaks as they are",
       [] { shdReport(shdErrUser, "pars|stUseTag", "a\nb %s \xCF\xF0"); },
       "The following error occurred [14]:\n[pars|stUseTag] >\n user error:\n\ta\nb %s \xCF\xF0\n",
       "vorlane: error 14: user error: a b %s \xCF\xF0\n"},
      {"a tag as the diagnostic line shows it",
       [] {
         // The line break inside the tag becomes a blank in the printed report too, unlike the
         // user's text in the case above, whose line breaks are printed as they are.
         shdReportTag(shdErrUnknownTag, "pars|stCheckTag", stTag("Define\n X \"1\""), "Define", 6);
       },
       "The following error occurred [11]:\n[pars|stCheckTag] >\n unknown command \"Define\" in "
       "<#Define X \"1\">\n",
       "vorlane: error 11: unknown command \"Define\" in <#Define X \"1\">\n"},
      {"two values and a number",
       [] {
         // The second report has a code of its own, 19, but the header and the diagnostic line
         // stay with code 16 from the first.
         shdReport(shdErrExec, "pars|stUseTag", "prog", "-x 1");
         shdReport(shdErrOutputLimit, "out|stOutToFile", nullptr, nullptr, 12);
       },
       "The following error occurred [16]:\n[pars|stUseTag] >\n cannot start program \"prog\" "
       "with arguments \"-x 1\"\n[out|stOutToFile] >\n output larger than the -maxout limit of "
       "12 KB\n",
       "vorlane: error 16: cannot start program \"prog\" with arguments \"-x 1\"\n"},
      {"a name in a tag names where it was looked for",
       [] { shdReportNotFound("pars|stUseTag", "parts/head.htm"); },
       "The following error occurred [2]:\n[pars|stUseTag] >\n cannot open \"parts/head.htm\" "
       "(looked for in " +
           cwd + ")\n",
       "vorlane: error 2: cannot open \"parts/head.htm\" (looked for in " + cwd + ")\n"},
      {"the search folders follow the current one",
       [] {
         // The array is static because the diagnostic line is printed after this lambda has
         // returned. The folders are listed in the order given, after the current one, and are
         // shown as written: theme is not turned into an absolute path.
         static const char *const folders[] = {"theme", "/srv/parts"};
         shdSetSearchFolders(folders, 2);
         shdReportNotFound("varsLoadValue", "nav.txt");
       },
       "The following error occurred [2]:\n[varsLoadValue] >\n cannot open \"nav.txt\" (looked "
       "for in " +
           cwd + ", theme, /srv/parts)\n",
       "vorlane: error 2: cannot open \"nav.txt\" (looked for in " + cwd +
           ", theme, /srv/parts)\n"},
      {"an absolute name was looked for nowhere else",
       [] { shdReportNotFound("pars|stReadFile", "/no/such.htm"); },
       "The following error occurred [2]:\n[pars|stReadFile] >\n cannot open \"/no/such.htm\"\n",
       "vorlane: error 2: cannot open \"/no/such.htm\"\n"},
  };
  for (const EnglishCase &c : cases) {
    shdReset();
    // The language has to be set after the reset, since a reset brings back Russian.
    shdSetLanguage(shdEnglish);
    EXPECT_EQ(stCaptured(c.run), c.printed) << c.what;
    testing::internal::CaptureStderr();
    shdPrintDiagnostic();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.diagnostic) << c.what;
  }
}

// Every text, reported with values that show where each went: a label line,
// then one line (two for code 14) of ASCII with every conversion filled.
TEST(ShdEnglish, EveryTextHasAMessageOfTheSameShape) {
  // Runs through the plain codes and the named texts alike, so a text without an English message
  // is noticed without a table to keep up to date.
  for (int text = 1; text <= shdTextLast; ++text) {
    shdReset();
    shdSetLanguage(shdEnglish);
    // All texts get the same label, strings and number, whether they use them or not. That works
    // because a message picks only the values it has a place for.
    std::string printed = stCaptured([&] { shdReport(text, "L", "<v1>", "<v2>", 7); });
    std::string header = "The following error occurred [";
    // These two checks stop the test when they fail, because cutting out the message below relies
    // on the header and the label line being there.
    ASSERT_EQ(printed.compare(0, header.size(), header), 0) << "text " << text << ": " << printed;
    std::size_t body = printed.find("]:\n[L] >\n ");
    ASSERT_NE(body, std::string::npos) << "text " << text << ": " << printed;
    // The part searched for, from the closing bracket of the header to the blank before the
    // message, is 10 characters long, so the message begins right behind it.
    std::string message = printed.substr(body + 10);
    EXPECT_EQ(message.back(), '\n') << "text " << text;
    // A percent sign left over would be a conversion that nobody filled in; the values passed
    // above contain none.
    EXPECT_EQ(message.find('%'), std::string::npos) << "text " << text << ": " << message;
    int lines = static_cast<int>(std::count(message.begin(), message.end(), '\n'));
    // Code 14 puts the user's text on a line of its own after a tab, which makes two line breaks;
    // the others have just the one at their end.
    EXPECT_EQ(lines, text == shdErrUser ? 2 : 1) << "text " << text << ": " << message;
    // Read as unsigned char, bytes from 0x80 up are large numbers and fail the test for ASCII; as
    // a signed char they would be negative.
    for (unsigned char c : message)
      EXPECT_TRUE(c < 0x80 && (c >= ' ' || c == '\n' || c == '\t')) << "text " << text;
  }
}

// English texts are plain ASCII, so the kind of output must make no difference. Each half starts
// with a reset, so both have a header and look at standard output afresh.
TEST(ShdEnglish, ATerminalGetsTheSameBytesAsAPipe) {
  Terminal t;
  ASSERT_TRUE(stOpenTerminal(&t)) << "no pseudo-terminal";
  auto report = [] { shdReport(shdErrNoVar, "varsGetValue", "\xCF\xF0"); };
  shdReset();
  shdSetLanguage(shdEnglish);
  std::string onTerminal = stOnTerminal(t, report);
  shdReset();
  shdSetLanguage(shdEnglish);
  std::string inPipe = stCaptured(report);
  // The expected text is written out once and the second output is then compared with the first,
  // so a failure tells whether the text is wrong or the two outputs differ.
  EXPECT_EQ(onTerminal, "The following error occurred [15]:\n[varsGetValue] >\n variable "
                        "\"\xCF\xF0\" is not defined\n");
  EXPECT_EQ(inPipe, onTerminal);
}

// Sets both options, resets, and then looks for traces of either. The report is back in Russian,
// where the folders are not listed at all, so only the diagnostic line can show that theme was
// forgotten: it names the current folder alone.
TEST(ShdReset, BringsBackRussianAndNoSearchFolders) {
  static const char *const folders[] = {"theme"};
  shdReset();
  shdSetLanguage(shdEnglish);
  shdSetSearchFolders(folders, 1);
  shdReset();
  std::string printed = stCaptured([] { shdReportNotFound("varsLoadValue", "a"); });
  EXPECT_EQ(printed, stFilled(0, 2) + stFilled(shdErrOpen, "varsLoadValue", "a"));
  testing::internal::CaptureStderr();
  shdPrintDiagnostic();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "vorlane: error 2: cannot open \"a\" (looked for in " +
                std::filesystem::current_path().string() + ")\n");
}

TEST(ShdString, IsStrEqualComparesLengthAndEveryByte) {
  struct Case {
    const char *a, *b;
    // The exact result is checked, 1 or 0, and not merely zero against nonzero.
    int equal;
  };
  // Includes pairs where one string is the start of the other, since comparing only up to the
  // shorter length would call them equal. Case matters too, for ASCII letters as well as for
  // letters of code page 866.
  const Case cases[] = {
      {"", "", 1},           {"", "a", 0},         {"abc", "abc", 1},
      {"-test", "-TEST", 0}, {"-test", "-tes", 0}, {"-test", "-testx", 0},
      {"abc", "abd", 0},     {"a b", "a  b", 0},   {"\x8F\xE0", "\x8F\xE0", 1},
      {"\xE0", "\x90", 0}, // CP866 lower and upper case of one letter
  };
  for (const Case &c : cases) {
    // Each pair is compared in both orders, because a comparison that goes by the length of one
    // side could be right one way and wrong the other.
    EXPECT_EQ(shdIsStrEqual(c.a, c.b), c.equal) << '"' << c.a << "\" vs \"" << c.b << '"';
    EXPECT_EQ(shdIsStrEqual(c.b, c.a), c.equal) << '"' << c.b << "\" vs \"" << c.a << '"';
  }
}

TEST(ShdString, MakeStrCopyGivesAnOwnedCopy) {
  for (const char *s : {"", "abc", "a%sb", "\x8F\xE0\xFF"}) {
    char *copy = shdMakeStrCopy(s);
    // Stops here if the copy is null, because the string comparison below needs a real string.
    ASSERT_NE(copy, nullptr) << '"' << s << '"';
    // The copy must be memory of its own, also for the empty string; it is released with free, so
    // it has to come from malloc or a relative of it.
    EXPECT_NE(copy, s);
    EXPECT_STREQ(copy, s);
    std::free(copy);
  }
}

TEST(ShdString, MakeStrCopyOfNullIsNullAndSilent) {
  // Starts with a value that is neither null nor a real address, so the check for null passes only
  // if the call really returned null. It is never dereferenced.
  char *copy = reinterpret_cast<char *>(1);
  std::string printed = stCaptured([&] { copy = shdMakeStrCopy(nullptr); });
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(printed, "");
}

// A fresh folder holding a file "page" with "abc", a folder "sub" and a
// named pipe "fifo" that nobody writes to.
class ShdOpen : public testing::Test {
protected:
  // A failed ASSERT in SetUp makes gtest skip the test body, so the tests can rely on all three
  // entries being there.
  void SetUp() override {
    // mkdtemp writes the unique name over the six X characters, so this must be an array that can
    // be changed and not a pointer to a literal.
    char pattern[] = "/tmp/vorlane-shd-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    std::FILE *f = std::fopen(path("page").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("abc", f);
    std::fclose(f);
    ASSERT_EQ(mkdir(path("sub").c_str(), 0700), 0);
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  // Absolute names are returned as they are, so that a test table can list /dev/null and / next to
  // names inside the folder.
  std::string path(const char *name) const { return name[0] == '/' ? name : dir + "/" + name; }

  std::string dir;
};

// Everything the stream gives until its end.
std::string stReadAll(std::FILE *f) {
  std::string text;
  // fgetc returns an int so that the end can be told from the byte 0xFF; keeping the result in a
  // char would mix them up. The stream is left open for the caller to close.
  for (int c; (c = std::fgetc(f)) != EOF;)
    text += static_cast<char>(c);
  return text;
}

// shdCanOpenRead and shdOpenRead must agree on each name. Folders count as not openable in each
// spelling listed, with a slash behind or as a single dot, although the system would let a folder
// be opened for reading. A file name with a slash behind it fails as well.
TEST_F(ShdOpen, OpensFilesAndDevicesButNoFolder) {
  struct Row {
    const char *name;
    int opens;
  };
  const Row rows[] = {{"page", 1}, {"/dev/null", 1}, {"sub", 0}, {"sub/", 0},
                      {"none", 0}, {"page/", 0},     {"/", 0},   {".", 0}};
  for (const Row &r : rows) {
    std::string name = path(r.name);
    EXPECT_EQ(shdCanOpenRead(name.c_str()), r.opens) << name;
    std::FILE *f = shdOpenRead(name.c_str());
    EXPECT_EQ(f != nullptr, r.opens == 1) << name;
    if (!f) continue;
    // The program can start other programs, and without this flag they would inherit the open
    // file.
    EXPECT_NE(fcntl(fileno(f), F_GETFD) & FD_CLOEXEC, 0) << name << " is inherited by programs";
    // Among the rows that open, only /dev/null has an absolute name, and it is at its end at once;
    // the other one is the file page with its three letters.
    EXPECT_EQ(stReadAll(f), r.name[0] == '/' ? "" : "abc") << name;
    std::fclose(f);
  }
}

TEST_F(ShdOpen, APipeWithoutWriterExistsAtOnce) {
  // Would wait for a writer for good if the test opened it as a reader does.
  EXPECT_EQ(shdCanOpenRead(path("fifo").c_str()), 1);
}

TEST_F(ShdOpen, PipesAreRead) {
  // A named pipe with a writer, and an unnamed one by its /dev/fd name (as a
  // shell hands over the output of a command).
  int writer = open(path("fifo").c_str(), O_RDWR);
  // Opening the pipe for reading and writing does not wait for a partner on Linux. The test
  // thereby is the writer already, so shdOpenRead below finds one and returns.
  ASSERT_GE(writer, 0);
  ASSERT_EQ(write(writer, "named", 5), 5);
  std::FILE *f = shdOpenRead(path("fifo").c_str());
  ASSERT_NE(f, nullptr);
  // Must come after the reader is open and before the reading. Closed earlier, the pipe would have
  // no open end and lose its five bytes; left open, stReadAll would wait for more and not reach
  // the end.
  close(writer);
  EXPECT_EQ(stReadAll(f), "named");
  std::fclose(f);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "unnamed", 7), 7);
  // With the only writing end closed, the seven bytes stay in the pipe and are followed by an end
  // of file, which stReadAll needs to return.
  close(fds[1]);
  std::string name = "/dev/fd/" + std::to_string(fds[0]);
  f = shdOpenRead(name.c_str());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(stReadAll(f), "unnamed");
  std::fclose(f);
  // Opening the /dev/fd name gave the stream a descriptor of its own, so the original reading end
  // still has to be closed here.
  close(fds[0]);
}

} // namespace
