// BMessage: a command code and a set of named, typed fields.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/be/support.h"

// A field name holds one or more values of one type, in the order they were added;
// Find* with an index picks one (index 0 when none is given). Adding a value of
// another type to an existing name gives B_BAD_TYPE; finding a missing name gives
// B_NAME_NOT_FOUND, a missing index B_BAD_INDEX, another type B_BAD_TYPE.
// Out of memory gives B_NO_MEMORY, never an exception; a copy that ran out of
// memory is left without fields and says so in InitCheck().
class BMessage {
 public:
  uint32_t what = 0;

  BMessage() = default;
  explicit BMessage(uint32_t what);
  BMessage(const BMessage& other);
  BMessage& operator=(const BMessage& other);
  ~BMessage() = default;

  status_t InitCheck() const { return status_; }

  status_t AddInt32(const char* name, int32_t value);
  status_t AddInt64(const char* name, int64_t value);
  status_t AddBool(const char* name, bool value);
  status_t AddFloat(const char* name, float value);
  status_t AddString(const char* name, const char* value);

  status_t FindInt32(const char* name, int32_t* value) const { return FindInt32(name, 0, value); }
  status_t FindInt32(const char* name, int32_t index, int32_t* value) const;
  status_t FindInt64(const char* name, int64_t* value) const { return FindInt64(name, 0, value); }
  status_t FindInt64(const char* name, int32_t index, int64_t* value) const;
  status_t FindBool(const char* name, bool* value) const { return FindBool(name, 0, value); }
  status_t FindBool(const char* name, int32_t index, bool* value) const;
  status_t FindFloat(const char* name, float* value) const { return FindFloat(name, 0, value); }
  status_t FindFloat(const char* name, int32_t index, float* value) const;
  // The text stays owned by the message and valid while the field exists.
  status_t FindString(const char* name, const char** value) const {
    return FindString(name, 0, value);
  }
  status_t FindString(const char* name, int32_t index, const char** value) const;

  // Names of fields of the given type (B_ANY_TYPE: of any type).
  int32_t CountNames(type_code type = B_ANY_TYPE) const;
  // Type and number of values of a field; either pointer may be null.
  status_t GetInfo(const char* name, type_code* type, int32_t* count) const;
  // The index-th field (in the order names were first added) of the given type.
  status_t GetInfo(type_code type, int32_t index, const char** name, type_code* foundType,
                   int32_t* count) const;
  bool IsEmpty() const { return fields_.empty(); }
  void MakeEmpty();

 private:
  struct Field {
    std::string name;
    type_code type;
    std::vector<std::string> values;  // raw bytes of each value
  };

  status_t add(const char* name, type_code type, const void* data, size_t size);
  status_t find(const char* name, type_code type, int32_t index, const std::string** value) const;
  template <typename T>
  status_t findFixed(const char* name, type_code type, int32_t index, T* value) const;
  const Field* field(const char* name) const;

  std::vector<Field> fields_;
  status_t status_ = B_OK;
};
