/*
 * Keeps fields in a vector in the order their names were first added, with each value as raw bytes
 * in a string. The Add methods go through add() and the Find methods through find(); both compare
 * the type, so the bytes found have the size that type was stored with. Failed allocations are
 * caught here and become status codes.
 */
#include "platform/be/message.h"

#include <cstring>
#include <new>

BMessage::BMessage(uint32_t whatCode) : what(whatCode) {}

// Goes through the assignment, so running out of memory ends in status_ and not in an exception.
BMessage::BMessage(const BMessage& other) { *this = other; }

BMessage& BMessage::operator=(const BMessage& other) {
  if (this == &other) {
    return *this;
  }
  what = other.what;
  try {
    fields_ = other.fields_;
    // A copy of a failed copy is marked as failed too.
    status_ = other.status_;
  } catch (const std::bad_alloc&) {
    // No partial set of fields stays behind, though the command code is already the new one.
    fields_.clear();
    status_ = B_NO_MEMORY;
  }
  return *this;
}

// Looks through the fields in order. add() keeps each name in a single field, so the first match
// is the only one.
const BMessage::Field* BMessage::field(const char* name) const {
  for (const Field& f : fields_) {
    if (f.name == name) {
      return &f;
    }
  }
  return nullptr;
}

status_t BMessage::add(const char* name, type_code type, const void* data, size_t size) {
  if (name == nullptr || name[0] == '\0') {
    return B_BAD_VALUE;
  }
  Field* existing = const_cast<Field*>(field(name));
  if (existing != nullptr && existing->type != type) {
    return B_BAD_TYPE;
  }
  try {
    // The bytes are copied before the message changes, and a failed push_back leaves its vector as
    // it was, so B_NO_MEMORY leaves the message intact.
    std::string value(static_cast<const char*>(data), size);
    if (existing != nullptr) {
      existing->values.push_back(std::move(value));
    } else {
      Field f{name, type, {}};
      f.values.push_back(std::move(value));
      fields_.push_back(std::move(f));
    }
  } catch (const std::bad_alloc&) {
    return B_NO_MEMORY;
  }
  return B_OK;
}

status_t BMessage::find(const char* name, type_code type, int32_t index,
                        const std::string** value) const {
  if (name == nullptr || value == nullptr) {
    return B_BAD_VALUE;
  }
  const Field* f = field(name);
  if (f == nullptr) {
    return B_NAME_NOT_FOUND;
  }
  if (f->type != type) {
    return B_BAD_TYPE;
  }
  if (index < 0 || static_cast<size_t>(index) >= f->values.size()) {
    return B_BAD_INDEX;
  }
  *value = &f->values[static_cast<size_t>(index)];
  return B_OK;
}

status_t BMessage::AddInt32(const char* name, int32_t value) {
  return add(name, B_INT32_TYPE, &value, sizeof(value));
}

status_t BMessage::AddInt64(const char* name, int64_t value) {
  return add(name, B_INT64_TYPE, &value, sizeof(value));
}

status_t BMessage::AddBool(const char* name, bool value) {
  char byte = value ? 1 : 0;
  return add(name, B_BOOL_TYPE, &byte, 1);
}

status_t BMessage::AddFloat(const char* name, float value) {
  return add(name, B_FLOAT_TYPE, &value, sizeof(value));
}

status_t BMessage::AddString(const char* name, const char* value) {
  if (value == nullptr) {
    return B_BAD_VALUE;
  }
  // The text is kept with its NUL so FindString can hand out a C string.
  return add(name, B_STRING_TYPE, value, std::strlen(value) + 1);
}

template <typename T>
status_t BMessage::findFixed(const char* name, type_code type, int32_t index, T* value) const {
  const std::string* raw = nullptr;
  if (value == nullptr) return B_BAD_VALUE;
  status_t status = find(name, type, index, &raw);
  // memcpy, because the string's bytes need not be aligned for T. The type matched, so exactly
  // sizeof(T) bytes were stored. On failure *value is left untouched.
  if (status == B_OK) std::memcpy(value, raw->data(), sizeof(T));
  return status;
}

status_t BMessage::FindInt32(const char* name, int32_t index, int32_t* value) const {
  return findFixed(name, B_INT32_TYPE, index, value);
}

status_t BMessage::FindInt64(const char* name, int32_t index, int64_t* value) const {
  return findFixed(name, B_INT64_TYPE, index, value);
}

status_t BMessage::FindFloat(const char* name, int32_t index, float* value) const {
  return findFixed(name, B_FLOAT_TYPE, index, value);
}

status_t BMessage::FindBool(const char* name, int32_t index, bool* value) const {
  const std::string* raw = nullptr;
  if (value == nullptr) return B_BAD_VALUE;
  status_t status = find(name, B_BOOL_TYPE, index, &raw);
  if (status == B_OK) *value = (*raw)[0] != 0;
  return status;
}

status_t BMessage::FindString(const char* name, int32_t index, const char** value) const {
  const std::string* raw = nullptr;
  if (value == nullptr) return B_BAD_VALUE;
  status_t status = find(name, B_STRING_TYPE, index, &raw);
  // Points into the message's own bytes; the NUL stored by AddString() ends the text.
  if (status == B_OK) *value = raw->data();
  return status;
}

int32_t BMessage::CountNames(type_code type) const {
  // Counts names, not values: one name with three int32 values counts once.
  int32_t count = 0;
  for (const Field& f : fields_) {
    if (type == B_ANY_TYPE || f.type == type) {
      count++;
    }
  }
  return count;
}

status_t BMessage::GetInfo(const char* name, type_code* type, int32_t* count) const {
  if (name == nullptr) {
    return B_BAD_VALUE;
  }
  const Field* f = field(name);
  if (f == nullptr) {
    return B_NAME_NOT_FOUND;
  }
  if (type != nullptr) *type = f->type;
  if (count != nullptr) *count = static_cast<int32_t>(f->values.size());
  return B_OK;
}

status_t BMessage::GetInfo(type_code type, int32_t index, const char** name, type_code* foundType,
                           int32_t* count) const {
  if (index < 0) {
    return B_BAD_INDEX;
  }
  for (const Field& f : fields_) {
    if (type != B_ANY_TYPE && f.type != type) continue;
    // index counts down only over fields of the wanted type. With a (int32), b (string) and c
    // (int32), asking for int32 at index 1 passes a, skips b and gives c.
    if (index-- > 0) continue;
    if (name != nullptr) *name = f.name.c_str();
    if (foundType != nullptr) *foundType = f.type;
    if (count != nullptr) *count = static_cast<int32_t>(f.values.size());
    return B_OK;
  }
  return B_BAD_INDEX;
}

void BMessage::MakeEmpty() {
  // The command code is kept. Resetting status_ makes a message whose copy failed usable again.
  fields_.clear();
  status_ = B_OK;
}
