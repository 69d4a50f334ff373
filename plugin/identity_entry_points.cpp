// The entry points that tell the host what the plug-in is and can do. None of
// them needs an open camera; only setMessageTarget changes state.
#include <cstdio>
#include <cstring>

#include "camera/supported_models.h"
#include "include/zirn/entry_points.h"
#include "plugin/message_target.h"

BLooper* msgtarget = nullptr;

namespace {
constexpr char kAuthor[] = "zirn developers";
static_assert(sizeof kAuthor <= sizeof(zirn::api::PluginVersion::author));
}  // namespace

void getSupportedCameras(std::vector<std::string>* names) {
  if (names == nullptr) return;
  try {
    // Appended after whatever the host already holds, in table order.
    for (int row = 0; SupportedModels[row].name != nullptr; ++row) {
      names->emplace_back(SupportedModels[row].name);
    }
  } catch (...) {
    // Out of memory: the names appended so far stay; nothing crosses the boundary.
  }
}

int32_t getLevel3FunctionNames(std::map<char*, char*>* names) {
  fprintf(stderr, "zirn_Canon - Get Level 3 Function names\n");
  // No optional functions: the map is left empty. The texts its entries point
  // to belong to the host and are not freed here.
  if (names != nullptr) names->clear();
  return 0;
}

int32_t configurePlugin() { return 0; }

int32_t takePicture() {
  fprintf(stderr, "zirn_Canon - Take picture ");
  return -1;
}

int32_t setMessageTarget(BLooper* target) {
  fprintf(stderr, "zirn_Canon - Set message target\n");
  msgtarget = target;
  return 0;
}

int32_t getPluginVersion(zirn::api::PluginVersion* version) {
  constexpr int32_t kLength = static_cast<int32_t>(sizeof zirn::api::kPluginName - 1);
  if (version == nullptr) return kLength;
  const int32_t values[5] = {0, 8, 0, 0, 0};
  std::memcpy(version->values, values, sizeof values);
  // Only the texts and their NULs are written; the bytes after them stay the host's.
  std::memcpy(version->author, kAuthor, sizeof kAuthor);
  std::memcpy(version->name, zirn::api::kPluginName, sizeof zirn::api::kPluginName);
  return kLength;
}

int32_t get_ZIRN_API_Revision() { return zirn::api::kApiRevision; }
