/*
 * Opens a shared library with dlopen and fills a table of function pointers from it by name, all
 * or nothing. LoadPlugin stores the handle first, then resolves each entry point through Find; a
 * partly filled table goes to UnloadPlugin, which closes the library and clears it. The pointers
 * lead into the library, so they hold only until UnloadPlugin.
 */
#include "host/plugin_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

namespace zirn::host {

std::string DefaultPluginPath() {
  char self[PATH_MAX];
  // readlink writes no terminating zero, so the string below is built from the count n.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "ZIRN_Canon.so";
  std::string exe(self, static_cast<size_t>(n));
  // For /opt/z/bin/zirn, bin is /opt/z/bin and prefix is /opt/z.
  std::string bin = exe.substr(0, exe.find_last_of('/'));
  std::string prefix = bin.substr(0, bin.find_last_of('/'));
  return prefix + "/lib/ZIRN_Canon.so";
}

namespace {

template <typename Fn>
bool Find(void* handle, const char* name, Fn** out, std::string* error) {
  *out = reinterpret_cast<Fn*>(dlsym(handle, name));
  if (*out == nullptr) *error = std::string("the plug-in has no entry point ") + name;
  return *out != nullptr;
}

}  // namespace

bool LoadPlugin(const std::string& path, Plugin* plugin, std::string* error) {
  plugin->handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (plugin->handle == nullptr) {
    const char* why = dlerror();
    *error = why ? why : ("cannot load " + path);
    return false;
  }
  void* h = plugin->handle;
  // The chain stops at the first missing name, so the error names that one.
  bool ok = Find(h, api::kOpenCamera, &plugin->openCamera, error) &&
            Find(h, api::kCloseCamera, &plugin->closeCamera, error) &&
            Find(h, api::kGetNumberofPics, &plugin->getNumberofPics, error) &&
            Find(h, api::kSetCurrentPicture, &plugin->setCurrentPicture, error) &&
            Find(h, api::kGetImageName, &plugin->getImageName, error) &&
            Find(h, api::kGetImageSize, &plugin->getImageSize, error) &&
            Find(h, api::kGetImageDate, &plugin->getImageDate, error);
  if (!ok) UnloadPlugin(plugin);
  return ok;
}

void UnloadPlugin(Plugin* plugin) {
  if (plugin->handle != nullptr) dlclose(plugin->handle);
  *plugin = Plugin{};
}

}  // namespace zirn::host
