// BNodeInfo: the MIME type of a node.
#pragma once

#include <cstddef>

#include "platform/be/node.h"

// Longest MIME type text, its terminating NUL included.
constexpr size_t B_MIME_TYPE_LENGTH = 256;

// The type is kept in the extended attribute user.mime_type as its text without
// a NUL (the freedesktop convention), so file managers and other tools see it.
class BNodeInfo {
 public:
  BNodeInfo() = default;
  // Borrows node, which must outlive this object.
  explicit BNodeInfo(BNode* node);

  status_t SetTo(BNode* node);
  // B_OK, B_BAD_VALUE without a node, or the node's own InitCheck().
  status_t InitCheck() const;

  // Sets the type; null removes it. A text of B_MIME_TYPE_LENGTH bytes or more,
  // or one with no '/', is refused with B_BAD_VALUE.
  status_t SetType(const char* mime);
  // Copies the type with its NUL into type (B_MIME_TYPE_LENGTH bytes);
  // B_ATTR_NOT_FOUND when the node has none.
  status_t GetType(char* type) const;

 private:
  BNode* node_ = nullptr;
};
