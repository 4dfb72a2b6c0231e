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
  std::size_t room;    // bytes `value` may fill, its NUL included
  std::size_t nameLength;
  std::size_t valueLength;
};

int varsInitialization();
int varsDeinitialization();
int varsIsValidName(const char *name);
// varsIsValidName for the `length` bytes at `name`, whatever follows them.
int varsIsValidSizedName(const char *name, std::size_t length);
int varsSetValue(const char *name, const char *value);
// varsSetValue for a name of `length` bytes and a value of `valueLength`,
// each with its NUL after it.
int varsSetSizedValue(const char *name, std::size_t length, const char *value,
                      std::size_t valueLength);
int varsLoadValue(const char *name, const char *fileName);
// The value of `name`, or null with error 15 reported. The program asks by
// length (varsGetSizedValue); this is kept as the seam through which the
// unit tests (vars_test.cpp) and vars_bench read the store by plain names.
const char *varsGetValue(const char *name);
// varsGetValue for a name of `length` bytes, its NUL after them; the value's
// length goes to `*valueLength`.
const char *varsGetSizedValue(const char *name, std::size_t length, std::size_t *valueLength);
int varsRemove(const char *name);
// 1 when `name` is defined. The program asks by length (varsHasSizedName);
// this is kept as the seam through which the unit tests (vars_test.cpp) and
// vars_bench look names up.
int varsIsDefined(const char *name);
// varsIsDefined for a name of `length` bytes, its NUL after them.
int varsHasSizedName(const char *name, std::size_t length);
