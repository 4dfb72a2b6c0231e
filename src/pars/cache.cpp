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
static constexpr std::size_t keptTotalMax = keptCountMax * keptFileMax;

// The kept files are rows of the run state (pars.kept): filled by
// parsKeepFile, emptied by parsFreeKeptFiles (from parsReset); "exec" has
// every row forgotten.

static void stFreeKept(KeptFile *k) {
  pars.keptTotal -= k->size;
  std::free(k->name);
  std::free(k->bytes);
  k->name = nullptr;
  k->bytes = nullptr;
}

KeptFile *parsFindKept(const char *name, const ShdFileInfo *info) {
  // A row without a name is free: freed, or taken by a file that then could
  // not be kept.
  for (int i = 0; i < pars.keptCount; ++i) {
    const KeptFile &k = pars.kept[i];
    if (!k.name || k.forgotten || !shdIsStrEqual(k.name, name)) continue;
    if (info && (info->device != k.info.device || info->file != k.info.file)) continue;
    return &pars.kept[i];
  }
  return nullptr;
}

// A free row: an unused one at the end, or one forgotten and no longer read.
static KeptFile *stFreeRow() {
  for (int i = 0; i < pars.keptCount; ++i)
    if (!pars.kept[i].name) return &pars.kept[i];
  return pars.keptCount < keptCountMax ? &pars.kept[pars.keptCount++] : nullptr;
}

KeptFile *parsKeepFile(const char *name, std::FILE *f) {
  ShdFileInfo info;
  if (!shdRegularFileInfo(f, &info) || info.size > keptFileMax ||
      pars.keptTotal + info.size > keptTotalMax || outIsOutputFile(&info))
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
  pars.keptTotal += size;
  return k;
}

void parsReleaseKept(KeptFile *k) {
  if (--k->readers == 0 && k->forgotten) stFreeKept(k);
}

void parsForgetKeptFiles() {
  for (int i = 0; i < pars.keptCount; ++i) {
    KeptFile *k = &pars.kept[i];
    if (!k->name || k->forgotten) continue;
    k->forgotten = 1;
    if (k->readers == 0) stFreeKept(k);
  }
}

void parsFreeKeptFiles() {
  for (int i = 0; i < pars.keptCount; ++i)
    if (pars.kept[i].name) stFreeKept(&pars.kept[i]);
  pars.keptCount = 0;
}
