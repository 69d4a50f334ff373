/*
 * Turns a path into a filled Plugin table: it picks the shared object, opens it and resolves its
 * functions by name with dlsym. LoadPlugin checks the API revision before any other lookup, then
 * requires each entry point FindAll asks for, and takes the extensions last, as an optional set.
 * Failures after dlopen go through UnloadPlugin, so a false return leaves an empty table. On
 * success the caller holds the handle, and the function pointers are good only until UnloadPlugin.
 */
#include "host/session/plugin_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace zirn::host {

std::string DefaultPluginPath() {
  char self[PATH_MAX];
  // readlink writes no terminating NUL, so the string below is built from the length it returns.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  // A name without a slash makes dlopen search the library path.
  if (n <= 0) return "ZIRN_Canon.so";
  std::string exe(self, static_cast<size_t>(n));
  // Two cuts at the last slash: /usr/bin/zirn gives /usr/bin, then the prefix /usr.
  std::string bin = exe.substr(0, exe.find_last_of('/'));
  std::string prefix = bin.substr(0, bin.find_last_of('/'));
  // Installed: <prefix>/lib/zirn/; in the build tree: <build>/lib/.
  std::string installed = prefix + "/lib/zirn/ZIRN_Canon.so";
  if (access(installed.c_str(), F_OK) == 0) return installed;
  return prefix + "/lib/ZIRN_Canon.so";
}

std::string ChoosePluginPath(const std::string& given) {
  if (!given.empty()) return given;
  const char* env = std::getenv("ZIRN_PLUGIN_PATH");
  // A variable set to nothing counts as unset.
  if (env != nullptr && *env != '\0') return env;
  return DefaultPluginPath();
}

namespace {

// Fn is deduced from the table's field, as dlsym knows no types. A name not found leaves the field
// null and joins the comma list in missing, which the callers test instead of the result.
template <typename Fn>
bool Find(void* handle, const char* name, Fn** out, std::string* missing) {
  *out = reinterpret_cast<Fn*>(dlsym(handle, name));
  if (*out == nullptr) *missing += (missing->empty() ? "" : ", ") + std::string(name);
  return *out != nullptr;
}

// Goes on past a missing name, so that the error can list them all at once.
std::string FindAll(Plugin* p) {
  void* h = p->handle;
  std::string missing;
  Find(h, api::kGetSupportedCameras, &p->getSupportedCameras, &missing);
  Find(h, api::kOpenCamera, &p->openCamera, &missing);
  Find(h, api::kCloseCamera, &p->closeCamera, &missing);
  Find(h, api::kGetNumberofPics, &p->getNumberofPics, &missing);
  Find(h, api::kSetCurrentPicture, &p->setCurrentPicture, &missing);
  Find(h, api::kGetImageName, &p->getImageName, &missing);
  Find(h, api::kGetImageSize, &p->getImageSize, &missing);
  Find(h, api::kGetImageDate, &p->getImageDate, &missing);
  Find(h, api::kGetThumbnail, &p->getThumbnail, &missing);
  Find(h, api::kDownloadPicture, &p->downloadPicture, &missing);
  Find(h, api::kDeletePicture, &p->deletePicture, &missing);
  Find(h, api::kTakePicture, &p->takePicture, &missing);
  Find(h, api::kSetMessageTarget, &p->setMessageTarget, &missing);
  Find(h, api::kGetLevel3FunctionNames, &p->getLevel3FunctionNames, &missing);
  Find(h, api::kConfigurePlugin, &p->configurePlugin, &missing);
  Find(h, api::kGetPluginVersion, &p->getPluginVersion, &missing);
  Find(h, api::kGetZirnApiRevision, &p->getZirnApiRevision, &missing);
  return missing;
}

// The extensions are optional: a plug-in without them, or with an incomplete
// set for its revision, is used through the 17 entry points alone.
void FindExtensions(Plugin* p) {
  auto* revision = reinterpret_cast<api::ZirnExtensionRevisionFn*>(
      dlsym(p->handle, api::kZirnExtensionRevision));
  if (revision == nullptr) return;
  int32_t got = revision();
  if (got < 1) return;
  std::string missing;
  Find(p->handle, api::kZirnSetListingScope, &p->setListingScope, &missing);
  Find(p->handle, api::kZirnGetPictureDetails, &p->getPictureDetails, &missing);
  Find(p->handle, api::kZirnGetModelUsbId, &p->getModelUsbId, &missing);
  // All three or none: a partial set is cleared and the revision stays 0.
  if (!missing.empty()) {
    p->setListingScope = nullptr;
    p->getPictureDetails = nullptr;
    p->getModelUsbId = nullptr;
    return;
  }
  p->extensionRevision = got;
  // Revision 2's: without it the plug-in is used as one of revision 1.
  if (got >= 2) {
    std::string missingEvents;
    Find(p->handle, api::kZirnGetCameraEvents, &p->getCameraEvents, &missingEvents);
    if (!missingEvents.empty()) {
      p->getCameraEvents = nullptr;
      p->extensionRevision = 1;
    }
  }
}

}  // namespace

bool LoadPlugin(const std::string& path, Plugin* plugin, std::string* error) {
  *plugin = Plugin{};
  // RTLD_NOW makes unresolved functions fail here rather than at their first call; RTLD_LOCAL
  // keeps the plug-in's symbols out of later lookups by other libraries.
  plugin->handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (plugin->handle == nullptr) {
    // Reading dlerror clears it, so its text is fetched once and kept.
    const char* why = dlerror();
    *error = "cannot load the camera plug-in " + path + ": " + (why ? why : "unknown error");
    return false;
  }
  // The revision first: a plug-in for another host API may lack or misuse
  // entry points, and must not be called beyond this one.
  auto* revision =
      reinterpret_cast<api::GetZirnApiRevisionFn*>(dlsym(plugin->handle, api::kGetZirnApiRevision));
  if (revision == nullptr) {
    *error =
        path + " is not a zirn camera plug-in: it has no entry point " + api::kGetZirnApiRevision;
    UnloadPlugin(plugin);
    return false;
  }
  int32_t got = revision();
  if (got != api::kApiRevision) {
    *error = path + " implements host API revision " + std::to_string(got) + ", zirn needs " +
             std::to_string(api::kApiRevision);
    UnloadPlugin(plugin);
    return false;
  }
  std::string missing = FindAll(plugin);
  if (!missing.empty()) {
    *error = path + " lacks the entry point" +
             (missing.find(',') != std::string::npos ? "s " : " ") + missing;
    UnloadPlugin(plugin);
    return false;
  }
  FindExtensions(plugin);
  return true;
}

// Clearing the table drops pointers into unloaded code and makes a second call do nothing.
void UnloadPlugin(Plugin* plugin) {
  if (plugin->handle != nullptr) dlclose(plugin->handle);
  *plugin = Plugin{};
}

}  // namespace zirn::host
