/*
 * Keeps a path as normalized text plus a status. Both constructors and the one-argument SetTo end
 * in the two-argument SetTo, which resets the object first, so a failure never leaves an earlier
 * path readable. Running out of memory becomes B_NO_MEMORY with empty text instead of an
 * exception.
 */
#include "platform/be/path.h"

#include <cstring>
#include <new>

namespace {

// "/a/b//" -> "/a/b"; "/" stays.
void stripTrailingSlashes(std::string* text) {
  // The size test keeps the root "/" from being stripped to nothing.
  while (text->size() > 1 && text->back() == '/') {
    text->pop_back();
  }
}

}  // namespace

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
    stripTrailingSlashes(&text_);
    if (leaf != nullptr && leaf[0] != '\0') {
      // Only the root still ends in a slash here: "/" and "a" give "/a", while "/x" and "a" give
      // "/x/a".
      if (text_.back() != '/') {
        text_ += '/';
      }
      text_ += leaf;
      stripTrailingSlashes(&text_);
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
  // Stored text has no trailing slash except for the root, so what follows the last slash is the
  // whole last component.
  const char* slash = std::strrchr(path, '/');
  return slash == nullptr ? path : slash + 1;
}
