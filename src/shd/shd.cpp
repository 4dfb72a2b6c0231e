#include "shd/shd.h"
#include "shd/shd_platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// A program text in the forms it is written in, all from the UTF-8 of the
// source: that UTF-8 itself, for a terminal; code page 866 bytes, made at
// compile time, for files and pipes; and where there is a console, UTF-16
// for it. Only ASCII and the Russian letters occur in the program's texts;
// any other character fails the build.
template <std::size_t N> struct ProgramText {
  const char8_t *utf8;
  char cp866[N]{};
  char16_t utf16[shdHasConsole ? N : 1]{};

  consteval ProgramText(const char8_t (&source)[N]) : utf8(source) {
    std::size_t out = 0;
    for (std::size_t i = 0; i + 1 < N;) {
      unsigned c = source[i];
      unsigned cp = c;
      if (c < 0x80) {
        i += 1;
      } else {
        if ((c & 0xE0) != 0xC0 || i + 2 >= N)
          throw "only two-byte UTF-8 sequences occur in the program's texts";
        cp = ((c & 0x1F) << 6) | (source[i + 1] & 0x3F);
        i += 2;
      }
      cp866[out] = static_cast<char>(cp < 0x80 ? cp : stCp866Of(cp));
      if constexpr (shdHasConsole) utf16[out] = static_cast<char16_t>(cp);
      ++out;
    }
  }

  static consteval unsigned stCp866Of(unsigned cp) {
    if (cp >= 0x410 && cp <= 0x43F) return 0x80 + (cp - 0x410); // А..Я, а..п
    if (cp >= 0x440 && cp <= 0x44F) return 0xE0 + (cp - 0x440); // р..я
    if (cp == 0x401) return 0xF0;                               // Ё
    if (cp == 0x451) return 0xF1;                               // ё
    throw "character without a code page 866 form";
  }
};

// One row of the table of texts: the forms of one text, whatever its length.
struct TextForms {
  const char8_t *utf8;
  const char *cp866;
  const char16_t *utf16; // null where there is no console
};

// A value printed into a template: `length` bytes at `bytes`, or none.
struct Value {
  const char *bytes;
  std::size_t length;
};

template <std::size_t N> constexpr TextForms stFormsOf(const ProgramText<N> &t) {
  return {t.utf8, t.cp866, shdHasConsole ? t.utf16 : nullptr};
}

constexpr ProgramText stHeader{u8"Произошла следующая ошибка [%i]:\n"};
constexpr ProgramText stMsg1{u8"[%s] >\n Нехватка памяти\n"};
constexpr ProgramText stMsg2{u8"[%s] >\n Ошибка выполнения fopen для файла \"%s\"\n"};
constexpr ProgramText stMsg3{u8"[%s] >\n Ошибка выполнения fseek для файла \"%s\"\n"};
constexpr ProgramText stMsg4{u8"[%s] >\n Ошибка выполнения ftell для файла \"%s\"\n"};
constexpr ProgramText stMsg5{u8"[%s] >\n Ошибка выполнения fread для файла \"%s\"\n"};
constexpr ProgramText stMsg6{u8"[%s] >\n Ошибка выполнения fclose для файла \"%s\"\n"};
constexpr ProgramText stMsg7{u8"[%s] >\n Ошибка трансляции файла \"%s\" на строке %i\n"};
constexpr ProgramText stMsg8{u8"[%s] >\n Ошибка трансляции переменной \"%s\" на строке %i\n"};
constexpr ProgramText stMsg9{u8"[%s] >\n Ошибка записи выходного файла\n"};
constexpr ProgramText stMsg10{u8"[%s] >\n Переполнение буфера чтения тега\n"};
constexpr ProgramText stMsg11{u8"[%s] >\n Тег \"%s\" не распознан\n"};
constexpr ProgramText stMsg12{u8"[%s] >\n Несовпадение числа и (или) типа параметров\n"};
constexpr ProgramText stMsg13{u8"[%s] >\n Недопустимое имя переменной \"%s\"\n"};
constexpr ProgramText stMsg14{u8"[%s] >\n Ошибка, определяемая пользователем:\n\t%s\n"};
constexpr ProgramText stMsg15{u8"[%s] >\n Переменная \"%s\" не найдена\n"};
constexpr ProgramText stMsg16{u8"[%s] >\n Ошибка выполнения команды \"exec\": %s %s\n"};
constexpr ProgramText stMsg17{u8"[%s] >\n Ошибка вложенности блоков условной трансляции\n"};
constexpr ProgramText stMsg18{u8"[%s] >\n Ошибка в параметрах командной строки\n"};
constexpr ProgramText stMsg19{u8"[%s] >\n Превышение лимита размера выходного файла\n"};
constexpr ProgramText stMsg20{u8"[%s] >\n Превышена допустимая глубина вложенности (%i)\n"};
constexpr ProgramText stMsg21{u8"[%s] >\n Незавершённый спецтег в конце файла \"%s\"\n"};

constexpr TextForms stMessages[shdErrLast + 1] = {
    stFormsOf(stHeader), stFormsOf(stMsg1),  stFormsOf(stMsg2),  stFormsOf(stMsg3),
    stFormsOf(stMsg4),   stFormsOf(stMsg5),  stFormsOf(stMsg6),  stFormsOf(stMsg7),
    stFormsOf(stMsg8),   stFormsOf(stMsg9),  stFormsOf(stMsg10), stFormsOf(stMsg11),
    stFormsOf(stMsg12),  stFormsOf(stMsg13), stFormsOf(stMsg14), stFormsOf(stMsg15),
    stFormsOf(stMsg16),  stFormsOf(stMsg17), stFormsOf(stMsg18), stFormsOf(stMsg19),
    stFormsOf(stMsg20),  stFormsOf(stMsg21)};

// The English texts, indexed by ShdText: the text of each code at the
// code's own index, then the further texts of some codes. Each is the text
// of the diagnostic line and, unless `message` gives it another form, of the
// English message. "%s" takes the values of the Russian message in their
// order (the label aside), "%i" its number, "%t" the special tag as it
// stood.
struct EnglishText {
  int text; // its index, checked below
  int code;
  const char *english;
  const char *message = nullptr; // the message, where its lines differ
};

// The English header, in the Russian one's shape.
constexpr const char *stEnglishHeader = "The following error occurred [%i]:\n";

constexpr EnglishText stEnglish[shdTextLast + 1] = {
    {0, 0, ""},
    {shdErrNoMemory, shdErrNoMemory, "out of memory"},
    {shdErrOpen, shdErrOpen, "cannot open \"%s\""},
    {shdErrSeek, shdErrSeek, "cannot seek in \"%s\""},
    {shdErrTell, shdErrTell, "cannot tell the size of \"%s\""},
    {shdErrRead, shdErrRead, "cannot read \"%s\""},
    {shdErrClose, shdErrClose, "cannot close \"%s\""},
    {shdErrFileLine, shdErrFileLine, "cannot translate \"%s\" at line %i"},
    {shdErrVarLine, shdErrVarLine, "cannot translate variable \"%s\" at line %i"},
    {shdErrWrite, shdErrWrite, "cannot write the output"},
    {shdErrTagOverflow, shdErrTagOverflow, "tag buffer overflow in %t"},
    {shdErrUnknownTag, shdErrUnknownTag, "unknown command \"%s\" in %t"},
    {shdErrParams, shdErrParams, "wrong parameters in %t"},
    {shdErrBadName, shdErrBadName, "invalid variable name \"%s\" in %t"},
    // The user's text on a line of its own after a tab, as in Russian.
    {shdErrUser, shdErrUser, "user error: %s", "user error:\n\t%s"},
    {shdErrNoVar, shdErrNoVar, "variable \"%s\" is not defined"},
#ifdef __EMSCRIPTEN__
    // In a browser no program can start (src/exec/exec_web.cpp).
    {shdErrExec, shdErrExec,
     "cannot start program \"%s\" with arguments \"%s\": programs cannot run in the browser"},
#else
    {shdErrExec, shdErrExec, "cannot start program \"%s\" with arguments \"%s\""},
#endif
    {shdErrNesting, shdErrNesting, "%t without an open block"},
    // The command line's own: a single argument, "%s".
    {shdErrCommandLine, shdErrCommandLine,
     "the output file's name is missing after \"%s\" (vorlane INPUT OUTPUT [OPTION]...)"},
    {shdErrOutputLimit, shdErrOutputLimit, "output larger than the -maxout limit of %i KB"},
    {shdErrDepth, shdErrDepth, "imports and translations nested deeper than %i"},
    {shdErrUnfinishedTag, shdErrUnfinishedTag, "\"%s\" ends inside the tag %t"},
    {shdTextCreate, shdErrOpen, "cannot create \"%s\""},
    {shdTextFinishWriting, shdErrClose, "cannot finish writing \"%s\""},
    {shdTextDepNames, shdErrClose,
     "cannot write \"%s\": a file name in it would be misread by make or ninja"},
    {shdTextDefineName, shdErrBadName, "invalid variable name \"%s\" after -define"},
    {shdTextNeverClosed, shdErrNesting, "this %t is never closed"},
    {shdTextNotFound, shdErrOpen, "cannot open \"%s\" (looked for in %s)"},
    {shdTextUnknownOption, shdErrCommandLine, "unknown option \"%s\" (vorlane --help lists them)"},
    {shdTextUnknownOptionLike, shdErrCommandLine, "unknown option \"%s\"; did you mean %s?"},
    {shdTextMissingValue, shdErrCommandLine, "missing %s after %s"},
    {shdTextDefineValue, shdErrCommandLine, "missing the value after -define %s"},
    {shdTextCount, shdErrCommandLine, "%s takes a count of KB from 1 to 2097151, not \"%s\""},
    {shdTextMessagesValue, shdErrCommandLine, "-messages takes en or ru, not \"%s\""},
    {shdTextOptionFirst, shdErrCommandLine,
     "option \"%s\" before the file names: vorlane INPUT OUTPUT [OPTION]..."},
    {shdTextAlone, shdErrCommandLine, "%s takes no other argument"},
    {shdTextThirdName, shdErrCommandLine,
     "unexpected argument \"%s\": a run takes one input and one output name"},
    {shdTextSameFile, shdErrCommandLine,
     "the input \"%s\" and the output \"%s\" are the same file (allowed only with -test)"},
    {shdTextDepIsInput, shdErrCommandLine, "the dependency file \"%s\" is the input \"%s\""},
    {shdTextDepIsOutput, shdErrCommandLine, "the dependency file \"%s\" is the output \"%s\""},
    {shdTextOutsideSite, shdErrOpen,
     "cannot open \"%s\": it leads outside the site, and -sandbox reads only files in the "
     "current folder and the -I folders"},
    {shdTextNotAFile, shdErrOpen,
     "cannot open \"%s\": it leads to a device, a pipe or another file that is not a regular "
     "file, and -sandbox reads only regular files"},
    {shdTextNoPrograms, shdErrExec,
     "cannot start program \"%s\" with arguments \"%s\": -sandbox forbids running programs"},
    {shdTextExecStatus, shdErrExec, "program \"%s\" with arguments \"%s\" ended with status %i"},
    {shdTextExecSignal, shdErrExec, "program \"%s\" with arguments \"%s\" was ended by signal %i"},
};

consteval int stIsAscii(const char *s) {
  for (; s && *s; ++s)
    if (static_cast<unsigned char>(*s) >= 0x80) return 0;
  return 1;
}

// Every row stands at its text's index, each code's own text is its code,
// and every English text is ASCII, the same bytes on every kind of output.
consteval int stEnglishInOrder() {
  for (int i = 0; i <= shdTextLast; ++i) {
    if (stEnglish[i].text != i) return 0;
    if (i <= shdErrLast && stEnglish[i].code != i) return 0;
    if (i > 0 && (stEnglish[i].code < 1 || stEnglish[i].code > shdErrLast)) return 0;
    if (!stIsAscii(stEnglish[i].english) || !stIsAscii(stEnglish[i].message)) return 0;
  }
  return stIsAscii(stEnglishHeader);
}
static_assert(stEnglishInOrder());

constexpr ProgramText stUsage{
    u8"\n"
    u8"Vorlane v1.01\n"
    u8"\n"
    u8"Пример использования:\n"
    u8"\tVORLANE <входной файл> <выходной файл> [параметры]\n"
    u8"\n"
    u8"Возможные параметры:\n"
    u8"  -filelist                - выдаёт список обрабатываемых файлов\n"
    u8"                             в процессе трансляции\n"
    u8"  -test                    - режим тестирования - \n"
    u8"                             выходной файл не формируется\n"
    u8"  -noclean                 - отключение встроенного чистильщика\n"
    u8"                             выходного файла\n"
    u8"  -define <имя> <значение> - определяет переменную с заданным именем\n"
    u8"  -maxout <n>              - задаёт максимальный размер\n"
    u8"                             выходного файла в n Кб\n"
    u8"  -tagsize <n>             - задаёт размер буфера для чтения\n"
    u8"                             спецтега в n Кб\n"
    u8"\n"};

// The diagnostic line of the run: its text is made at the first report,
// whose values may not live to the end of the run, and its place comes from
// the first level of translation that names one. Nothing is allocated: the
// line may tell of exhausted memory.
constexpr std::size_t valueShown = 4096; // bytes of a value or a name shown
constexpr std::size_t tagShown = 64;     // bytes of a tag's text shown
struct Diagnostic {
  char text[2 * valueShown + 512];
  std::size_t textLength;
  char place[valueShown + 8];
  std::size_t placeLength;
  long line;
  long column; // 0: not known
  int placed;
};

// The run state of the unit, all of it, as shdReset leaves it and a process
// starts with it.
struct ShdState {
  int errorCode;                    // code of the first report of the run, 0 before it
  int outputKind;                   // a ShdOutputKind, 0 until the first text is printed
  int language;                     // a ShdLanguage
  const char *const *searchFolders; // the include path, after the current folder
  int searchCount;
  Diagnostic diagnostic;
  // Where a name in a tag was looked for, as error 2 tells it.
  char lookedIn[valueShown + 8];
  // The diagnostic line as it is written, made in one piece.
  char line[sizeof(Diagnostic::place) + sizeof(Diagnostic::text) + 64];
};

// Bytes appended to a buffer of fixed room; what does not fit is dropped.
struct TextBuffer {
  char *bytes;
  std::size_t room;
  std::size_t used;
};

} // namespace

static ShdState shd;

static void stAppend(TextBuffer *b, const char *s, std::size_t n) {
  if (n > b->room - b->used) n = b->room - b->used;
  std::memcpy(b->bytes + b->used, s, n);
  b->used += n;
}

static void stAppendChar(TextBuffer *b, char c) {
  stAppend(b, &c, 1);
}

// Writes `n` in decimal at the end of `digits`; returns where it begins.
static int stDigits(long n, char (&digits)[24]) {
  int at = sizeof digits;
  unsigned long u = n < 0 ? 0UL - static_cast<unsigned long>(n) : static_cast<unsigned long>(n);
  do {
    digits[--at] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (n < 0) digits[--at] = '-';
  return at;
}

static void stAppendLong(TextBuffer *b, long n) {
  char digits[24];
  int at = stDigits(n, digits);
  stAppend(b, digits + at, sizeof digits - at);
}

// Appends `n` bytes of a value as they are, except that each run of line
// breaks (line feed, carriage return, vertical tab, form feed) becomes one
// blank, so that the line stays one line; with `foldBlanks` so does each run
// of bytes from 0 to 32, as between the words of a tag. More than `limit`
// bytes are cut, not inside a UTF-8 sequence, and "..." marks the cut; the
// result tells whether it was cut.
static int stAppendValue(TextBuffer *b, const char *s, std::size_t n, std::size_t limit,
                         int foldBlanks) {
  const auto *p = reinterpret_cast<const unsigned char *>(s);
  std::size_t shown = n;
  if (n > limit) {
    shown = limit;
    for (int back = 0; back < 3 && shown > 0 && (p[shown] & 0xC0) == 0x80; ++back)
      --shown;
  }
  int inRun = 0;
  for (std::size_t i = 0; i < shown; ++i) {
    unsigned char c = p[i];
    if ((c >= '\n' && c <= '\r') || (foldBlanks && c <= ' ')) {
      if (!inRun) stAppendChar(b, ' ');
      inRun = 1;
      continue;
    }
    inRun = 0;
    stAppendChar(b, static_cast<char>(c));
  }
  if (shown == n) return 0;
  stAppend(b, "...", 3);
  return 1;
}

static void stAppendTag(TextBuffer *b, const ShdTag *tag) {
  if (!tag) {
    stAppend(b, "tag", 3);
    return;
  }
  stAppend(b, "<#", 2);
  int cut = stAppendValue(b, tag->text, tag->length, tagShown, 1);
  if (tag->ended && !cut) {
    stAppendChar(b, '>');
  } else if (!cut && b->used > 0 && b->bytes[b->used - 1] == ' ') {
    --b->used; // the blanks that end an unfinished tag are only the end of the source
  }
}

// The code of a ShdText, or of a code.
static int stCodeOf(int text) {
  return stEnglish[text].code;
}

// The text of the diagnostic line from the English text `text`.
static void stCompose(int text, const ShdTag *tag, const Value *values, long n) {
  TextBuffer b{shd.diagnostic.text, sizeof shd.diagnostic.text, 0};
  int next = 0;
  for (const char *p = stEnglish[text].english; *p; ++p) {
    if (p[0] != '%' || (p[1] != 's' && p[1] != 'i' && p[1] != 't')) {
      stAppendChar(&b, *p);
      continue;
    }
    ++p;
    if (*p == 'i') {
      stAppendLong(&b, n);
    } else if (*p == 't') {
      stAppendTag(&b, tag);
    } else if (next < 2) {
      const Value &v = values[next++];
      if (v.bytes) stAppendValue(&b, v.bytes, v.length, valueShown, 0);
    }
  }
  shd.diagnostic.textLength = b.used;
}

// Where standard output goes, looked at once, when the first text is printed:
// a terminal reads UTF-8, a Windows console UTF-16, and files and pipes get
// the code page 866 bytes that scripts and logs expect.
static int stOutputKind() {
  if (shd.outputKind == 0) shd.outputKind = shdPlatformOutputKind();
  return shd.outputKind;
}

// Bytes through stdio: the program's text in UTF-8 or code page 866, and every
// value (bytes from the user's files and command line, never converted). On a
// console, too, values take this way, so it shows them in its own code page,
// just as it shows a "-filelist" line.
static void stPut(const char *s, std::size_t n) {
  std::fwrite(s, 1, n, stdout);
}

// The program's text to the console as UTF-16. What stdio holds (values,
// "-filelist" lines) was printed before, so it goes out first.
static void stPut(const char16_t *s, std::size_t n) {
  if (n == 0) return;
  std::fflush(stdout);
  shdPlatformPutConsole(s, n);
}

static void stPutLong(long n) {
  char digits[24];
  int at = stDigits(n, digits);
  stPut(digits + at, sizeof digits - at);
}

// Prints template `p` in one of its forms: "%s" takes the next of the `count`
// values (none left or null: nothing), "%i" takes `n`.
template <class Ch> static void stFill(const Ch *p, const Value *values, int count, long n) {
  const Ch *run = p;
  int next = 0;
  for (;; ++p) {
    if (*p && !(p[0] == '%' && (p[1] == 's' || p[1] == 'i'))) continue;
    stPut(run, static_cast<std::size_t>(p - run));
    if (!*p) return;
    if (p[1] == 'i') {
      stPutLong(n);
    } else if (next < count) {
      const Value &v = values[next++];
      if (v.bytes) stPut(v.bytes, v.length);
    }
    ++p;
    run = p + 1;
  }
}

static void stPrint(const TextForms &text, const Value *values, int count, long n) {
  switch (stOutputKind()) {
  case shdOutputTerminal:
    stFill(reinterpret_cast<const char *>(text.utf8), values, count, n);
    break;
  case shdOutputConsole:
    stFill(text.utf16, values, count, n);
    break;
  default:
    stFill(text.cp866, values, count, n);
  }
}

// The first report of the run records its code, makes the text of the
// diagnostic line from the values (the label aside) and prints the header.
static void stRecord(int text, const ShdTag *tag, const Value *values, long n) {
  if (shd.errorCode != 0) return;
  int code = stCodeOf(text);
  shd.errorCode = code;
  stCompose(text, tag, values, n);
  if (shd.language == shdEnglish)
    stFill(stEnglishHeader, nullptr, 0, code);
  else
    stPrint(stMessages[0], nullptr, 0, code);
}

const char *shdGetErrorText(int code) {
  const Value none[2] = {};
  stRecord(code, nullptr, none, 0);
  return stMessages[code].cp866;
}

int shdGetErrorCode() {
  return shd.errorCode;
}

void shdReset() {
  std::memset(&shd, 0, sizeof shd);
}

static Value stValueOf(const char *s) {
  return {s, s ? std::strlen(s) : 0};
}

// The English message of `text`: "[label] >", then its text on the next
// line after a blank, its values as the bytes they are and the tag as the
// diagnostic line shows it.
static void stPrintEnglish(int text, const ShdTag *tag, const Value (&values)[3], long n) {
  stPut("[", 1);
  if (values[0].bytes) stPut(values[0].bytes, values[0].length);
  stPut("] >\n ", 5);
  const char *p = stEnglish[text].message ? stEnglish[text].message : stEnglish[text].english;
  int next = 1;
  for (const char *run = p;; ++p) {
    if (*p && !(p[0] == '%' && (p[1] == 's' || p[1] == 'i' || p[1] == 't'))) continue;
    stPut(run, static_cast<std::size_t>(p - run));
    if (!*p) break;
    if (p[1] == 'i') {
      stPutLong(n);
    } else if (p[1] == 't') {
      char shown[2 * tagShown];
      TextBuffer b{shown, sizeof shown, 0};
      stAppendTag(&b, tag);
      stPut(shown, b.used);
    } else if (next < 3) {
      const Value &v = values[next++];
      if (v.bytes) stPut(v.bytes, v.length);
    }
    ++p;
    run = p + 1;
  }
  stPut("\n", 1);
}

// Values: the label, then the template's own.
static void stReport(int text, const ShdTag *tag, const Value (&values)[3], long n) {
  stRecord(text, tag, values + 1, n);
  if (shd.language == shdEnglish)
    stPrintEnglish(text, tag, values, n);
  else
    stPrint(stMessages[stCodeOf(text)], values, 3, n);
}

void shdReport(int text, const char *label, const char *s1, const char *s2, long n) {
  stReport(text, nullptr, {stValueOf(label), stValueOf(s1), stValueOf(s2)}, n);
}

void shdReportTag(int text, const char *label, const ShdTag &tag, const char *s1,
                  std::size_t s1Length) {
  stReport(text, &tag, {stValueOf(label), {s1, s1Length}, {}}, 0);
}

void shdSetLanguage(int language) {
  shd.language = language;
}

void shdSetSearchFolders(const char *const *folders, int count) {
  shd.searchFolders = folders;
  shd.searchCount = count;
}

// The folders a relative name was looked for in: the current folder, then
// the search folders, as error 2 names them.
static const char *stLookedIn() {
  TextBuffer b{shd.lookedIn, sizeof shd.lookedIn - 1, 0};
  char here[valueShown];
  if (shdPlatformCurrentFolder(here, sizeof here))
    stAppend(&b, here, std::strlen(here));
  else
    stAppend(&b, "the current folder", 18);
  for (int i = 0; i < shd.searchCount; ++i) {
    stAppend(&b, ", ", 2);
    stAppend(&b, shd.searchFolders[i], std::strlen(shd.searchFolders[i]));
  }
  shd.lookedIn[b.used] = 0;
  return shd.lookedIn;
}

void shdReportNotFound(const char *label, const char *name) {
  if (shdPlatformIsAbsoluteName(name))
    shdReport(shdErrOpen, label, name);
  else
    shdReport(shdTextNotFound, label, name, stLookedIn());
}

void shdNotePlace(const char *name, long line, long column) {
  Diagnostic &d = shd.diagnostic;
  if (shd.errorCode == 0 || d.placed || !name) return;
  TextBuffer b{d.place, sizeof d.place, 0};
  stAppendValue(&b, name, std::strlen(name), valueShown, 0);
  d.placeLength = b.used;
  d.line = line;
  d.column = column;
  d.placed = 1;
}

void shdPrintDiagnostic() {
  if (shd.errorCode == 0) return;
  const Diagnostic &d = shd.diagnostic;
  // One write, so that the line stays whole among those of other programs.
  TextBuffer b{shd.line, sizeof shd.line, 0};
  if (d.placed) {
    stAppend(&b, d.place, d.placeLength);
    stAppendChar(&b, ':');
    stAppendLong(&b, d.line);
    if (d.column > 0) {
      stAppendChar(&b, ':');
      stAppendLong(&b, d.column);
    }
    stAppend(&b, ": ", 2);
  } else {
    stAppend(&b, "vorlane: ", 9);
  }
  stAppend(&b, "error ", 6);
  stAppendLong(&b, shd.errorCode);
  stAppend(&b, ": ", 2);
  stAppend(&b, d.text, d.textLength);
  stAppendChar(&b, '\n');
  // The messages on standard output come first where both streams meet.
  std::fflush(stdout);
  std::fwrite(shd.line, 1, b.used, stderr);
  std::fflush(stderr);
}

const char *shdUsageText() {
  return stUsage.cp866;
}

void shdPrintUsage() {
  stPrint(stFormsOf(stUsage), nullptr, 0, 0);
}

char *shdMakeStrCopy(const char *s) {
  if (!s) return nullptr;
  std::size_t n = std::strlen(s) + 1;
  char *copy = static_cast<char *>(std::malloc(n));
  if (!copy) {
    shdReport(shdErrNoMemory, "shdMakeStrCopy");
    return nullptr;
  }
  std::memcpy(copy, s, n);
  return copy;
}

int shdIsStrEqual(const char *a, const char *b) {
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b ? 1 : 0;
}

void shdPrint(const char *s) {
  std::fwrite(s, 1, std::strlen(s), stdout);
}

// A directory is not a file, wherever it is met.
std::FILE *shdOpenRead(const char *name) {
  std::FILE *f = shdPlatformOpenRead(name);
  if (f && shdPlatformKindOfOpen(f) != shdFileReadable) {
    std::fclose(f);
    errno = EISDIR;
    return nullptr;
  }
  return f;
}

int shdCanOpenRead(const char *name) {
  return shdPlatformKindOfName(name) == shdFileReadable;
}

// --- the files a page names: which file a name leads to (the current
// folder, then each include folder) and, under the sandbox, whether it may
// be read. Every reader of a page's files meets this one rule.

namespace {

// The site of the run, from shdSiteInitialization to shdSiteDeinitialization.
struct SiteState {
  const char *const *folders; // the include folders, in the order given
  int folderCount;
  int sandbox;
  // Under the sandbox: the site's folders as they resolved at the start,
  // heap strings (a folder that did not resolve is none of them).
  char **roots;
  int rootCount;
  // The name a page file was opened by, for shdOpenPageFile's caller.
  char opened[4096 + 1];
};
SiteState site;

// The run's own output, from shdNoteOwnOutput to shdForgetOwnOutput.
struct OwnOutput {
  int active;
  int placed; // `where` is known
  int looked; // `placed` is told: where the output leads is looked up at
              // the first page name that may be it, not in every run
  int hasOld;
  ShdFileInfo old;
  char where[sitePathRoom];  // where the output name leads
  char output[sitePathRoom]; // the output's name
  char temp[sitePathRoom];   // the file it is written to
};
OwnOutput own;

int stIsSeparator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

// `folder` joined to `name` in `out`; 0 when it does not fit.
int stJoin(char (&out)[4096 + 1], const char *folder, const char *name) {
  std::size_t a = std::strlen(folder), b = std::strlen(name);
  int slash = a > 0 && !stIsSeparator(folder[a - 1]);
  if (a + slash + b + 1 > sizeof out) return 0;
  std::memcpy(out, folder, a);
  if (slash) out[a] = '/';
  std::memcpy(out + a + slash, name, b + 1);
  return 1;
}

} // namespace

int shdSiteDecide(const char *real, int isRegular, const char *const *roots, int rootCount,
                  int foldLetters) {
  // Only a regular file is ever read, wherever it is.
  if (!isRegular) return shdSiteDevice;
  for (int i = 0; i < rootCount; ++i) {
    const char *root = roots[i];
    std::size_t n = std::strlen(root);
    std::size_t k = 0;
    for (; k < n && real[k]; ++k) {
      char a = real[k], b = root[k];
      if (foldLetters && a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
      if (foldLetters && b >= 'a' && b <= 'z') b = static_cast<char>(b - 32);
      if (foldLetters && a == '\\') a = '/';
      if (foldLetters && b == '\\') b = '/';
      if (a != b) break;
    }
    if (k < n) continue;
    // The root itself, or a name below it: after the root's own last byte
    // comes a separator (or the root ends in one, as "/" does).
    char next = real[n];
    int rootEndsInSeparator = n > 0 && (root[n - 1] == '/' || (foldLetters && root[n - 1] == '\\'));
    if (next == 0 || next == '/' || (foldLetters && next == '\\') || rootEndsInSeparator)
      return shdSiteOpened;
  }
  return shdSiteOutside;
}

int shdIsDeviceName(const char *name) {
  static const char *const devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
  const char *p = name;
  while (*p) {
    const char *end = p;
    while (*end && *end != '/' && *end != '\\')
      ++end;
    // The base of a part: up to its first dot or colon, trailing blanks
    // and dots dropped, as the system reads a device name.
    const char *base = p;
    while (base < end && *base != '.' && *base != ':')
      ++base;
    while (base > p && (base[-1] == ' ' || base[-1] == '.'))
      --base;
    std::size_t n = static_cast<std::size_t>(base - p);
    char up[8];
    if (n > 0 && n < sizeof up) {
      for (std::size_t i = 0; i < n; ++i)
        up[i] = p[i] >= 'a' && p[i] <= 'z' ? static_cast<char>(p[i] - 32) : p[i];
      up[n] = 0;
      for (const char *d : devices)
        if (std::strcmp(up, d) == 0) return 1;
      if (n == 4 && (std::memcmp(up, "COM", 3) == 0 || std::memcmp(up, "LPT", 3) == 0) &&
          up[3] >= '0' && up[3] <= '9')
        return 1;
    }
    p = *end ? end + 1 : end;
  }
  return 0;
}

int shdSiteInitialization(const char *const *folders, int count, int sandbox) {
  shdSiteDeinitialization();
  site.folders = folders;
  site.folderCount = count;
  site.sandbox = sandbox;
  // Error 2 names them where a name was looked for.
  shdSetSearchFolders(folders, count);
  if (!sandbox) return 1;
  site.roots =
      static_cast<char **>(std::malloc((static_cast<std::size_t>(count) + 1) * sizeof(char *)));
  if (!site.roots) {
    shdReport(shdErrNoMemory, "shdSiteInitialization");
    return 0;
  }
  for (int i = -1; i < count; ++i)
    if (char *root = shdPlatformResolveFolder(i < 0 ? "." : folders[i]))
      site.roots[site.rootCount++] = root;
  return 1;
}

void shdSiteDeinitialization() {
  for (int i = 0; i < site.rootCount; ++i)
    std::free(site.roots[i]);
  std::free(site.roots);
  site.roots = nullptr;
  site.rootCount = 0;
  site.folders = nullptr;
  site.folderCount = 0;
  site.sandbox = 0;
}

int shdSiteIsPlain() {
  return site.folderCount == 0 && !site.sandbox;
}

// Tries one name as the file it leads to; on shdSiteOpened with `f` given,
// `*f` is the stream.
void shdNoteOwnOutput(const char *output, const char *temp, const ShdFileInfo *old) {
  own.active = std::strlen(temp) < sizeof own.temp && std::strlen(output) < sizeof own.output;
  if (!own.active) return;
  std::strcpy(own.temp, temp);
  std::strcpy(own.output, output);
  own.placed = 0;
  own.looked = 0;
  own.hasOld = old != nullptr;
  if (old) own.old = *old;
}

void shdForgetOwnOutput() {
  own.active = 0;
}

static int stTryFile(const char *path, std::FILE **f);

// A page's name that leads to the run's own output reads the file it is
// written to: 1 when `path` (which gave `result`, with `*f` open on
// shdSiteOpened) is the output, and then `*f` is that file (when `f` is
// given).
static int stReadsOwnOutput(const char *path, int result, std::FILE **f) {
  if (!own.active || result < 0) return 0;
  int is = 0;
  ShdFileInfo info;
  // The open file is looked at once; -1 while it is not.
  int numbered = -1;
  if (result == shdSiteOpened && f && own.hasOld) {
    numbered = shdRegularFileInfo(*f, &info);
    if (numbered) is = info.device == own.old.device && info.file == own.old.file;
  }
  char where[sitePathRoom];
  // By where the name leads: for a name that opened nothing, and for a file
  // the system numbers not (on Windows), which only its place can tell.
  // A numbered file that is not the old page is not the output.
  if (!is && (result == shdSiteMissing ||
              (f && !(numbered >= 0 ? numbered : shdRegularFileInfo(*f, &info))))) {
    if (!own.looked) {
      own.looked = 1;
      own.placed = shdPlatformWhereNameLeads(own.output, own.where);
    }
    if (own.placed)
      is = shdPlatformWhereNameLeads(path, where) && shdPlatformSamePlace(where, own.where);
  }
  if (!is || !f) return is;
  if (result == shdSiteOpened) std::fclose(*f);
  *f = shdPlatformOpenRead(own.temp);
  return 1;
}

static int stTryName(const char *path, std::FILE **f) {
  int result = stTryFile(path, f);
  if (stReadsOwnOutput(path, result, f)) return f && !*f ? shdSiteMissing : shdSiteOpened;
  return result;
}

static int stTryFile(const char *path, std::FILE **f) {
  if (!site.sandbox) {
    if (!f) return shdCanOpenRead(path) ? shdSiteOpened : shdSiteMissing;
    *f = shdOpenRead(path);
    return *f ? shdSiteOpened : shdSiteMissing;
  }
  int fd = -1;
  int result = shdPlatformSandboxOpen(path, site.roots, site.rootCount, f == nullptr, &fd);
  if (result != shdSiteOpened || !f) return result;
  *f = shdPlatformStreamOf(fd);
  return *f ? shdSiteOpened : shdSiteMissing;
}

// The name as written, then, for a relative name, each include folder
// joined to it, until one opens or the sandbox refuses one.
static int stFind(const char *name, std::FILE **f) {
  int result = stTryName(name, f);
  if (result == shdSiteOpened) {
    if (std::strlen(name) < sizeof site.opened) {
      std::strcpy(site.opened, name);
    } else {
      std::memcpy(site.opened, name, sizeof site.opened - 1);
      site.opened[sizeof site.opened - 1] = 0;
    }
  }
  if (result != shdSiteMissing || shdPlatformIsAbsoluteName(name)) return result;
  for (int i = 0; i < site.folderCount; ++i) {
    char path[sitePathRoom];
    if (!stJoin(path, site.folders[i], name)) continue;
    result = stTryName(path, f);
    if (result == shdSiteOpened) std::strcpy(site.opened, path);
    if (result != shdSiteMissing) return result;
  }
  return shdSiteMissing;
}

std::FILE *shdOpenPageFile(const char *name, const char **opened, int *result) {
  std::FILE *f = nullptr;
  *result = stFind(name, &f);
  *opened = *result == shdSiteOpened ? site.opened : nullptr;
  return *result == shdSiteOpened ? f : nullptr;
}

const char *shdPageFileName() {
  return site.opened;
}

int shdFindPageFile(const char *name) {
  return stFind(name, nullptr);
}

void shdReportPageFile(const char *label, const char *name, int result) {
  if (result == shdSiteOutside)
    shdReport(shdTextOutsideSite, label, name);
  else if (result == shdSiteDevice)
    shdReport(shdTextNotAFile, label, name);
  else
    shdReportNotFound(label, name);
}
