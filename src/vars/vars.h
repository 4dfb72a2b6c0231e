// The store of named string variables and the variable-name rule.
#pragma once

#include <cstddef>
#include <cstdint>

// One variable. The records form a list, newest first, that ends in a
// sentinel; `hashNext` chains the records of one bucket of the name index.
struct VarRecord {
  VarRecord *prev;     // the next newer record, null for the newest
  VarRecord *next;     // the next older record; null only in the sentinel
  char *name;          // owned copy of the name
  char *value;         // owned copy of the value; null only while replaced
  VarRecord *hashNext; // next record in the same index bucket
  std::size_t hash;    // hash of `name`
  std::size_t room;    // bytes `value` may fill, its NUL included; varsValueSlack more follow
  std::size_t nameLength;
  std::size_t valueLength;
};

// What a lookup found, kept by a caller that looks the same name up again
// and again: the record, valid while no record has been freed since, which
// `generation` tells. A zeroed cache holds nothing.
struct VarsCache {
  VarRecord *record;
  std::uint64_t generation;
};

// Every value is followed, from its NUL on, by at least this many bytes that
// may be read, so that a reader may copy a short value in a few fixed moves.
inline constexpr std::size_t varsValueSlack = 64;

int varsInitialization();
int varsDeinitialization();
int varsIsValidName(const char *name);
int varsSetValue(const char *name, const char *value);
// varsSetValue for a name of `length` bytes and a value of `valueLength`,
// each with its NUL after it.
int varsSetSizedValue(const char *name, std::size_t length, const char *value,
                      std::size_t valueLength);
int varsLoadValue(const char *name, const char *fileName);
const char *varsGetValue(const char *name);
// varsGetValue for a name of `length` bytes, its NUL after them; the value's
// length goes to `*valueLength`. With a `cache` of earlier lookups of the
// same name, the record kept there serves while it is valid, and the cache
// is filled when it is not.
const char *varsGetSizedValue(const char *name, std::size_t length, std::size_t *valueLength,
                              VarsCache *cache = nullptr);
int varsRemove(const char *name);
int varsIsDefined(const char *name);
// varsIsDefined for a name of `length` bytes, its NUL after them, with a
// cache as varsGetSizedValue takes.
int varsHasSizedName(const char *name, std::size_t length, VarsCache *cache = nullptr);
