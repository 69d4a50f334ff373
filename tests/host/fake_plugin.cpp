// A plug-in that is not ours to load: another host API revision, or one entry
// point short. The loader must refuse it before calling anything else.
#include "include/zirn/entry_points.h"

extern "C" {
int32_t get_ZIRN_API_Revision() { return ZIRN_FAKE_REVISION; }
void getSupportedCameras(std::vector<std::string>*) {}
int32_t openCamera() { return -1; }
int32_t closeCamera() { return 0; }
int32_t getNumberofPics(int32_t*) { return -1; }
int32_t setCurrentPicture(int32_t) { return -1; }
int32_t getImageName(char**) { return -1; }
int32_t getImageSize(int32_t*) { return -1; }
int32_t getImageDate(char**) { return -1; }
int32_t getThumbnail(BBitmap**) { return -1; }
int32_t downloadPicture(BPath) { return -1; }
#ifndef ZIRN_FAKE_NO_DELETE_PICTURE
int32_t deletePicture() { return -1; }
#endif
int32_t takePicture() { return -1; }
int32_t setMessageTarget(BLooper*) { return 0; }
int32_t getLevel3FunctionNames(std::map<char*, char*>*) { return 0; }
int32_t configurePlugin() { return 0; }
int32_t getPluginVersion(zirn::api::PluginVersion*) { return 0; }
}
