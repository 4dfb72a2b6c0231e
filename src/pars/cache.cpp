// Files kept in memory, so that a file imported or inserted again is not read
// again, as a compiler reads a header once per translation. Only regular
// files read in full without error are kept, never the run's own output file;
// the memory is bounded, and every "exec" forgets everything, since a program
// may change any file.
#include <cstdlib>
#include <cstring>

#include "out/out.h"
#include "pars/pars_internal.h"
#include "shd/shd.h"

// Only small files are kept: for them opening and reading cost more than
// scanning. Larger ones are read in blocks each time.
static constexpr unsigned long long keptFileMax = 32 << 10;
static constexpr int keptCountMax = 64;
static constexpr std::size_t keptTotalMax = keptCountMax * keptFileMax;

// The kept files: rows in use up to `count`, `total` bytes in all. Filled
// by stKeepFile, emptied by stFreeKeptFiles (from parsReset); "exec" has
// every row forgotten.
static struct {
  KeptFile rows[keptCountMax];
  int count;
  std::size_t total;
} kept;

static void stFreeKept(KeptFile *k) {
  kept.total -= k->size;
  std::free(k->name);
  std::free(k->bytes);
  k->name = nullptr;
  k->bytes = nullptr;
}

KeptFile *stFindKept(const char *name, const ShdFileInfo *info) {
  // A row without a name is free: freed, or taken by a file that then could
  // not be kept.
  for (int i = 0; i < kept.count; ++i) {
    const KeptFile &k = kept.rows[i];
    if (!k.name || k.forgotten || !shdIsStrEqual(k.name, name)) continue;
    if (info && (info->device != k.info.device || info->file != k.info.file)) continue;
    return &kept.rows[i];
  }
  return nullptr;
}

// A free row: an unused one at the end, or one forgotten and no longer read.
static KeptFile *stFreeRow() {
  for (int i = 0; i < kept.count; ++i)
    if (!kept.rows[i].name) return &kept.rows[i];
  return kept.count < keptCountMax ? &kept.rows[kept.count++] : nullptr;
}

KeptFile *stKeepFile(const char *name, std::FILE *f) {
  ShdFileInfo info;
  if (!shdRegularFileInfo(f, &info) || info.size > keptFileMax ||
      kept.total + info.size > keptTotalMax || outIsOutputFile(&info))
    return nullptr;
  KeptFile *k = stFreeRow();
  if (!k) return nullptr;
  auto size = static_cast<std::size_t>(info.size);
  // Keeping is only a shortcut: without memory for it the file is read as
  // usual, so nothing is reported here.
  std::size_t nameSize = std::strlen(name) + 1;
  auto *bytes = static_cast<unsigned char *>(std::malloc(size + 1));
  auto *copy = static_cast<char *>(std::malloc(nameSize));
  if (copy) std::memcpy(copy, name, nameSize);
  // The file must end where its size said, without a read error.
  if (!bytes || !copy || std::fread(bytes, 1, size, f) != size || std::fgetc(f) != EOF ||
      std::ferror(f)) {
    std::free(bytes);
    std::free(copy);
    std::rewind(f);
    return nullptr;
  }
  *k = {copy, info, bytes, size, 0, 0, std::memchr(bytes, 0, size) != nullptr};
  kept.total += size;
  return k;
}

void stReleaseKept(KeptFile *k) {
  if (--k->readers == 0 && k->forgotten) stFreeKept(k);
}

void stForgetKeptFiles() {
  for (int i = 0; i < kept.count; ++i) {
    KeptFile *k = &kept.rows[i];
    if (!k->name || k->forgotten) continue;
    k->forgotten = 1;
    if (k->readers == 0) stFreeKept(k);
  }
}

void stFreeKeptFiles() {
  for (int i = 0; i < kept.count; ++i)
    if (kept.rows[i].name) stFreeKept(&kept.rows[i]);
  kept.count = 0;
}
