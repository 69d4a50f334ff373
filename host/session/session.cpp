#include "host/session/session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "host/session/camera_on_bus.h"
#include "host/session/exit_codes.h"
#include "host/term/safe_text.h"
#include "host/session/selection.h"
#include "host/session/sim_plug.h"
#include "host/session/udev_rule.h"
#include "platform/usb/sim_bus.h"
#include "platform/usb/usb_backend.h"
#include "sim/sim_camera.h"

namespace zirn::host {
namespace {

// How long a failed transfer waits for the word of the camera's removal.
constexpr auto kLateRemoval = std::chrono::seconds(2);

// "zirn 0.1 · zirn --simulate list · camera: simulated (demo card)".
std::string Heading(const GlobalOptions& options) {
  std::string camera = "USB";
  if (options.simulate) {
    camera = "simulated (" +
             (options.simulate->empty() ? std::string("demo card") : "card " + *options.simulate);
    if (const char* product = std::getenv("ZIRN_SIM_PRODUCT"); product != nullptr && *product)
      camera += ", product " + std::string(product);
    camera += ")";
  }
  return "zirn " + (options.version.empty() ? std::string("?") : options.version) + " · " +
         options.commandLine + " · camera: " + camera;
}

}  // namespace

Session::Session(const GlobalOptions& options) : options_(options) {
  // The C library reads the system's time zone once when TZ names it, but
  // looks at /etc/localtime again in every mktime when TZ is unset: a listing
  // converts every picture's date. Set before any thread of the run starts.
  setenv("TZ", ":/etc/localtime", 0);
  log_.Start(Heading(options), options.verbose);
  output_ = std::make_unique<Output>(OutputMode{options.json, options.quiet, options.verbose},
                                     log_.UserFd());
}

Session::~Session() {
  simPlug_.reset();
  Close();
  output_.reset();
  // The plug-in is unloaded only after its diagnostics stopped flowing.
  log_.Stop();
  UnloadPlugin(&plugin_);
  if (bus_) bus_->UnplugAll();
}

int Session::Load() {
  if (loaded_) return kExitOk;
  std::string error;
  std::string path = ChoosePluginPath(options_.plugin);
  if (!LoadPlugin(path, &plugin_, &error)) {
    output_->Error(Printable(error));
    output_->Error("give the plug-in's place with --plugin PATH or ZIRN_PLUGIN_PATH");
    return kExitNoCamera;
  }
  loaded_ = true;
  events_.Use(plugin_);
  // With the extensions the listing holds every file of the card, each with its kind.
  if (plugin_.setListingScope != nullptr) plugin_.setListingScope(api::kScopeEveryFile);
  return kExitOk;
}

int Session::checkFiles() {
  if (filesChecked_) return kExitOk;
  // The capture file is opened by the USB roster, which only logs a failure:
  // one that cannot be written would leave the user without the capture asked for.
  const char* captureVariable = std::getenv("ZIRN_USB_CAPTURE");
  const std::string capture = !options_.capture.empty()    ? options_.capture
                              : captureVariable != nullptr ? captureVariable
                                                           : "";
  if (!capture.empty()) {
    const int fd = open(capture.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
      output_->Error(std::string("cannot write the USB capture file ") + Printable(capture) + " (" +
                     (options_.capture.empty() ? "ZIRN_USB_CAPTURE" : "--capture") +
                     "): " + std::strerror(errno));
      return kExitCantCreate;
    }
    close(fd);
  }
  if (options_.simulate) {
    const char* cardVariable = std::getenv("ZIRN_SIM_CARD");
    const bool byOption = !options_.simulate->empty();
    const std::string card = byOption                  ? *options_.simulate
                             : cardVariable != nullptr ? cardVariable
                                                       : "";
    struct stat st;
    std::string why;
    if (card.empty()) {
      // the demo card
    } else if (stat(card.c_str(), &st) != 0) {
      why = std::string("cannot be read: ") + std::strerror(errno);
    } else if (!S_ISDIR(st.st_mode)) {
      why = "is not a folder";
    }
    if (!why.empty()) {
      output_->Error("the simulated camera's card " + Printable(card) + " (" +
                     (byOption ? "--simulate" : "ZIRN_SIM_CARD") + ") " + why +
                     "; give a folder that holds DCIM, or DCIM itself");
      return kExitNoInput;
    }
  }
  filesChecked_ = true;
  return kExitOk;
}

bool Session::ReadDetails(PictureInfo* picture) {
  if (plugin_.getPictureDetails == nullptr) return false;
  api::ZirnPictureDetails details{};
  details.size = sizeof details;
  if (plugin_.getPictureDetails(picture->index, &details) != 0) return false;
  details.folder[sizeof details.folder - 1] = '\0';
  if (details.kind >= api::kKindJpeg && details.kind <= api::kKindOther)
    picture->kind = kAllKinds[details.kind - api::kKindJpeg];
  picture->folder = details.folder;
  picture->scanned = details.scanned != 0;
  picture->orientation =
      details.orientation >= 1 && details.orientation <= 8 ? details.orientation : 0;
  picture->width = details.width;
  picture->height = details.height;
  return true;
}

int Session::Open(bool reportMissing) {
  if (open_) return kExitOk;
  if (int status = checkFiles(); status != kExitOk) return status;
  if (int status = Load(); status != kExitOk) return status;
  if (!options_.capture.empty()) setenv("ZIRN_USB_CAPTURE", options_.capture.c_str(), 1);
  if (options_.simulate && !bus_) {
    bus_ = usb::SimBus::Create();
    usb::SetBackend(bus_);
    sim::CameraOptions camera = sim::CameraOptions::FromEnvironment();
    if (!options_.simulate->empty()) camera.card = *options_.simulate;
    auto simulated = std::make_shared<sim::SimCamera>(camera);
    // ZIRN_SIM_LISTING=FILE: the camera answers getdir with FILE's bytes (a
    // hand-built listing, for trying what the host makes of odd cards).
    if (const char* listing = std::getenv("ZIRN_SIM_LISTING"); listing != nullptr && *listing) {
      std::ifstream in(listing, std::ios::binary | std::ios::ate);
      const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : 0;
      std::vector<uint8_t> bytes(size > 0 ? static_cast<size_t>(size) : 0);
      in.seekg(0);
      in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      bytes.resize(static_cast<size_t>(in.gcount()));
      simulated->SetListing(std::move(bytes));
    }
    // ZIRN_SIM_PLUG=FILE: a camera like this one is in while FILE exists.
    if (std::string control = SimPlug::ControlFile(); !control.empty()) {
      simPlug_ = std::make_unique<SimPlug>(bus_, camera, control);
    } else {
      bus_->Plug(simulated);
    }
  }
  // openCamera waits some seconds for a camera to come: say so at once.
  const bool waiting = reportMissing && output_->Terminal() && !output_->Quiet();
  if (waiting) {
    output_->Raw(output_->CursorTerminal() ? "Waiting for the camera..."
                                           : "Waiting for the camera...\n");
  }
  const int32_t opened = !reportMissing || cameraToOpen() ? plugin_.openCamera() : -1;
  log_.Flush();
  if (waiting && output_->CursorTerminal()) output_->Raw("\r\x1b[K");
  if (opened != 0) {
    if (!reportMissing) return kExitNoCamera;
    output_->Error("no camera found.");
    output_->Note(
        "Check that the camera is plugged in and switched on (in playback mode),\n" +
        CameraAccessHint(InstalledUdevRule()) +
        ",\nand that no desktop service (the file manager's or the desktop's camera service)\n"
        "holds the camera." +
        (options_.waitSeconds ? "" : "\nzirn --wait waits for one to be plugged in."));
    ShowLogTail();
    return kExitNoCamera;
  }
  open_ = true;
  if (std::string model = events_.Model(); !model.empty())
    log_.NoteCamera("camera attached: " + model);
  return kExitOk;
}

bool Session::cameraToOpen() {
  const std::vector<std::pair<uint16_t, uint16_t>> ids = ModelUsbIds(plugin_);
  BusCamera bus = FindCameraOnBus(ids, std::chrono::milliseconds(0));
  if (bus == BusCamera::kAbsent && options_.waitSeconds) {
    if (output_->Terminal() && !output_->Quiet()) {
      output_->Raw(output_->CursorTerminal() ? "\r\x1b[KWaiting for a camera to be plugged in..."
                                             : "Waiting for a camera to be plugged in...\n");
    }
    const int seconds = *options_.waitSeconds;
    bus = FindCameraOnBus(ids, seconds > 0 ? std::chrono::milliseconds(seconds * 1000LL)
                                           : std::chrono::milliseconds(-1));
  }
  return bus != BusCamera::kAbsent;
}

void Session::Close() {
  if (!open_) return;
  plugin_.closeCamera();
  log_.Flush();
  open_ = false;
}

int Session::readOnce(std::vector<PictureInfo>* pictures, std::string* why) {
  pictures->clear();
  CameraEvents::Counts before, after;
  events_.Read(&before);
  int32_t count = 0;
  const uint64_t listing = ++listings_;
  if (plugin_.getNumberofPics(&count) != 0) {
    *why = "the camera's listing could not be read";
    return kExitProtocol;
  }
  // A camera that went away answers 0 pictures and keeps the earlier table:
  // only a listing the plug-in read whole counts.
  if (!events_.Read(&after)) {
    *why = "the plug-in's diagnostics stopped coming through, so the listing cannot be trusted";
    return kExitSoftware;
  }
  if (after.listings == before.listings) {
    *why = "the camera went away";
    return kExitNoCamera;
  }
  listingSkipped_ = events_.SkippedBetween(before, after);
  // Room for the table the plug-in holds, in one piece (not grown and moved
  // a picture at a time).
  constexpr int32_t kReservedAtMost = 1 << 20;
  pictures->reserve(static_cast<size_t>(std::clamp(count, 0, kReservedAtMost)));
  for (int32_t i = 0; i < count; ++i) {
    // Filled where it stays: a picture is not built aside and moved in.
    PictureInfo& info = pictures->emplace_back();
    info.index = i;
    info.listing = listing;
    char* name = nullptr;
    char* date = nullptr;
    int32_t size = 0;
    bool ok = plugin_.setCurrentPicture(i) == 0 && plugin_.getImageName(&name) == 0 &&
              plugin_.getImageSize(&size) == 0 && plugin_.getImageDate(&date) == 0;
    if (ok) {
      info.name = name;
      info.size = static_cast<uint32_t>(size);
      info.dateText = date;
      info.kind = KindOfName(info.name);
      ParseCameraDate(&info);
      ReadDetails(&info);
    }
    std::free(name);
    std::free(date);
    if (!ok) {
      pictures->pop_back();
      *why = "the plug-in did not describe picture " + std::to_string(i + 1);
      return kExitSoftware;
    }
  }
  return kExitOk;
}

int Session::ReadListing(std::vector<PictureInfo>* pictures) {
  if (int status = Open(); status != kExitOk) return status;
  std::string why;
  int status = readOnce(pictures, &why);
  // One more try: a listing that broke off is read again before it counts.
  if (status == kExitProtocol) status = readOnce(pictures, &why);
  log_.Flush();
  if (status != kExitOk) {
    pictures->clear();
    output_->Error(why);
    ShowLogTail();
  }
  return status;
}

int Session::ReadSelection(const std::vector<std::string>& words, std::vector<PictureInfo>* chosen,
                           const SelectRules& rules) {
  std::vector<PictureInfo> all;
  if (int status = ReadListing(&all); status != kExitOk) return status;
  std::string error;
  if (!SelectPictures(words, all, chosen, &error, rules)) {
    output_->Error(error);
    return kExitUsage;
  }
  return kExitOk;
}

bool Session::SelectListed(const PictureInfo& picture) {
  if (picture.listing != 0 && picture.listing == listings_)
    return plugin_.setCurrentPicture(picture.index) == 0;
  char* name = nullptr;
  const bool same = plugin_.setCurrentPicture(picture.index) == 0 &&
                    plugin_.getImageName(&name) == 0 && name != nullptr && picture.name == name;
  std::free(name);
  return same;
}

std::unique_ptr<BBitmap> Session::FetchThumbnail() {
  BBitmap* bitmap = nullptr;
  if (plugin_.getThumbnail(&bitmap) != 0) {
    delete bitmap;
    return nullptr;
  }
  return std::unique_ptr<BBitmap>(bitmap);
}

int32_t Session::DownloadInto(const std::string& folder, const std::string& subfolder) {
  // The download is given a path relative to the destination, whatever the
  // destination's length: the entry point takes the folder as a BPath, and a
  // plug-in may refuse one over 79 characters (ours does not; others may).
  // The working folder is the process's: this holds only because no other
  // thread of zirn resolves a relative path (they all use absolute ones).
  // O_PATH: the way back opens even when the working folder cannot be read.
  const int cwd = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (cwd < 0) return -1;
  int32_t status = -1;
  if (chdir(folder.c_str()) == 0) {
    status = plugin_.downloadPicture(BPath(subfolder.c_str()));
    if (fchdir(cwd) != 0) status = -1;
  }
  close(cwd);
  log_.Flush();
  return status;
}

int Session::CameraRemovals() {
  CameraEvents::Counts now;
  events_.Read(&now);
  return now.removals;
}

bool Session::CameraWentAway(int removals) {
  return events_.WaitForRemoval(removals, kLateRemoval);
}

bool Session::DeleteListed(const PictureInfo& picture) {
  return SelectListed(picture) && plugin_.deletePicture() == 0;
}

std::string Session::ListingSkippedNote() const {
  if (listingSkipped_ <= 0) return "";
  return std::to_string(listingSkipped_) + (listingSkipped_ == 1 ? " entry" : " entries") +
         " of the card left out of the listing: name or path too long for the plug-in (the log "
         "names " +
         (listingSkipped_ == 1 ? "it" : "them") + ")";
}

void Session::ShowLogTail() {
  log_.Sync();
  if (output_->Quiet() || options_.verbose) return;
  std::vector<std::string> lines = log_.LastLines(8);
  // Blank lines say nothing: without words left there is no heading either.
  std::erase_if(lines, [](const std::string& line) {
    return line.find_first_not_of(" \t\r") == std::string::npos;
  });
  if (lines.empty()) return;
  output_->Note("The camera plug-in's last words:");
  for (const std::string& line : lines) output_->Note("  " + Printable(line));
  if (!log_.Path().empty()) output_->Note("The whole log is in " + log_.Path());
}

}  // namespace zirn::host
