#include "platform/be/path.h"

#include <cstring>
#include <new>

BPath::BPath(const char* path) { SetTo(path); }

BPath::BPath(const char* dir, const char* leaf) { SetTo(dir, leaf); }

BPath::BPath(const BPath& other) { *this = other; }

BPath& BPath::operator=(const BPath& other) {
  if (this == &other) {
    return *this;
  }
  try {
    text_ = other.text_;
    status_ = other.status_;
  } catch (const std::bad_alloc&) {
    text_.clear();
    status_ = B_NO_MEMORY;
  }
  return *this;
}

status_t BPath::SetTo(const char* path) { return SetTo(path, nullptr); }

status_t BPath::SetTo(const char* dir, const char* leaf) {
  Unset();
  if (dir == nullptr || dir[0] == '\0') {
    return status_;
  }
  try {
    text_ = dir;
    if (leaf != nullptr && leaf[0] != '\0') {
      text_ += '/';
      text_ += leaf;
    }
    while (text_.size() > 1 && text_.back() == '/') {
      text_.pop_back();
    }
    status_ = B_OK;
  } catch (const std::bad_alloc&) {
    text_.clear();
    status_ = B_NO_MEMORY;
  }
  return status_;
}

void BPath::Unset() {
  text_.clear();
  status_ = B_NO_INIT;
}

const char* BPath::Leaf() const {
  const char* path = Path();
  if (path == nullptr) {
    return nullptr;
  }
  const char* slash = std::strrchr(path, '/');
  return slash == nullptr ? path : slash + 1;
}
