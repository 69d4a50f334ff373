#include "fuzz/hostile_session.h"

#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "camera/link_state.h"
#include "camera/picture_table.h"
#include "include/zirn/entry_points.h"
#include "platform/be/bitmap.h"
#include "platform/be/path.h"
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
  uint32_t smallest = UINT32_MAX;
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
      outcome->names.push_back(std::string(name) + " " +
                               std::to_string(static_cast<uint32_t>(size)) + " " + date);
    }
    free(name);
    free(date);
    if (static_cast<uint32_t>(size) < smallest) {
      smallest = static_cast<uint32_t>(size);
      outcome->picked = i;
    }
  }
}

// The entries of a folder, by name.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    names.push_back(entry.path().filename().string());
  return names;
}

// Thumbnail, download and delete of the picked picture.
void FetchAndDelete(SessionOutcome* outcome) {
  if (outcome->picked < 0) return;
  const std::string in = SessionFolder() + "/in";
  Check(setCurrentPicture(outcome->picked) == 0, "the picked picture cannot be selected", outcome);
  BBitmap* bitmap = nullptr;
  outcome->thumbnail = getThumbnail(&bitmap);
  Check(IsResult(outcome->thumbnail), "getThumbnail gave neither 0 nor -1", outcome);
  delete bitmap;
  outcome->downloaded = downloadPicture(BPath(in.c_str()));
  Check(outcome->downloaded <= 0, "downloadPicture gave a positive result", outcome);
  std::vector<std::string> made = Entries(in);
  Check(made.size() <= 1, "a download made more than one file", outcome);
  Check(Entries(SessionFolder()) == std::vector<std::string>{"in"},
        "a download wrote beside its folder", outcome);
  if (made.size() == 1) {
    std::ifstream file(in + "/" + made[0], std::ios::binary);
    outcome->file.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  std::error_code error;
  for (const std::string& name : made) std::filesystem::remove(in + "/" + name, error);
  outcome->deleted = deletePicture();
  Check(IsResult(outcome->deleted), "deletePicture gave neither 0 nor -1", outcome);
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

namespace {

// The session folder, removed with everything in it when the process ends.
struct OwnedFolder {
  OwnedFolder() {
    std::error_code error;
    std::string base = std::filesystem::is_directory("/dev/shm", error)
                           ? "/dev/shm"
                           : std::filesystem::temp_directory_path(error).string();
    std::string pattern = base + "/zirn-hostile-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return;
    path = pattern;
    std::filesystem::create_directory(path + "/in", error);
  }
  ~OwnedFolder() {
    std::error_code error;
    if (!path.empty()) std::filesystem::remove_all(path, error);
  }
  std::string path;
};

}  // namespace

const std::string& SessionFolder() {
  static const OwnedFolder folder;
  return folder.path;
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
  FetchAndDelete(&outcome);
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
