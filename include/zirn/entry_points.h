// The boundary between the host and the camera plug-in: the 17 entry points,
// each with the plain name under which the host looks it up (dlsym) and its
// function type. The plug-in exports them with C linkage; their arguments are
// C++ types, so host and plug-in must be built against the same standard
// library and share libzirn-platform for BPath, BBitmap and BLooper.
//
// Results are 0 for success and -1 for failure unless noted.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "include/zirn/version_record.h"
#include "platform/be/path.h"

class BBitmap;
class BLooper;

namespace zirn::api {

// Appends every supported model's name, in table order. No result.
using GetSupportedCamerasFn = void(std::vector<std::string>* names);
// 0 when a supported camera is attached at the end of the call, else -1.
using OpenCameraFn = int32_t();
// Always 0.
using CloseCameraFn = int32_t();
// Reads the camera's listing; the number of pictures through count.
using GetNumberofPicsFn = int32_t(int32_t* count);
using SetCurrentPictureFn = int32_t(int32_t index);
// A heap copy of the selected picture's file name; the host frees it.
using GetImageNameFn = int32_t(char** name);
using GetImageSizeFn = int32_t(int32_t* size);
// A heap copy of "YYYY-MM-DD hh:mm:ss"; the host frees it.
using GetImageDateFn = int32_t(char** date);
// The selected picture's thumbnail; the host owns the bitmap.
using GetThumbnailFn = int32_t(BBitmap** bitmap);
// 0, or the status of the failing step.
using DownloadPictureFn = int32_t(BPath directory);
using DeletePictureFn = int32_t();
// Always -1.
using TakePictureFn = int32_t();
// Always 0.
using SetMessageTargetFn = int32_t(BLooper* target);
// Always 0.
using GetLevel3FunctionNamesFn = int32_t(std::map<char*, char*>* names);
// Always 0.
using ConfigurePluginFn = int32_t();
// The length of the plug-in name text.
using GetPluginVersionFn = int32_t(PluginVersion* version);
// The host API revision the plug-in implements: 2.
using GetZirnApiRevisionFn = int32_t();

inline constexpr char kGetSupportedCameras[] = "getSupportedCameras";
inline constexpr char kOpenCamera[] = "openCamera";
inline constexpr char kCloseCamera[] = "closeCamera";
inline constexpr char kGetNumberofPics[] = "getNumberofPics";
inline constexpr char kSetCurrentPicture[] = "setCurrentPicture";
inline constexpr char kGetImageName[] = "getImageName";
inline constexpr char kGetImageSize[] = "getImageSize";
inline constexpr char kGetImageDate[] = "getImageDate";
inline constexpr char kGetThumbnail[] = "getThumbnail";
inline constexpr char kDownloadPicture[] = "downloadPicture";
inline constexpr char kDeletePicture[] = "deletePicture";
inline constexpr char kTakePicture[] = "takePicture";
inline constexpr char kSetMessageTarget[] = "setMessageTarget";
inline constexpr char kGetLevel3FunctionNames[] = "getLevel3FunctionNames";
inline constexpr char kConfigurePlugin[] = "configurePlugin";
inline constexpr char kGetPluginVersion[] = "getPluginVersion";
inline constexpr char kGetZirnApiRevision[] = "get_ZIRN_API_Revision";

inline constexpr int32_t kApiRevision = 2;

}  // namespace zirn::api

// The plug-in's own declarations of the entry points. The host never calls
// them directly; it finds them in the loaded plug-in by the names above.
#define ZIRN_EXPORT __attribute__((visibility("default")))

extern "C" {
ZIRN_EXPORT void getSupportedCameras(std::vector<std::string>* names);
ZIRN_EXPORT int32_t openCamera();
ZIRN_EXPORT int32_t closeCamera();
ZIRN_EXPORT int32_t getNumberofPics(int32_t* count);
ZIRN_EXPORT int32_t setCurrentPicture(int32_t index);
ZIRN_EXPORT int32_t getImageName(char** name);
ZIRN_EXPORT int32_t getImageSize(int32_t* size);
ZIRN_EXPORT int32_t getImageDate(char** date);
ZIRN_EXPORT int32_t getThumbnail(BBitmap** bitmap);
ZIRN_EXPORT int32_t downloadPicture(BPath directory);
ZIRN_EXPORT int32_t deletePicture();
ZIRN_EXPORT int32_t takePicture();
ZIRN_EXPORT int32_t setMessageTarget(BLooper* target);
ZIRN_EXPORT int32_t getLevel3FunctionNames(std::map<char*, char*>* names);
ZIRN_EXPORT int32_t configurePlugin();
ZIRN_EXPORT int32_t getPluginVersion(zirn::api::PluginVersion* version);
ZIRN_EXPORT int32_t get_ZIRN_API_Revision();
}

// Each declaration has exactly the type the host looks it up with.
namespace zirn::api::detail {
template <typename Declared, typename Expected>
inline constexpr bool kSameType = std::is_same_v<Declared, Expected>;
}  // namespace zirn::api::detail
static_assert(
    zirn::api::detail::kSameType<decltype(getSupportedCameras), zirn::api::GetSupportedCamerasFn>);
static_assert(zirn::api::detail::kSameType<decltype(openCamera), zirn::api::OpenCameraFn>);
static_assert(zirn::api::detail::kSameType<decltype(closeCamera), zirn::api::CloseCameraFn>);
static_assert(
    zirn::api::detail::kSameType<decltype(getNumberofPics), zirn::api::GetNumberofPicsFn>);
static_assert(
    zirn::api::detail::kSameType<decltype(setCurrentPicture), zirn::api::SetCurrentPictureFn>);
static_assert(zirn::api::detail::kSameType<decltype(getImageName), zirn::api::GetImageNameFn>);
static_assert(zirn::api::detail::kSameType<decltype(getImageSize), zirn::api::GetImageSizeFn>);
static_assert(zirn::api::detail::kSameType<decltype(getImageDate), zirn::api::GetImageDateFn>);
static_assert(zirn::api::detail::kSameType<decltype(getThumbnail), zirn::api::GetThumbnailFn>);
static_assert(
    zirn::api::detail::kSameType<decltype(downloadPicture), zirn::api::DownloadPictureFn>);
static_assert(zirn::api::detail::kSameType<decltype(deletePicture), zirn::api::DeletePictureFn>);
static_assert(zirn::api::detail::kSameType<decltype(takePicture), zirn::api::TakePictureFn>);
static_assert(
    zirn::api::detail::kSameType<decltype(setMessageTarget), zirn::api::SetMessageTargetFn>);
static_assert(zirn::api::detail::kSameType<decltype(getLevel3FunctionNames),
                                           zirn::api::GetLevel3FunctionNamesFn>);
static_assert(
    zirn::api::detail::kSameType<decltype(configurePlugin), zirn::api::ConfigurePluginFn>);
static_assert(
    zirn::api::detail::kSameType<decltype(getPluginVersion), zirn::api::GetPluginVersionFn>);
static_assert(
    zirn::api::detail::kSameType<decltype(get_ZIRN_API_Revision), zirn::api::GetZirnApiRevisionFn>);
