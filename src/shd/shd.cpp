#include "shd/shd.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

// A program text in the forms it is written in, all from the UTF-8 of the
// source: that UTF-8 itself, for a terminal; code page 866 bytes, made at
// compile time, for files and pipes; and on Windows UTF-16, for a console.
// Only ASCII and the Russian letters occur in the program's texts; any other
// character fails the build.
template <std::size_t N> struct ProgramText {
  const char8_t *utf8;
  char cp866[N]{};
#ifdef _WIN32
  wchar_t utf16[N]{};
#endif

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
#ifdef _WIN32
      utf16[out] = static_cast<wchar_t>(cp);
#endif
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
#ifdef _WIN32
  const wchar_t *utf16;
#endif
};

// A value printed into a template: `length` bytes at `bytes`, or none.
struct Value {
  const char *bytes;
  std::size_t length;
};

template <std::size_t N> constexpr TextForms stFormsOf(const ProgramText<N> &t) {
#ifdef _WIN32
  return {t.utf8, t.cp866, t.utf16};
#else
  return {t.utf8, t.cp866};
#endif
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

// The English texts of the diagnostic line, one for each code; where a code
// is reported in two ways, the report's label tells them apart, and the row
// without a label serves every other. "%s" takes the values of the Russian
// message in their order (the label aside), "%i" its number, "%t" the
// special tag as it stood.
struct EnglishText {
  int code;
  const char *label;
  const char *text;
};

constexpr EnglishText stEnglish[] = {
    {1, nullptr, "out of memory"},
    {2, "outInitialization", "cannot create \"%s\""},
    {2, "out|stWriteDepFile", "cannot create \"%s\""},
    {2, nullptr, "cannot open \"%s\""},
    {3, nullptr, "cannot seek in \"%s\""},
    {4, nullptr, "cannot tell the size of \"%s\""},
    {5, nullptr, "cannot read \"%s\""},
    {6, "outDeinitialization", "cannot finish writing \"%s\""},
    {6, "out|stWriteDepFile", "cannot finish writing \"%s\""},
    {6, "out|stCheckDepNames",
     "cannot write \"%s\": a file name in it would be misread by make or ninja"},
    {6, nullptr, "cannot close \"%s\""},
    {7, nullptr, "cannot translate \"%s\" at line %i"},
    {8, nullptr, "cannot translate variable \"%s\" at line %i"},
    {9, nullptr, "cannot write the output"},
    {10, nullptr, "tag buffer overflow in %t"},
    {11, nullptr, "unknown command \"%s\" in %t"},
    {12, nullptr, "wrong parameters in %t"},
    {13, "main", "invalid variable name \"%s\" after -define"},
    {13, nullptr, "invalid variable name \"%s\" in %t"},
    {14, nullptr, "user error: %s"},
    {15, nullptr, "variable \"%s\" is not defined"},
    {16, "pars|stCapture", "program \"%s\" with arguments \"%s\" ended with status %i"},
    {16, "pars|stCapture|signal", "program \"%s\" with arguments \"%s\" was ended by signal %i"},
    {16, nullptr, "cannot start program \"%s\" with arguments \"%s\""},
    {17, "parsDeinitialization", "this %t is never closed"},
    {17, nullptr, "%t without an open block"},
    {18, nullptr, "wrong command line; run vorlane without arguments for its usage"},
    {19, nullptr, "output larger than the -maxout limit of %i KB"},
    {20, nullptr, "imports and translations nested deeper than %i"},
    {21, nullptr, "\"%s\" ends inside the tag %t"},
};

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

// Every code has an English text for any label.
consteval int stEveryCodeHasEnglish() {
  for (int code = 1; code <= shdErrLast; ++code) {
    int found = 0;
    for (const EnglishText &e : stEnglish)
      found |= e.code == code && !e.label;
    if (!found) return 0;
  }
  return 1;
}
static_assert(stEveryCodeHasEnglish());

int errorCode = 0; // code of the first report of the run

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
Diagnostic diagnostic;

// Bytes appended to a buffer of fixed room; what does not fit is dropped.
struct TextBuffer {
  char *bytes;
  std::size_t room;
  std::size_t used;
};

void stAppend(TextBuffer *b, const char *s, std::size_t n) {
  if (n > b->room - b->used) n = b->room - b->used;
  std::memcpy(b->bytes + b->used, s, n);
  b->used += n;
}

void stAppendChar(TextBuffer *b, char c) {
  stAppend(b, &c, 1);
}

// Writes `n` in decimal at the end of `digits`; returns where it begins.
int stDigits(long n, char (&digits)[24]) {
  int at = sizeof digits;
  unsigned long u = n < 0 ? 0UL - static_cast<unsigned long>(n) : static_cast<unsigned long>(n);
  do {
    digits[--at] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (n < 0) digits[--at] = '-';
  return at;
}

void stAppendLong(TextBuffer *b, long n) {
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
int stAppendValue(TextBuffer *b, const char *s, std::size_t n, std::size_t limit, int foldBlanks) {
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

void stAppendTag(TextBuffer *b, const ShdTag *tag) {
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

const char *stEnglishText(int code, const char *label) {
  for (const EnglishText &e : stEnglish)
    if (e.code == code && (!e.label || (label && std::strcmp(e.label, label) == 0))) return e.text;
  return "";
}

// The text of the diagnostic line from the English text of the code.
void stCompose(int code, const char *label, const ShdTag *tag, const Value *values, long n) {
  TextBuffer b{diagnostic.text, sizeof diagnostic.text, 0};
  int next = 0;
  for (const char *p = stEnglishText(code, label); *p; ++p) {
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
  diagnostic.textLength = b.used;
}

// Where standard output goes, looked at once, when the first text is printed:
// a terminal reads UTF-8, a Windows console UTF-16, and files and pipes get
// the code page 866 bytes that scripts and logs expect.
enum OutputKind { outputUnknown, outputBytes, outputTerminal, outputConsole };
int outputKind = outputUnknown;

#ifdef _WIN32
HANDLE console; // standard output, when it is a console
#endif

int stOutputKind() {
  if (outputKind == outputUnknown) {
#ifdef _WIN32
    DWORD mode;
    console = GetStdHandle(STD_OUTPUT_HANDLE);
    outputKind = GetConsoleMode(console, &mode) ? outputConsole : outputBytes;
#else
    outputKind = isatty(fileno(stdout)) ? outputTerminal : outputBytes;
#endif
  }
  return outputKind;
}

// Bytes through stdio: the program's text in UTF-8 or code page 866, and every
// value (bytes from the user's files and command line, never converted). On a
// console, too, values take this way, so it shows them in its own code page,
// just as it shows a "-filelist" line.
void stPut(const char *s, std::size_t n) {
  std::fwrite(s, 1, n, stdout);
}

#ifdef _WIN32
// The program's text to the console as UTF-16, each line feed as CR LF as the
// C library's text mode writes it. What stdio holds (values, "-filelist"
// lines) was printed before, so it goes out first.
void stPut(const wchar_t *s, std::size_t n) {
  if (n == 0) return;
  std::fflush(stdout);
  wchar_t buf[512];
  std::size_t used = 0;
  for (std::size_t i = 0;; ++i) {
    if (i == n || used + 2 > std::size(buf)) {
      DWORD done = 0;
      for (DWORD at = 0; at < used; at += done)
        if (!WriteConsoleW(console, buf + at, static_cast<DWORD>(used - at), &done, nullptr) ||
            done == 0)
          break;
      used = 0;
      if (i == n) return;
    }
    if (s[i] == '\n') buf[used++] = '\r';
    buf[used++] = s[i];
  }
}
#endif

void stPutLong(long n) {
  char digits[24];
  int at = stDigits(n, digits);
  stPut(digits + at, sizeof digits - at);
}

// Prints template `p` in one of its forms: "%s" takes the next of the `count`
// values (none left or null: nothing), "%i" takes `n`.
template <class Ch> void stFill(const Ch *p, const Value *values, int count, long n) {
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

void stPrint(const TextForms &text, const Value *values, int count, long n) {
  switch (stOutputKind()) {
  case outputTerminal:
    stFill(reinterpret_cast<const char *>(text.utf8), values, count, n);
    break;
#ifdef _WIN32
  case outputConsole:
    stFill(text.utf16, values, count, n);
    break;
#endif
  default:
    stFill(text.cp866, values, count, n);
  }
}

// 1 when descriptor `fd` is open on a directory, or cannot be looked at.
int stIsDirectory(int fd) {
#ifdef _WIN32
  struct _stat st;
  if (_fstat(fd, &st) != 0) return 1;
  return (st.st_mode & _S_IFMT) == _S_IFDIR;
#else
  struct stat st;
  if (fstat(fd, &st) != 0) return 1;
  return S_ISDIR(st.st_mode);
#endif
}

} // namespace

// The first report of the run records its code, makes the text of the
// diagnostic line from the values (the label aside) and prints the header.
static void stRecord(int code, const char *label, const ShdTag *tag, const Value *values, long n) {
  if (errorCode != 0) return;
  errorCode = code;
  stCompose(code, label, tag, values, n);
  stPrint(stMessages[0], nullptr, 0, code);
}

const char *shdGetErrorText(int code) {
  const Value none[2] = {};
  stRecord(code, nullptr, nullptr, none, 0);
  return stMessages[code].cp866;
}

int shdGetErrorCode() {
  return errorCode;
}

void shdReset() {
  errorCode = 0;
  diagnostic = Diagnostic{};
}

static Value stValueOf(const char *s) {
  return {s, s ? std::strlen(s) : 0};
}

// Values: the label, then the template's own.
static void stReport(int code, const ShdTag *tag, const Value (&values)[3], long n) {
  stRecord(code, values[0].bytes, tag, values + 1, n);
  stPrint(stMessages[code], values, 3, n);
}

void shdReport(int code, const char *label, const char *s1, const char *s2, long n) {
  stReport(code, nullptr, {stValueOf(label), stValueOf(s1), stValueOf(s2)}, n);
}

void shdReportTag(int code, const char *label, const ShdTag &tag, const char *s1,
                  std::size_t s1Length) {
  stReport(code, &tag, {stValueOf(label), {s1, s1Length}, {}}, 0);
}

void shdNotePlace(const char *name, long line, long column) {
  if (errorCode == 0 || diagnostic.placed || !name) return;
  TextBuffer b{diagnostic.place, sizeof diagnostic.place, 0};
  stAppendValue(&b, name, std::strlen(name), valueShown, 0);
  diagnostic.placeLength = b.used;
  diagnostic.line = line;
  diagnostic.column = column;
  diagnostic.placed = 1;
}

void shdPrintDiagnostic() {
  if (errorCode == 0) return;
  // One write, so that the line stays whole among those of other programs.
  static char line[sizeof diagnostic.place + sizeof diagnostic.text + 64];
  TextBuffer b{line, sizeof line, 0};
  if (diagnostic.placed) {
    stAppend(&b, diagnostic.place, diagnostic.placeLength);
    stAppendChar(&b, ':');
    stAppendLong(&b, diagnostic.line);
    if (diagnostic.column > 0) {
      stAppendChar(&b, ':');
      stAppendLong(&b, diagnostic.column);
    }
    stAppend(&b, ": ", 2);
  } else {
    stAppend(&b, "vorlane: ", 9);
  }
  stAppend(&b, "error ", 6);
  stAppendLong(&b, errorCode);
  stAppend(&b, ": ", 2);
  stAppend(&b, diagnostic.text, diagnostic.textLength);
  stAppendChar(&b, '\n');
  // The messages on standard output come first where both streams meet.
  std::fflush(stdout);
  std::fwrite(line, 1, b.used, stderr);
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

std::FILE *shdOpenRead(const char *name) {
#ifdef _WIN32
  std::FILE *f = std::fopen(name, "rb");
#else
  std::FILE *f = std::fopen(name, "rbe");
#endif
  if (f && stIsDirectory(fileno(f))) {
    std::fclose(f);
    errno = EISDIR;
    return nullptr;
  }
  return f;
}

int shdCanOpenRead(const char *name) {
#ifdef _WIN32
  int fd = _open(name, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
#else
  // Without O_NONBLOCK a pipe waits here for a writer.
  int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
#endif
  if (fd < 0) return 0;
  int ok = !stIsDirectory(fd);
#ifdef _WIN32
  _close(fd);
#else
  close(fd);
#endif
  return ok;
}

int shdRegularFileInfo(std::FILE *f, ShdFileInfo *info) {
#ifdef _WIN32
  // Windows gives every file the number 0: no file could be told apart.
  (void)f;
  (void)info;
  return 0;
#else
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || st.st_ino == 0) return 0;
  info->device = static_cast<unsigned long long>(st.st_dev);
  info->file = static_cast<unsigned long long>(st.st_ino);
  info->size = static_cast<unsigned long long>(st.st_size);
  return 1;
#endif
}
