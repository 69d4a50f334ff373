// zirn's own functions beside the entry points (include/zirn/extensions.h):
// the listing's scope, a picture's details, a model's USB identity and the
// camera's events. None of them reaches the camera or changes the selection.
#include "include/zirn/extensions.h"

#include <cstring>

#include "camera/camera_events.h"
#include "camera/link_state.h"
#include "camera/picture_table.h"
#include "camera/supported_models.h"

static_assert(zirn::api::kScopePictures == kListingPictures);
static_assert(zirn::api::kScopeEveryFile == kListingEveryFile);
static_assert(zirn::api::kKindJpeg == kPictureJpeg && zirn::api::kKindMovie == kPictureMovie &&
              zirn::api::kKindRaw == kPictureRaw && zirn::api::kKindSidecar == kPictureSidecar &&
              zirn::api::kKindSound == kPictureSound && zirn::api::kKindOther == kPictureOther);
static_assert(sizeof(zirn::api::ZirnPictureDetails::folder) == sizeof(canonPictureDesc::path));

namespace {

// The size of the first revision's record: a host never passes less.
constexpr uint32_t kFirstDetailsSize = sizeof(zirn::api::ZirnPictureDetails);
// The size of the events record as revision 2 made it.
constexpr uint32_t kFirstEventsSize = sizeof(zirn::api::ZirnCameraEvents);

}  // namespace

int32_t zirnExtensionRevision() { return zirn::api::kExtensionRevision; }

int32_t zirnSetListingScope(int32_t scope) {
  if (scope != kListingPictures && scope != kListingEveryFile) return -1;
  ListingScope = scope;
  return 0;
}

int32_t zirnGetPictureDetails(int32_t index, zirn::api::ZirnPictureDetails* details) {
  const canonPictureDesc* picture = PictureAt(index);
  if (picture == nullptr || details == nullptr || details->size < kFirstDetailsSize) return -1;
  zirn::api::ZirnPictureDetails out{};
  out.size = kFirstDetailsSize;
  out.kind = picture->kind;
  // The path is the folder, one backslash and the name (the listing parser
  // makes it so); the folder is what comes before that backslash.
  const size_t pathLength = strnlen(picture->path, sizeof picture->path);
  const size_t nameLength = strnlen(picture->name, sizeof picture->name);
  const size_t folderLength = pathLength > nameLength ? pathLength - nameLength - 1 : 0;
  std::memcpy(out.folder, picture->path, folderLength);
  out.folder[folderLength] = '\0';
  // A scan that failed part way may have stored some findings in the record:
  // only a scan that ran to its end gives them.
  if (picture->scanned != 0) {
    out.scanned = 1;
    out.orientation = picture->orientation;
    out.width = picture->width;
    out.height = picture->height;
    out.flash = picture->flash != 0 ? 1 : 0;
  }
  // Only the first revision's fields: a later host's longer record keeps the rest.
  std::memcpy(details, &out, kFirstDetailsSize);
  return 0;
}

int32_t zirnGetModelUsbId(int32_t index, uint16_t* vendor, uint16_t* product) {
  if (index < 0 || index >= kSupportedModelCount || vendor == nullptr || product == nullptr)
    return -1;
  const SupportedModel& model = SupportedModels[index];
  if (model.vendor == 0 && model.product == 0) {
    *vendor = 0;
    *product = 0;
    return 0;
  }
  *vendor = model.vendor;
  *product = model.product;
  return 1;
}

int32_t zirnGetCameraEvents(zirn::api::ZirnCameraEvents* events) {
  if (events == nullptr || events->size < kFirstEventsSize) return -1;
  const CameraEventCounts counts = ReadCameraEventCounts();
  zirn::api::ZirnCameraEvents out{};
  out.size = kFirstEventsSize;
  out.attaches = counts.attaches;
  out.removals = counts.removals;
  out.attached = CameraAttached() ? 1 : 0;
  out.listings = counts.listings;
  out.listingSkipped = counts.listingSkipped;
  out.model = counts.model;
  std::memcpy(events, &out, kFirstEventsSize);
  return 0;
}
