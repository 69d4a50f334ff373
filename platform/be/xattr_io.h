// Reading a whole extended attribute, shared by BNode and BNodeInfo.
#pragma once

#include <vector>

#include "platform/be/support.h"

namespace zirn::be {

// Reads the value of xattr name on fd into out. B_OK, B_ATTR_NOT_FOUND when the
// node has none, B_NOT_SUPPORTED on a file system without xattrs, or another -errno.
status_t readXattr(int fd, const char* name, std::vector<char>* out);

}  // namespace zirn::be
