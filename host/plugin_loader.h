// Loads the camera plug-in by path and finds its entry points by name, the way
// every host does: it never links the plug-in's code.
#pragma once

#include <string>

#include "include/zirn/entry_points.h"

namespace zirn::host {

struct Plugin {
  void* handle = nullptr;
  api::OpenCameraFn* openCamera = nullptr;
  api::CloseCameraFn* closeCamera = nullptr;
  api::GetNumberofPicsFn* getNumberofPics = nullptr;
  api::SetCurrentPictureFn* setCurrentPicture = nullptr;
  api::GetImageNameFn* getImageName = nullptr;
  api::GetImageSizeFn* getImageSize = nullptr;
  api::GetImageDateFn* getImageDate = nullptr;
};

// The plug-in next to the running program: <prefix>/lib/ZIRN_Canon.so for
// <prefix>/bin/<program>.
std::string DefaultPluginPath();

// Loads the plug-in; false with a reason when it or one of the entry points
// above is missing.
bool LoadPlugin(const std::string& path, Plugin* plugin, std::string* error);
void UnloadPlugin(Plugin* plugin);

}  // namespace zirn::host
