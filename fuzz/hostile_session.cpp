#include "fuzz/hostile_session.h"

#include <cstdlib>
#include <cstring>

#include "camera/link_state.h"
#include "camera/picture_table.h"
#include "include/zirn/entry_points.h"
#include "platform/usb/usb_backend.h"
#include "plugin/connection.h"

namespace zirn::fuzz {
namespace {

void NoSleep(bigtime_t) {}

// Appends a line to broken when a check fails.
void Check(bool holds, const char* what, SessionOutcome* outcome) {
  if (!holds) outcome->broken += std::string(what) + "\n";
}

bool IsResult(int32_t result) { return result == 0 || result == -1; }

void NamePictures(SessionOutcome* outcome) {
  int named = outcome->count < kNamedPictures ? outcome->count : kNamedPictures;
  for (int i = 0; i < named; ++i) {
    Check(setCurrentPicture(i) == 0, "a listed picture cannot be selected", outcome);
    char* name = nullptr;
    char* date = nullptr;
    int32_t size = 0;
    Check(getImageName(&name) == 0 && name != nullptr, "a listed picture has no name", outcome);
    Check(getImageSize(&size) == 0, "a listed picture has no size", outcome);
    Check(getImageDate(&date) == 0 && date != nullptr, "a listed picture has no date", outcome);
    if (name != nullptr && date != nullptr) {
      Check(std::strlen(name) < 32, "a name longer than its record", outcome);
      outcome->names.push_back(std::string(name) + " " + std::to_string(static_cast<uint32_t>(size)) +
                               " " + date);
    }
    free(name);
    free(date);
  }
}

}  // namespace

std::shared_ptr<usb::SimBus> SessionBus() {
  // A bus of its own for each session: a bus keeps every port it handed out
  // while it lives, so one bus for millions of sessions would grow.
  auto bus = usb::SimBus::Create();
  usb::SetBackend(bus);
  ConnectionSleep = NoSleep;
  return bus;
}

SessionOutcome RunSession(std::shared_ptr<usb::SimDevice> device) {
  SessionOutcome outcome;
  auto bus = SessionBus();
  int id = bus->Plug(std::move(device));
  outcome.opened = openCamera();
  Check(IsResult(outcome.opened), "openCamera gave neither 0 nor -1", &outcome);
  int32_t count = -7;
  outcome.listed = getNumberofPics(&count);
  outcome.count = count;
  Check(IsResult(outcome.listed), "getNumberofPics gave neither 0 nor -1", &outcome);
  Check(count >= 0 && count == (outcome.listed == 0 ? PictureCount : 0),
        "the count is not the table's", &outcome);
  NamePictures(&outcome);
  Check(closeCamera() == 0, "closeCamera failed", &outcome);
  Check(Roster == nullptr && PictureCount == 0 && CurrentPicture == -1,
        "closeCamera left a roster or a table", &outcome);
  {
    std::lock_guard<std::mutex> guard(CameraLock());
    Check(CameraDevice == nullptr && CameraUSB == nullptr, "closeCamera left a camera link",
          &outcome);
  }
  bus->Unplug(id);
  return outcome;
}

}  // namespace zirn::fuzz
