// Loads the camera plug-in by path and finds its entry points by name, the way
// every host does: it never links the plug-in's code.
#pragma once

#include <string>

#include "include/zirn/entry_points.h"
#include "include/zirn/extensions.h"

namespace zirn::host {

// The loaded plug-in: its handle and all 17 entry points.
struct Plugin {
  void* handle = nullptr;
  api::GetSupportedCamerasFn* getSupportedCameras = nullptr;
  api::OpenCameraFn* openCamera = nullptr;
  api::CloseCameraFn* closeCamera = nullptr;
  api::GetNumberofPicsFn* getNumberofPics = nullptr;
  api::SetCurrentPictureFn* setCurrentPicture = nullptr;
  api::GetImageNameFn* getImageName = nullptr;
  api::GetImageSizeFn* getImageSize = nullptr;
  api::GetImageDateFn* getImageDate = nullptr;
  api::GetThumbnailFn* getThumbnail = nullptr;
  api::DownloadPictureFn* downloadPicture = nullptr;
  api::DeletePictureFn* deletePicture = nullptr;
  api::TakePictureFn* takePicture = nullptr;
  api::SetMessageTargetFn* setMessageTarget = nullptr;
  api::GetLevel3FunctionNamesFn* getLevel3FunctionNames = nullptr;
  api::ConfigurePluginFn* configurePlugin = nullptr;
  api::GetPluginVersionFn* getPluginVersion = nullptr;
  api::GetZirnApiRevisionFn* getZirnApiRevision = nullptr;

  // zirn's own extensions (include/zirn/extensions.h): 0 and null when the
  // plug-in offers none; only those its revision names are looked up.
  int32_t extensionRevision = 0;
  api::ZirnSetListingScopeFn* setListingScope = nullptr;
  api::ZirnGetPictureDetailsFn* getPictureDetails = nullptr;
  api::ZirnGetModelUsbIdFn* getModelUsbId = nullptr;
  api::ZirnGetCameraEventsFn* getCameraEvents = nullptr;  // revision 2 on
};

// The plug-in next to the running program: <prefix>/lib/ZIRN_Canon.so for
// <prefix>/bin/<program> (the install layout and the build tree alike).
std::string DefaultPluginPath();

// Where to load the plug-in from: the path given, else ZIRN_PLUGIN_PATH, else
// the one beside the program.
std::string ChoosePluginPath(const std::string& given);

// Loads the plug-in, checks that it implements host API revision 2 and finds
// every entry point, then the extensions it offers; false with a reason that names the file and what is
// wrong (a missing entry point by name, another revision) otherwise.
bool LoadPlugin(const std::string& path, Plugin* plugin, std::string* error);
void UnloadPlugin(Plugin* plugin);

}  // namespace zirn::host
