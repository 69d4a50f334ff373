// The page's files, built into zirn from host/web/assets/ (see embed_assets.cmake).
#pragma once

#include <cstddef>
#include <string>

namespace zirn::host::web {

struct Asset {
  const char* path;  // "/app.js"; the page itself is "/index.html"
  const char* type;  // its Content-Type
  const unsigned char* data;
  size_t size;
};

// The asset served at path, or nullptr.
const Asset* FindAsset(const std::string& path);
// Every asset, ended by one whose path is nullptr.
const Asset* AllAssets();

}  // namespace zirn::host::web
