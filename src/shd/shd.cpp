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

int errorCode = 0; // code of the first report of the run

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
  int at = sizeof digits;
  unsigned long u = n < 0 ? 0UL - static_cast<unsigned long>(n) : static_cast<unsigned long>(n);
  do {
    digits[--at] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (n < 0) digits[--at] = '-';
  stPut(digits + at, sizeof digits - at);
}

// Prints template `p` in one of its forms: "%s" takes the next of the `count`
// strings of `values` (none left or null: nothing), "%i" takes `n`.
template <class Ch> void stFill(const Ch *p, const char *const *values, int count, long n) {
  const Ch *run = p;
  int next = 0;
  for (;; ++p) {
    if (*p && !(p[0] == '%' && (p[1] == 's' || p[1] == 'i'))) continue;
    stPut(run, static_cast<std::size_t>(p - run));
    if (!*p) return;
    if (p[1] == 'i') {
      stPutLong(n);
    } else if (next < count) {
      const char *s = values[next++];
      if (s) stPut(s, std::strlen(s));
    }
    ++p;
    run = p + 1;
  }
}

void stPrint(const TextForms &text, const char *const *values, int count, long n) {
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

const char *shdGetErrorText(int code) {
  if (errorCode == 0) {
    errorCode = code;
    stPrint(stMessages[0], nullptr, 0, code);
  }
  return stMessages[code].cp866;
}

int shdGetErrorCode() {
  return errorCode;
}

void shdReset() {
  errorCode = 0;
}

void shdReport(int code, const char *label, const char *s1, const char *s2, long n) {
  const char *values[3] = {label, s1, s2};
  shdGetErrorText(code);
  stPrint(stMessages[code], values, 3, n);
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
