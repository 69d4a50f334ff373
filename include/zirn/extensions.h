// zirn's own functions, exported by ZIRN_Canon.so beside the 17 entry points.
//
// A host looks each one up by its plain name (dlsym) and may call it; a host
// that knows nothing of them sees the plug-in exactly as without them. The 17
// entry points behave the same whether or not an extension was ever called as
// long as the listing's scope stays kScopePictures: the other calls only read.
// A host that sets kScopeEveryFile changes what the table holds, and with it
// what getNumberofPics counts and what the picture entry points answer (below).
// Every function here has C linkage and plain C argument types; none reaches
// the camera (nothing here changes what goes over the wire), and each returns
// 0 for success and -1 for failure unless noted. Like the entry points, they
// are called from one host thread at a time; zirnGetCameraEvents alone may be
// called from any thread at any time.
//
// Revision history (zirnExtensionRevision):
//   1  zirnSetListingScope, zirnGetPictureDetails, zirnGetModelUsbId
//   2  zirnGetCameraEvents
#pragma once

#include <cstdint>

namespace zirn::api {

// The revision of this set of functions that the plug-in implements. A host
// calls only what the revision it found offers.
using ZirnExtensionRevisionFn = int32_t();

// The listing's scope, read by every later getNumberofPics:
//   kScopePictures (0, the default): the ".JPG" and ".AVI" files, kinds 1 and 2;
//   kScopeEveryFile (1): every file record of the listing, in listing order,
//     with the kinds below (a ".JPG" stays 1 and an ".AVI" 2). A suffix is
//     matched as ".JPG" is: exactly, in upper case, after at least one
//     character; a file without one of the five is kind 6. The rules for
//     names and paths that do not fit are those of the pictures scope.
// The scope is read when a listing is parsed: a table already made keeps its
// records until the next getNumberofPics. In either scope getThumbnail of a
// kind other than 1 is -1 without a transfer, and downloadPicture sets the
// MIME type of the kind: image/jpeg (1 and 4), video/x-msvideo (2),
// image/x-canon-crw (3), audio/x-wav (5), none (6).
// Returns 0, or -1 (nothing changed) for any other value. The scope stays until
// changed again or the plug-in is unloaded; closeCamera does not reset it.
using ZirnSetListingScopeFn = int32_t(int32_t scope);

// What the thumbnail scan and the listing know of one picture. The layout is
// the revision's: later revisions only append fields, and a host passes the
// size of the record it knows in `size` so that an older plug-in writes no
// more than that; the plug-in writes back in `size` how many bytes it filled.
// The four findings of the scan are given only for a picture whose scan ran
// to its end: before, and after a scan that failed part way (which may have
// stored some of them in the plug-in's record), they are all 0.
struct ZirnPictureDetails {
  uint32_t size;        // in: sizeof(ZirnPictureDetails) as the host knows it; out: the
                        // bytes written (this record's size in revisions 1 and 2)
  int32_t kind;         // 1 jpeg, 2 movie, 3 raw, 4 sidecar, 5 sound, 6 other
  char folder[128];     // camera path without the file name ("D:\DCIM\100CANON"), NUL-ended
  int32_t scanned;      // 1 once a thumbnail scan of this picture ran to its end (getThumbnail
                        // gave 0) since the listing that made its record; 0 before, and
                        // after a scan that failed
  int32_t orientation;  // EXIF orientation 1..8, 0 when unknown (not scanned, or no tag)
  uint32_t width;       // pixels, 0 when unknown
  uint32_t height;
  int32_t flash;  // 1 when the flash fired, 0 otherwise or unknown
};

// Fills *details for the picture at index (0 <= index < the count that the
// last getNumberofPics gave). -1 for an index outside the table, a null
// pointer or a size smaller than the first revision's record. The selection
// (setCurrentPicture) is neither read nor changed.
using ZirnGetPictureDetailsFn = int32_t(int32_t index, ZirnPictureDetails* details);

// The USB identity of the model at index in getSupportedCameras' order:
// returns 1 with *vendor and *product set when the model has one, 0 (both set
// to 0) when the model cannot be reached over USB, -1 for an index outside
// the table or a null pointer.
using ZirnGetModelUsbIdFn = int32_t(int32_t index, uint16_t* vendor, uint16_t* product);

// What the plug-in has told of the camera and its listing since it was loaded:
// the counts of the diagnostics that say so, kept where they are written, so
// that a host needs neither read nor parse them. Built like the picture
// details: later revisions only append fields, the host passes the size it
// knows, and the plug-in writes no more than that and writes back what it filled.
struct ZirnCameraEvents {
  uint32_t size;            // in: sizeof(ZirnCameraEvents) as the host knows it; out: the
                            // bytes written (this record's size in revision 2)
  uint32_t attaches;        // cameras attached: "Camera initialized" written
  uint32_t removals;        // attached cameras gone: "Camera Removed" written (an unplug, or
                            // closeCamera's stop); never more than attaches in one record
  int32_t attached;         // 1 while a camera is attached, 0 otherwise (a failed attach of
                            // a second camera leaves none attached without a removal)
  uint32_t listings;        // listings read whole: getNumberofPics gave a fresh table's count
  uint32_t listingSkipped;  // entries that the last whole listing left out, one for each
                            // "getdir: skipping" line it wrote (a name or path too long)
  int32_t model;            // the model of the last attach, as an index in
                            // getSupportedCameras' order; -1 before any attach
};

// Fills *events. -1 for a null pointer or a size smaller than revision 2's
// record. Takes no lock and never waits: it may be called from any thread,
// also while an entry point runs on another (a download, the roster's attach).
// Each count is read atomically; the record is not one instant's, but
// removals is read before attaches, so removals <= attaches always holds.
using ZirnGetCameraEventsFn = int32_t(ZirnCameraEvents* events);

inline constexpr int32_t kExtensionRevision = 2;

inline constexpr int32_t kScopePictures = 0;
inline constexpr int32_t kScopeEveryFile = 1;

inline constexpr int32_t kKindJpeg = 1;
inline constexpr int32_t kKindMovie = 2;
inline constexpr int32_t kKindRaw = 3;      // ".CRW"
inline constexpr int32_t kKindSidecar = 4;  // ".THM", the small JPEG beside a CRW or an AVI
inline constexpr int32_t kKindSound = 5;    // ".WAV"
inline constexpr int32_t kKindOther = 6;    // any other file

inline constexpr char kZirnExtensionRevision[] = "zirnExtensionRevision";
inline constexpr char kZirnSetListingScope[] = "zirnSetListingScope";
inline constexpr char kZirnGetPictureDetails[] = "zirnGetPictureDetails";
inline constexpr char kZirnGetModelUsbId[] = "zirnGetModelUsbId";
inline constexpr char kZirnGetCameraEvents[] = "zirnGetCameraEvents";

}  // namespace zirn::api

#ifndef ZIRN_EXPORT
#define ZIRN_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
ZIRN_EXPORT int32_t zirnExtensionRevision();
ZIRN_EXPORT int32_t zirnSetListingScope(int32_t scope);
ZIRN_EXPORT int32_t zirnGetPictureDetails(int32_t index, zirn::api::ZirnPictureDetails* details);
ZIRN_EXPORT int32_t zirnGetModelUsbId(int32_t index, uint16_t* vendor, uint16_t* product);
ZIRN_EXPORT int32_t zirnGetCameraEvents(zirn::api::ZirnCameraEvents* events);
}
