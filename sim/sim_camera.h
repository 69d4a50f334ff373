// A Canon camera in software: it speaks the camera's side of the start-up
// handshake and of the getdir, getfile, getthumb and delete commands, serves a
// folder (or a generated demo card) as its memory card, and refuses anything
// malformed the way a strict device does: it records why and stalls.
//
// How it behaves where the wire leaves room:
// - The status read (0xC0 / 0x0C / 0x55) is answered at any time and starts the
//   handshake over, also on a camera that refused before (SetStatus can change
//   its mind); after a refusing status every other request is refused.
// - A refused request is stalled (-1), recorded in Refusals() and queues
//   nothing. A path that names nothing on the card is not stalled: the reply
//   carries data length 0 and kStatusNotFound at kReplyStatusOffset, and the
//   request is recorded in Refusals() too.
// - getthumb of a file without an EXIF APP1 segment (or not a JPEG) is answered
//   with data length 0 and status 0: the file is there, it has no header to give.
// - getdir lists "D:" whole, or a folder under D:\DCIM (the listing then opens
//   with a record naming that path); another drive is refused.
// - Data the host leaves unread are dropped when the next command (or
//   handshake) comes and noted in Notes(). A read of more bytes than are
//   queued delivers what is queued and ends short (it returns the smaller
//   count, which the bus fails); nothing stays queued.
// - Transfers return the bytes moved (setup.length or length when done), -1
//   when stalled; Transfer::result logs 0 for a transfer done in full, else -1.
// - unplugAfterBytes counts every byte sent on bulk IN, replies included: the
//   read that would cross the count fails, the one that reaches it goes through.
// - getfile data are read from the file piece by piece as the host reads them,
//   never held whole; a file that shrinks meanwhile fails the read that misses
//   bytes (noted).
// - Listing() is what getdir "D:" would send now (the SetListing bytes when set).
// - A paced camera ends each bulk IN read when its bus model says the host
//   sees it complete: the byte timeline (wire_pacer.h) or a host controller's
//   frames (frame_bus.h). A read the host queued (BulkQueued) counts from when
//   it was queued, so reads kept in flight follow each other on the wire; one
//   read at a time waits for the next frame. Control transfers are not paced.
//
// Plug it into the simulated bus:
//   auto bus = zirn::usb::SimBus::Create();
//   zirn::usb::SetBackend(bus);
//   auto camera = std::make_shared<zirn::sim::SimCamera>(zirn::sim::CameraOptions{});
//   int id = bus->Plug(camera);
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/usb/sim_bus.h"
#include "sim/frame_bus.h"

namespace zirn::sim {

// Command replies: the data length (u32) at 0x06 and a status word (u32) at
// 0x10, 0 when the command was carried out, kStatusNotFound when its path
// names nothing on the card (then no data follow).
constexpr size_t kReplyLengthOffset = 0x06;
constexpr size_t kReplyStatusOffset = 0x10;
constexpr uint32_t kStatusNotFound = 0x00000002;

// How the camera answers the bulk read of handshake step 4 (0x40 bytes).
enum class Step4Answer {
  kTxMark,    // 'T', 'x', 0, 0 at 0x3C (the usual answer)
  kFourMore,  // u32 4 at offset 0 and no mark; 4 more bytes follow on bulk IN
  kValue,     // u32 step4Value at offset 0, no mark, nothing follows
};

// Faults, each off when 0. Transfer counts start at 1 and count every transfer
// the camera sees from the moment the faults are set (SetFaults or the options).
struct Faults {
  int failControlAt = 0;          // stall the Nth control transfer
  int failBulkAt = 0;             // fail the Nth bulk transfer
  int unplugAfterTransfers = 0;   // pull the camera out after the Nth transfer
  int unplugAtTransfer = 0;       // pull it out as the Nth transfer begins (it fails)
  uint64_t unplugAfterBytes = 0;  // pull it out once N bytes of bulk data went out
  int shortReplyAt = 0;           // the Nth command reply comes short (the read fails)
  int shortControlAt = 0;         // the Nth control IN transfer delivers half its bytes
  int shortBulkAt = 0;            // the Nth bulk IN transfer delivers half its bytes;
                                  // the rest stays queued for the next read
  int wrongLengthAt = 0;          // the Nth command reply announces wrongLength bytes
  uint32_t wrongLength = 0;
  int64_t fileLength = 0;       // every getfile sends this many bytes more than the
                                // file and the listing hold (fewer when negative), and
                                // its reply announces what is sent
  bool initCheckFails = false;  // the device does not open
  bool setConfigurationFails = false;
  bool noConfiguration = false;  // the device describes no configuration at all
};

struct CameraOptions {
  uint16_t vendor = 0x04A9;
  uint16_t product = 0x3055;  // PowerShot G2
  uint8_t status = 'C';       // handshake step 1 answer
  Step4Answer step4 = Step4Answer::kTxMark;
  uint32_t step4Value = 0;
  std::string card;                // folder served as the card; empty: the demo card
  bool deleteFiles = false;        // delete really removes the file from the folder
  bool paced = false;              // bulk data at USB 1.1 full speed (1216 bytes a ms)
  BusModel bus = BusModel::kWire;  // how a paced camera keeps time: the byte timeline
                                   // (wire_pacer.h) or a host controller's frames
                                   // (frame_bus.h); reads the host queued follow at once
  bool keepTransfers = true;       // record every transfer for Transfers(); off for long runs
  Faults faults;

  // Options from the environment, for end-to-end runs of the host (which
  // keep no record of the transfers: keepTransfers is false):
  // ZIRN_SIM_CARD=FOLDER, ZIRN_SIM_PRODUCT=0x3056, ZIRN_SIM_STATUS=A|C|E|I|0x42,
  // ZIRN_SIM_PACED=1|wire|uhci|ehci|xhci (1 is wire), ZIRN_SIM_DELETE=1 and
  // ZIRN_SIM_FAULTS="fail-control=N,fail-bulk=N,unplug-after=N,unplug-after-bytes=N,
  //                  unplug-at=N,short-reply=N,short-control=N,short-bulk=N,wrong-length=N:LEN,
  //                  file-length=+N|-N,init-check,set-configuration,
  //                  no-configuration". Unknown words are reported on standard error.
  static CameraOptions FromEnvironment();
};

// One file on the card as the camera shows it.
struct CardFile {
  std::string cameraPath;  // "D:\DCIM\100CANON\IMG_0001.JPG"
  std::string hostPath;    // where its bytes come from ("" for generated files)
  uint32_t size = 0;
  uint32_t date = 0;  // the camera's clock reading, counted as if UTC
  bool deleted = false;
};

// One transfer as the camera saw it, for tests that check the bytes on the wire.
struct Transfer {
  enum Kind { kControl, kBulk } kind = kControl;
  usb::ControlSetup setup;   // control transfers
  uint8_t endpoint = 0;      // bulk transfers
  uint32_t length = 0;       // bytes asked for
  std::vector<uint8_t> out;  // what the host sent (control OUT)
  int result = 0;            // what the camera answered: 0 or -1
};

class SimCamera : public usb::SimDevice {
 public:
  explicit SimCamera(CameraOptions options = {});
  ~SimCamera() override;

  // usb::SimDevice
  usb::DeviceInfo Describe() const override;
  int InitCheck() override;
  int SetConfiguration(uint8_t value) override;
  int64_t Control(const usb::ControlSetup& setup, uint8_t* data) override;
  int64_t Bulk(uint8_t endpoint, uint8_t* data, uint32_t length) override;
  void BulkQueued(uint8_t endpoint, uint32_t length) override;
  void BulkCancelled(uint8_t endpoint) override;
  void Plugged(usb::SimPort* port) override;
  void Unplugged() override;

  // Replaces the faults and restarts their counts.
  void SetFaults(const Faults& faults);
  void SetStatus(uint8_t status);
  // Serve these bytes as the getdir listing in place of the card's own
  // (a test's hand-built listing); nullopt goes back to the card.
  void SetListing(std::optional<std::vector<uint8_t>> listing);
  // The listing the camera would send for its card now.
  std::vector<uint8_t> Listing() const;

  // Why requests were refused, in order: "getdir: length field 0x17 at 0x00, expected 0x16".
  // Every refused request was stalled (-1). Commands whose path is not on the
  // card are answered (kStatusNotFound) and listed here as well.
  std::vector<std::string> Refusals() const;
  // What else happened that a test may want to know: data the host left
  // unread and a new command discarded, faults that fired, unplugging.
  std::vector<std::string> Notes() const;
  // Everything the camera saw since it was made or since ClearTransfers.
  std::vector<Transfer> Transfers() const;
  void ClearTransfers();
  // Bulk IN bytes still queued for the host.
  size_t Pending() const;
  // Reads the host has queued (BulkQueued) and neither had answered nor
  // cancelled; and the most that were queued at once since SetFaults.
  size_t QueuedReads() const;
  size_t MostQueuedReads() const;
  // The card, deleted files marked.
  std::vector<CardFile> Card() const;
  bool Plugged() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// Writes the generated demo card into a folder (DCIM/100CANON/...), for the host's
// --simulate and for tests that want the files on disk.
bool WriteDemoCard(const std::string& folder);

}  // namespace zirn::sim
