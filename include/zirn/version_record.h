// The version record that the host hands to getPluginVersion and the plug-in
// fills. Layout as the host reads it:
//
//   offset size  content
//   0      4     int32 0
//   4      4     int32 8
//   8      4     int32 0
//   12     4     int32 0
//   16     4     int32 0
//   20     64    author text, NUL-terminated (at most 63 characters)
//   84     ..    plug-in name text, NUL-terminated ("ZIRN Plugin for Canon G2")
//
// Bytes that no field names are not written by the plug-in.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zirn::api {

struct PluginVersion {
  int32_t values[5];
  char author[64];
  char name[64];
};

static_assert(offsetof(PluginVersion, values) == 0);
static_assert(offsetof(PluginVersion, author) == 20);
static_assert(offsetof(PluginVersion, name) == 84);
static_assert(sizeof(PluginVersion) == 148);

inline constexpr char kPluginName[] = "ZIRN Plugin for Canon G2";

}  // namespace zirn::api
