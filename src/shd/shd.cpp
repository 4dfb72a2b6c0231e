#include "shd/shd.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

// A text written in the source as UTF-8 and held as code page 866 bytes,
// converted at compile time. Only ASCII and the Russian letters occur in the
// program's texts; any other character fails the build.
template <std::size_t N> struct Cp866Text {
  char text[N]{};

  consteval Cp866Text(const char8_t (&utf8)[N]) {
    std::size_t out = 0;
    for (std::size_t i = 0; i + 1 < N;) {
      unsigned c = utf8[i];
      if (c < 0x80) {
        text[out++] = static_cast<char>(c);
        i += 1;
        continue;
      }
      if ((c & 0xE0) != 0xC0 || i + 2 >= N)
        throw "only two-byte UTF-8 sequences occur in the program's texts";
      unsigned cp = ((c & 0x1F) << 6) | (utf8[i + 1] & 0x3F);
      i += 2;
      text[out++] = static_cast<char>(stCp866Of(cp));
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

constexpr Cp866Text stHeader{u8"Произошла следующая ошибка [%i]:\n"};
constexpr Cp866Text stMsg1{u8"[%s] >\n Нехватка памяти\n"};
constexpr Cp866Text stMsg2{u8"[%s] >\n Ошибка выполнения fopen для файла \"%s\"\n"};
constexpr Cp866Text stMsg3{u8"[%s] >\n Ошибка выполнения fseek для файла \"%s\"\n"};
constexpr Cp866Text stMsg4{u8"[%s] >\n Ошибка выполнения ftell для файла \"%s\"\n"};
constexpr Cp866Text stMsg5{u8"[%s] >\n Ошибка выполнения fread для файла \"%s\"\n"};
constexpr Cp866Text stMsg6{u8"[%s] >\n Ошибка выполнения fclose для файла \"%s\"\n"};
constexpr Cp866Text stMsg7{u8"[%s] >\n Ошибка трансляции файла \"%s\" на строке %i\n"};
constexpr Cp866Text stMsg8{u8"[%s] >\n Ошибка трансляции переменной \"%s\" на строке %i\n"};
constexpr Cp866Text stMsg9{u8"[%s] >\n Ошибка записи выходного файла\n"};
constexpr Cp866Text stMsg10{u8"[%s] >\n Переполнение буфера чтения тега\n"};
constexpr Cp866Text stMsg11{u8"[%s] >\n Тег \"%s\" не распознан\n"};
constexpr Cp866Text stMsg12{u8"[%s] >\n Несовпадение числа и (или) типа параметров\n"};
constexpr Cp866Text stMsg13{u8"[%s] >\n Недопустимое имя переменной \"%s\"\n"};
constexpr Cp866Text stMsg14{u8"[%s] >\n Ошибка, определяемая пользователем:\n\t%s\n"};
constexpr Cp866Text stMsg15{u8"[%s] >\n Переменная \"%s\" не найдена\n"};
constexpr Cp866Text stMsg16{u8"[%s] >\n Ошибка выполнения команды \"exec\": %s %s\n"};
constexpr Cp866Text stMsg17{u8"[%s] >\n Ошибка вложенности блоков условной трансляции\n"};
constexpr Cp866Text stMsg18{u8"[%s] >\n Ошибка в параметрах командной строки\n"};
constexpr Cp866Text stMsg19{u8"[%s] >\n Превышение лимита размера выходного файла\n"};
constexpr Cp866Text stMsg20{u8"[%s] >\n Превышена допустимая глубина вложенности (%i)\n"};
constexpr Cp866Text stMsg21{u8"[%s] >\n Незавершённый спецтег в конце файла \"%s\"\n"};

constexpr const char *stMessages[shdErrLast + 1] = {
    stHeader.text, stMsg1.text,  stMsg2.text,  stMsg3.text,  stMsg4.text,  stMsg5.text,
    stMsg6.text,   stMsg7.text,  stMsg8.text,  stMsg9.text,  stMsg10.text, stMsg11.text,
    stMsg12.text,  stMsg13.text, stMsg14.text, stMsg15.text, stMsg16.text, stMsg17.text,
    stMsg18.text,  stMsg19.text, stMsg20.text, stMsg21.text};

constexpr Cp866Text stUsage{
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

void stPrintLong(long n) {
  char digits[24];
  int len = 0;
  unsigned long u = n < 0 ? 0UL - static_cast<unsigned long>(n) : static_cast<unsigned long>(n);
  do {
    digits[len++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (n < 0) std::fputc('-', stdout);
  while (len > 0)
    std::fputc(digits[--len], stdout);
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
    // The header's only conversion is the code.
    for (const char *p = stMessages[0]; *p; ++p) {
      if (p[0] == '%' && p[1] == 'i') {
        stPrintLong(code);
        ++p;
      } else {
        std::fputc(*p, stdout);
      }
    }
  }
  return stMessages[code];
}

int shdGetErrorCode() {
  return errorCode;
}

void shdReport(int code, const char *label, const char *s1, const char *s2, long n) {
  const char *strings[3] = {label, s1, s2};
  int next = 0;
  for (const char *p = shdGetErrorText(code); *p; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      const char *s = next < 3 ? strings[next++] : nullptr;
      shdPrint(s ? s : "");
      ++p;
    } else if (p[0] == '%' && p[1] == 'i') {
      stPrintLong(n);
      ++p;
    } else {
      std::fputc(*p, stdout);
    }
  }
}

const char *shdUsageText() {
  return stUsage.text;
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
