#include "vars/vars.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shd/shd.h"

// The store: the list of records, newest first, ending in the sentinel
// `listEnd`, and an index over it, buckets of records chained by
// `hashNext`. The index only speeds up lookup; the list stays the store.
// Without memory for a larger table the index keeps its current size, which
// costs speed, not results. varsDeinitialization empties it.
static struct {
  VarRecord listEnd;
  VarRecord *listHead = &listEnd;
  VarRecord **index = nullptr;
  std::size_t indexSize = 0; // number of buckets, a power of two
  std::size_t count = 0;
} store;

static std::size_t stHashName(const char *name, std::size_t length) {
  std::uint64_t h = 1469598103934665603ULL; // FNV-1a, 64 bits also where size_t has 32
  const auto *p = reinterpret_cast<const unsigned char *>(name);
  for (std::size_t i = 0; i < length; ++i)
    h = (h ^ p[i]) * 1099511628211ULL;
  return static_cast<std::size_t>(h);
}

// Rebuilds the index with twice the buckets from the list; 1 when it did.
static int stIndexGrow() {
  std::size_t size = store.indexSize ? store.indexSize * 2 : 64;
  VarRecord **table = static_cast<VarRecord **>(std::calloc(size, sizeof *table));
  if (!table) return 0;
  for (VarRecord *r = store.listHead; r->next; r = r->next) {
    VarRecord **slot = &table[r->hash & (size - 1)];
    r->hashNext = *slot;
    *slot = r;
  }
  std::free(store.index);
  store.index = table;
  store.indexSize = size;
  return 1;
}

// Indexes `r`, which is already linked into the list.
static void stIndexAdd(VarRecord *r) {
  // A table rebuilt from the list holds `r` already; chaining it once more
  // would make its bucket a loop.
  if (store.count >= store.indexSize && stIndexGrow()) return;
  if (!store.index) { // no table at all: lookup falls back to the list walk
    r->hashNext = nullptr;
    return;
  }
  VarRecord **slot = &store.index[r->hash & (store.indexSize - 1)];
  r->hashNext = *slot;
  *slot = r;
}

static void stIndexRemove(VarRecord *r) {
  if (!store.index) return;
  for (VarRecord **p = &store.index[r->hash & (store.indexSize - 1)]; *p; p = &(*p)->hashNext) {
    if (*p == r) {
      *p = r->hashNext;
      return;
    }
  }
}

// 1 when the record is named by the `length` bytes at `name`.
static int stIsNamed(const VarRecord *r, const char *name, std::size_t length) {
  if (r->nameLength != length) return 0;
  for (std::size_t i = 0; i < length; ++i)
    if (r->name[i] != name[i]) return 0;
  return 1;
}

// The record of `name`, `length` bytes long, whose hash is `h`, or null.
static VarRecord *stFindHashed(const char *name, std::size_t length, std::size_t h) {
  if (store.index) {
    for (VarRecord *r = store.index[h & (store.indexSize - 1)]; r; r = r->hashNext)
      if (r->hash == h && stIsNamed(r, name, length)) return r;
    return nullptr;
  }
  for (VarRecord *r = store.listHead; r->next; r = r->next)
    if (stIsNamed(r, name, length)) return r;
  return nullptr;
}

static VarRecord *stFindSized(const char *name, std::size_t length) {
  return stFindHashed(name, length, stHashName(name, length));
}

static VarRecord *stFindVar(const char *name) {
  return stFindSized(name, std::strlen(name));
}

// Leaves the record of `name` without a value, creating it when `r`, what
// the search by `hash` found, is null. The old value goes to `*oldValue`
// when the caller still needs it, else it is released here. The name is
// hashed once, for the search and the new record.
static VarRecord *stMakeVar(const char *name, std::size_t length, std::size_t hash, VarRecord *r,
                            char **oldValue = nullptr) {
  if (r) {
    if (oldValue)
      *oldValue = r->value;
    else
      std::free(r->value);
  } else {
    r = static_cast<VarRecord *>(std::malloc(sizeof *r));
    if (!r) {
      shdReport(shdErrNoMemory, "vars|stMakeVar");
      return nullptr;
    }
    r->name = shdMakeStrCopy(name);
    if (!r->name) {
      std::free(r);
      return nullptr;
    }
    r->hash = hash;
    r->nameLength = length;
    r->next = store.listHead;
    r->prev = nullptr;
    store.listHead->prev = r;
    store.listHead = r;
    ++store.count;
    stIndexAdd(r);
    if (oldValue) *oldValue = nullptr;
  }
  r->value = nullptr;
  r->room = 0;
  r->valueLength = 0;
  return r;
}

// Room for a value of `size` bytes, its NUL included; reports and gives
// null when memory runs out.
static char *stNewValue(std::size_t size, const char *label) {
  auto *value = static_cast<char *>(std::malloc(size));
  if (!value) shdReport(shdErrNoMemory, label);
  return value;
}

int varsInitialization() {
  return 1;
}

int varsDeinitialization() {
  VarRecord *r = store.listHead;
  while (r->next) {
    VarRecord *older = r->next;
    std::free(r->value);
    std::free(r->name);
    std::free(r);
    r = older;
  }
  store.listHead = &store.listEnd;
  store.listEnd.prev = nullptr;
  std::free(store.index);
  store.index = nullptr;
  store.indexSize = 0;
  store.count = 0;
  return 1;
}

// The bytes of a name: 1 for a letter or '_', 2 for a digit, which may not
// come first.
struct NameBytes {
  unsigned char kind[256]{};
  constexpr NameBytes() {
    for (int c = 'A'; c <= 'Z'; ++c)
      kind[c] = kind[c + 32] = 1;
    kind[static_cast<unsigned char>('_')] = 1;
    for (int c = '0'; c <= '9'; ++c)
      kind[c] = 2;
  }
};
static constexpr NameBytes nameBytes;

int varsIsValidSizedName(const char *name, std::size_t length) {
  const auto *p = reinterpret_cast<const unsigned char *>(name);
  if (length == 0 || nameBytes.kind[p[0]] != 1) return 0;
  for (std::size_t i = 1; i < length; ++i)
    if (nameBytes.kind[p[i]] == 0) return 0;
  return 1;
}

int varsIsValidName(const char *name) {
  return name && varsIsValidSizedName(name, std::strlen(name));
}

int varsSetValue(const char *name, const char *value) {
  return varsSetSizedValue(name, std::strlen(name), value, std::strlen(value));
}

int varsSetSizedValue(const char *name, std::size_t length, const char *value,
                      std::size_t valueLength) {
  // A value that fits where the variable's value is goes over it, so that
  // redefining a variable again and again allocates nothing. Nothing keeps
  // a pointer to a value across a definition: the translation of a value
  // reads a copy of it. The value may be the variable's own.
  std::size_t size = valueLength + 1;
  std::size_t hash = stHashName(name, length);
  VarRecord *r = stFindHashed(name, length, hash);
  if (r && size <= r->room) {
    std::memmove(r->value, value, size);
    r->valueLength = size - 1;
    return 1;
  }
  // The old value is released only after the copy, so a value that is the
  // variable's own stays readable.
  char *old = nullptr;
  r = stMakeVar(name, length, hash, r, &old);
  if (!r) return 0;
  // The message of a failure names the copy, as it always has.
  r->value = stNewValue(size, "shdMakeStrCopy");
  if (r->value) std::memcpy(r->value, value, size);
  std::free(old);
  if (!r->value) return 0;
  r->room = size;
  r->valueLength = size - 1;
  return 1;
}

static int stLoadFail(int code, std::FILE *f, const char *fileName) {
  shdReport(code, "varsLoadValue", fileName);
  if (f) std::fclose(f);
  return 0;
}

int varsLoadValue(const char *name, const char *fileName) {
  // The file name may be the variable's own value (<#load X X>): the old
  // value is released only once the file is open.
  char *old = nullptr;
  std::size_t length = std::strlen(name);
  std::size_t hash = stHashName(name, length);
  VarRecord *r = stMakeVar(name, length, hash, stFindHashed(name, length, hash), &old);
  if (!r) return 0;
  const char *opened = nullptr;
  int found = 0;
  std::FILE *f = shdOpenPageFile(fileName, &opened, &found);
  if (!f) {
    shdReportPageFile("varsLoadValue", fileName, found);
    std::free(old);
    return 0;
  }
  // Later messages name the file as it was opened; the old value may be
  // the name itself.
  fileName = opened;
  std::free(old);
  if (std::fseek(f, 0, SEEK_END) != 0) return stLoadFail(shdErrSeek, f, fileName);
  long size = std::ftell(f);
  if (size < 0) return stLoadFail(shdErrTell, f, fileName);
  if (std::fseek(f, 0, SEEK_SET) != 0) return stLoadFail(shdErrSeek, f, fileName);
  char *value = stNewValue(static_cast<std::size_t>(size) + 1, "varsLoadValue");
  if (!value) {
    std::fclose(f);
    return 0;
  }
  std::size_t got = std::fread(value, 1, static_cast<std::size_t>(size), f);
  if (got != static_cast<std::size_t>(size)) {
    std::free(value);
    return stLoadFail(shdErrRead, f, fileName);
  }
  if (std::fclose(f) != 0) {
    std::free(value);
    return stLoadFail(shdErrClose, nullptr, fileName);
  }
  for (std::size_t i = 0; i < got; ++i)
    if (value[i] == 0) value[i] = ' ';
  value[got] = 0;
  r->value = value;
  r->room = got + 1;
  r->valueLength = got;
  return 1;
}

const char *varsGetValue(const char *name) {
  std::size_t valueLength = 0;
  return varsGetSizedValue(name, std::strlen(name), &valueLength);
}

const char *varsGetSizedValue(const char *name, std::size_t length, std::size_t *valueLength) {
  VarRecord *r = stFindSized(name, length);
  if (!r) {
    shdReport(shdErrNoVar, "varsGetValue", name);
    return nullptr;
  }
  *valueLength = r->valueLength;
  return r->value;
}

int varsRemove(const char *name) {
  VarRecord *r = stFindVar(name);
  if (!r) {
    shdReport(shdErrNoVar, "varsRemove", name);
    return 0;
  }
  stIndexRemove(r);
  --store.count;
  r->next->prev = r->prev;
  if (r->prev)
    r->prev->next = r->next;
  else
    store.listHead = r->next;
  std::free(r->value);
  std::free(r->name);
  std::free(r);
  return 1;
}

int varsIsDefined(const char *name) {
  return stFindVar(name) ? 1 : 0;
}

int varsHasSizedName(const char *name, std::size_t length) {
  return stFindSized(name, length) ? 1 : 0;
}
