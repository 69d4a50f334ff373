/*
 * Runs one plug-in session against a simulated device and collects failed checks as lines in the
 * outcome's broken text, carrying on after each. RunSession puts a QueueWatch around the device,
 * plugs it into a new bus and calls the entry points in order. NamePictures chooses the picture
 * that FetchAndDelete then works on. After the count, the thumbnail and the download the watch
 * reports reads that were left queued or ran out of step. The session folder is shared by all
 * sessions of the process and emptied after each download.
 */
#include "fuzz/hostile_session.h"

#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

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

// Stands between the bus and the device and keeps count of the reads the
// plug-in queued: each must run in the order it was queued and at the length
// it was queued with, or be cancelled, before the entry point returns.
class QueueWatch : public usb::SimDevice {
 public:
  explicit QueueWatch(std::shared_ptr<usb::SimDevice> device) : device_(std::move(device)) {}
  usb::DeviceInfo Describe() const override { return device_->Describe(); }
  int InitCheck() override { return device_->InitCheck(); }
  int SetConfiguration(uint8_t value) override { return device_->SetConfiguration(value); }
  int64_t Control(const usb::ControlSetup& setup, uint8_t* data) override {
    return device_->Control(setup, data);
  }
  // An IN transfer (bit 7 of the endpoint set) that comes while reads are queued is taken for the
  // oldest of them: with 512 and 64 queued, a 64-byte read sets outOfStep_. With nothing queued, a
  // read passes unchecked. The lock ends before the device is called, because an answer that leads
  // back into Unplugged would need the same mutex.
  int64_t Bulk(uint8_t endpoint, uint8_t* data, uint32_t length) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!queued_.empty() && (endpoint & 0x80) != 0) {
        if (queued_.front() != length) outOfStep_ = true;
        queued_.pop_front();
      }
    }
    return device_->Bulk(endpoint, data, length);
  }
  void BulkQueued(uint8_t endpoint, uint32_t length) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queued_.push_back(length);
    }
    device_->BulkQueued(endpoint, length);
  }
  void BulkCancelled(uint8_t endpoint) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queued_.clear();
    }
    device_->BulkCancelled(endpoint);
  }
  void Plugged(usb::SimPort* port) override { device_->Plugged(port); }
  void Unplugged() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queued_.clear();  // the bus fails them without a word to the device
    }
    device_->Unplugged();
  }

  // After an entry point: reads it left queued, or one that ran out of step.
  void CheckAfter(const char* entryPoint, SessionOutcome* outcome) {
    // Both findings are cleared once reported, so a fault is charged to the entry point that
    // caused it and not to the next one.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!queued_.empty()) {
      outcome->broken += std::string(entryPoint) + " left reads queued\n";
      queued_.clear();
    }
    if (outOfStep_) outcome->broken += std::string(entryPoint) + " ran a queued read out of step\n";
    outOfStep_ = false;
  }

 private:
  std::shared_ptr<usb::SimDevice> device_;
  std::mutex mutex_;
  std::deque<uint32_t> queued_;
  bool outOfStep_ = false;
};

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
    // The strings belong to the caller; free accepts the null left by a call that gave none.
    free(name);
    free(date);
    // The comparison is strict, so the first of equal sizes wins: 500, 300, 300 picks index 1.
    // Sizes compare as unsigned, which makes -1 the largest value, 4294967295; a picture of that
    // size is never picked, and picked stays -1 when there is no other.
    if (static_cast<uint32_t>(size) < smallest) {
      smallest = static_cast<uint32_t>(size);
      outcome->picked = i;
    }
  }
}

// The entries of a folder, by name.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  // With an error code passed in, a folder that cannot be opened gives an empty list and no
  // exception.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    names.push_back(entry.path().filename().string());
  return names;
}

// Thumbnail, download and delete of the picked picture.
void FetchAndDelete(QueueWatch* watch, SessionOutcome* outcome) {
  // With nothing picked, the thumbnail, download and delete results keep their initial -1.
  if (outcome->picked < 0) return;
  const std::string in = SessionFolder() + "/in";
  Check(setCurrentPicture(outcome->picked) == 0, "the picked picture cannot be selected", outcome);
  BBitmap* bitmap = nullptr;
  outcome->thumbnail = getThumbnail(&bitmap);
  Check(IsResult(outcome->thumbnail), "getThumbnail gave neither 0 nor -1", outcome);
  watch->CheckAfter("getThumbnail", outcome);
  delete bitmap;
  outcome->downloaded = downloadPicture(BPath(in.c_str()));
  // Unlike the other calls, a download may fail with a negative value other than -1.
  Check(outcome->downloaded <= 0, "downloadPicture gave a positive result", outcome);
  watch->CheckAfter("downloadPicture", outcome);
  std::vector<std::string> made = Entries(in);
  Check(made.size() <= 1, "a download made more than one file", outcome);
  // Looks at the parent folder: a file name that climbed out, as in/../x would, shows up here as a
  // second entry beside "in".
  Check(Entries(SessionFolder()) == std::vector<std::string>{"in"},
        "a download wrote beside its folder", outcome);
  if (made.size() == 1) {
    std::ifstream file(in + "/" + made[0], std::ios::binary);
    outcome->file.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  std::error_code error;
  // The folder must be empty again before the next session, or its count of made files would
  // include this one.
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
  // The backend and this wait are process-wide, so sessions have to run one after another.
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
    // mkdtemp writes the name it made over the X's in pattern. When it fails, path stays empty and
    // the destructor removes nothing.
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
  // Made on the first call and destroyed at normal process exit, which is when the folder goes.
  static const OwnedFolder folder;
  return folder.path;
}

SessionOutcome RunSession(std::shared_ptr<usb::SimDevice> device) {
  SessionOutcome outcome;
  auto bus = SessionBus();
  auto watch = std::make_shared<QueueWatch>(std::move(device));
  int id = bus->Plug(watch);
  outcome.opened = openCamera();
  Check(IsResult(outcome.opened), "openCamera gave neither 0 nor -1", &outcome);
  // A value no listing may give: if getNumberofPics leaves count unwritten, the check for count >=
  // 0 fails.
  int32_t count = -7;
  // The session goes on even when the open failed, so the later entry points are also tried
  // without a camera.
  outcome.listed = getNumberofPics(&count);
  outcome.count = count;
  Check(IsResult(outcome.listed), "getNumberofPics gave neither 0 nor -1", &outcome);
  Check(count >= 0 && count == (outcome.listed == 0 ? PictureCount : 0),
        "the count is not the table's", &outcome);
  watch->CheckAfter("getNumberofPics", &outcome);
  NamePictures(&outcome);
  FetchAndDelete(watch.get(), &outcome);
  Check(closeCamera() == 0, "closeCamera failed", &outcome);
  Check(Roster == nullptr && PictureCount == 0 && CurrentPicture == -1,
        "closeCamera left a roster or a table", &outcome);
  {
    // The link pointers are read under their lock, in a block of its own so that the lock is free
    // before Unplug.
    std::lock_guard<std::mutex> guard(CameraLock());
    Check(CameraDevice == nullptr && CameraUSB == nullptr, "closeCamera left a camera link",
          &outcome);
  }
  bus->Unplug(id);
  return outcome;
}

}  // namespace zirn::fuzz
