// BPath: the text of a file system path.
#pragma once

#include <string>

#include "platform/be/support.h"

// Holds a path as text, without trailing slashes (except for "/" itself); the text
// is kept as given otherwise (not made absolute, no "." or ".." resolved).
// A path that holds nothing (default made, or made from null or "") answers
// Path() with null and InitCheck() with B_NO_INIT.
class BPath {
 public:
  BPath() = default;
  explicit BPath(const char* path);
  BPath(const char* dir, const char* leaf);
  BPath(const BPath& other);
  BPath& operator=(const BPath& other);
  ~BPath() = default;

  status_t SetTo(const char* path);
  // dir + "/" + leaf; a leaf that is null or "" gives dir alone.
  status_t SetTo(const char* dir, const char* leaf);
  void Unset();

  status_t InitCheck() const { return status_; }
  const char* Path() const { return status_ == B_OK ? text_.c_str() : nullptr; }
  // The last component ("IMG_0001.JPG" of "/a/IMG_0001.JPG"; "" for "/"), or null.
  const char* Leaf() const;

 private:
  std::string text_;
  status_t status_ = B_NO_INIT;
};
