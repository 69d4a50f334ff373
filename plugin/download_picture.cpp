// downloadPicture and deletePicture: the entry points that copy the selected
// picture into a file of the host's and delete it on the camera. Each holds
// the camera lock from its test for an attached camera to its last transfer,
// so a camera pulled meanwhile makes the transfers fail and its device is
// never released while in use.
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "camera/link_state.h"
#include "camera/picture_table.h"
#include "camera/printable.h"
#include "exif/file_attrs.h"
#include "include/zirn/entry_points.h"
#include "platform/be/file.h"
#include "platform/be/node_info.h"
#include "plugin/message_target.h"
#include "protocol/delete_file.h"
#include "protocol/get_file.h"

namespace {

// A name from the camera becomes a file in the host's folder: it must name
// one entry inside it.
bool IsPlainFileName(const char* name) {
  return name[0] != '\0' && std::strchr(name, '/') == nullptr && std::strcmp(name, ".") != 0 &&
         std::strcmp(name, "..") != 0;
}

const char* MimeTypeOf(int32_t kind) {
  switch (kind) {
    case kPictureJpeg:
      return "image/jpeg";
    case kPictureMovie:
      return "video/x-msvideo";
    case kPictureRaw:
      return "image/x-canon-crw";
    case kPictureSidecar:
      return "image/jpeg";
    case kPictureSound:
      return "audio/x-wav";
    default:
      return nullptr;
  }
}

// folder "/" name, with no fixed limit on the length.
bool ComposeDestination(const char* folder, const char* name, std::string* destination) {
  try {
    *destination = folder;
    if (destination->empty() || destination->back() != '/') *destination += '/';
    *destination += name;
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

int32_t downloadPicture(BPath directory) {
  const canonPictureDesc* picture = SelectedPicture();
  if (picture == nullptr) return -1;
  if (!IsPlainFileName(picture->name)) {
    fprintf(stderr, "zirn_Canon - downloadPicture: refusing the picture name \"%s\"\n",
            Printable(picture->name).Text());
    return -1;
  }
  const char* folder = directory.Path();
  if (folder == nullptr) {
    fprintf(stderr, "zirn_Canon - downloadPicture: no destination folder\n");
    return -1;
  }
  std::string destination;
  if (!ComposeDestination(folder, picture->name, &destination)) return -1;
  fprintf(stderr, "zirn_Canon - Download picture %s to %s\n", Printable(picture->name).Text(),
          Printable(destination.c_str()).Text());

  // An existing file is never opened: a failed download must not destroy a
  // good earlier copy, and a longer earlier file must not leave its tail.
  std::unique_ptr<BFile> file(new (std::nothrow) BFile(
      destination.c_str(), B_WRITE_ONLY | B_CREATE_FILE | B_FAIL_IF_EXISTS));
  if (file == nullptr) {
    fprintf(stderr, "zirn_Canon - downloadPircture: Could not create file\n");
    return -1;
  }
  if (const status_t status = file->InitCheck(); status != B_OK) {
    fprintf(stderr, "zirn_Canon - downloadPicture: Error in getfile 0\n");
    return status;
  }
  {
    BNodeInfo info(file.get());
    if (const char* mime = MimeTypeOf(picture->kind)) info.SetType(mime);
  }
  SetJPEGFileAttrs(file.get(), picture);

  std::lock_guard<std::mutex> lock(CameraLock());
  if (CameraUSB == nullptr || CameraDevice == nullptr) {
    fprintf(stderr, "zirn_Canon - downloadPircture: Error in getfile 0\n");
    return -1;
  }
  return CanonGetFile(picture->path, picture->size, file.get(), msgtarget);
}

int32_t deletePicture() {
  fprintf(stderr, "zirn_Canon - Delete picture %i\n", CurrentPicture);
  const canonPictureDesc* picture = SelectedPicture();
  if (picture == nullptr) return -1;
  std::lock_guard<std::mutex> lock(CameraLock());
  if (CameraUSB == nullptr || CameraDevice == nullptr) {
    fprintf(stderr, "zirn_Canon - Delete picture: no camera attached\n");
    return -1;
  }
  return CanonDeleteFile(picture->path);
}
