/*
 * Plays a USB camera at the level of single transfers. Control transfers drive a handshake and
 * then carry commands, whose answers wait in a byte queue, with an open file behind it, until bulk
 * reads fetch them. The handshake goes from status query to block read to either the sign-on or,
 * for status 'A', the 0x50-byte read; commands are refused before it is done. Faults are injected
 * by counting transfers, replies and bytes, and a paced camera holds bulk reads back until their
 * time on the simulated bus. One mutex guards the state, and it is released while a paced read
 * waits and before the camera is pulled out.
 */
#include "sim/sim_camera.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>

#include "sim/card.h"
#include "sim/command_check.h"
#include "sim/demo_card.h"
#include "sim/wire_pacer.h"

namespace zirn::sim {
namespace {

constexpr uint8_t kBulkIn = 0x81;
constexpr uint8_t kBulkOut = 0x02;
constexpr uint8_t kInterruptIn = 0x83;
constexpr uint32_t kBlockRead = 0x58;
constexpr uint32_t kSignOn = 0x50;
constexpr uint32_t kActiveRead = 0x50;
constexpr uint32_t kStep4 = 0x40;

// Writes the low byte first whatever the host's byte order: 0x1234 becomes 34 12 00 00. p needs
// room for four bytes.
void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// printf's format filled with up to four numbers (the refusals name bytes and
// lengths in hex as often as not).
std::string Formatted(const char* format, unsigned a, unsigned b = 0, unsigned c = 0,
                      unsigned d = 0) {
  char text[160];
  // snprintf cuts a text longer than the buffer; numbers the format does not use are ignored.
  snprintf(text, sizeof text, format, a, b, c, d);
  return text;
}

// The block that the 0x58-byte read of the handshake gives: plausible bytes,
// with 0x48..0x57 distinct and non-zero so that their move can be checked.
std::vector<uint8_t> MakeStatusBlock(uint8_t status) {
  std::vector<uint8_t> block(kBlockRead);
  // The cast keeps the low eight bits, so the pattern wraps round past 0xFF. The bytes that the
  // checks rely on are set after it.
  for (uint32_t i = 0; i < kBlockRead; ++i) block[i] = uint8_t(0x11 + i * 5);
  block[0] = 0x01;
  block[1] = status;
  for (uint32_t i = 0x48; i < 0x58; ++i) block[i] = uint8_t(0xC0 + (i - 0x48));
  return block;
}

// The host's request times on the frame bus's timeline: the lateness of the
// camera's own waits is taken out, the host's own time between a wake-up and
// its next request is kept (as WirePacer does for the byte timeline).
class HostClock {
 public:
  using Clock = FrameBus::Clock;
  // With a completion due at 10.0 ms, a wake-up at 10.4 and a request at 10.5, the result is 10.1
  // ms: the 0.4 ms of oversleeping go, the host's own 0.1 ms stays. Before the first wait, the
  // time passes unchanged.
  Clock::time_point Request(Clock::time_point now) const {
    return busy_ && now >= woke_ ? seen_ + (now - woke_) : now;
  }
  // The wait for a completion seen at seen ended at now.
  void Woke(Clock::time_point seen, Clock::time_point now) {
    seen_ = seen;
    // A pull-out can end the wait before seen. woke_ is then moved up to seen, so that it does not
    // lie before the completion it stands for.
    woke_ = now < seen ? seen : now;
    busy_ = true;
  }
  void Reset() { busy_ = false; }

 private:
  bool busy_ = false;
  Clock::time_point seen_{}, woke_{};
};

// Inside SimCamera, Card names the member function.
using CardModel = Card;

}  // namespace

class SimCamera::Impl {
 public:
  // How far the handshake has come. A status query restarts it from any phase and is the one
  // request answered in kRefused; plugging in goes back to kFresh.
  enum class Phase { kFresh, kStatusGiven, kBlockGiven, kReady, kRefused };

  // Members are initialised in the order of their declaration, so options must stay declared
  // before block, whose initialiser reads options.status.
  explicit Impl(CameraOptions o) : options(std::move(o)), block(MakeStatusBlock(options.status)) {
    card = options.card.empty() ? CardModel::FromGenerated(DemoFiles(options.product))
                                : CardModel::FromFolder(options.card);
  }

  int HandleControl(const usb::ControlSetup& setup, uint8_t* data);
  int HandleRead(const usb::ControlSetup& setup, uint8_t* data);
  int HandleSignOn(const usb::ControlSetup& setup, const uint8_t* data);
  int HandleCommand(const usb::ControlSetup& setup, const uint8_t* data);
  void Answer(const Command& command);
  // Appends behind bytes not yet read; earlier ones are dropped by Discard, not here.
  void Queue(const std::vector<uint8_t>& bytes) {
    queue.insert(queue.end(), bytes.begin(), bytes.end());
  }
  void Discard(const char* why);
  // Records the reason and gives -1, so that a handler can return the refusal in one statement.
  int Refuse(std::string why) {
    refusals.push_back(std::move(why));
    return -1;
  }
  // Counts the unread part of the queue and what is left of the file, so a getfile's data are
  // pending though they are not in memory.
  size_t Queued() const { return queue.size() - head + (stream ? stream->Left() : 0); }
  bool Take(uint8_t* data, uint32_t length);

  // Mutable because the const getters lock it too.
  mutable std::mutex mutex;
  // Signalled by Unplugged to end the wait of a paced bulk read.
  std::condition_variable woken;
  WirePacer pacer;                                           // the paced camera's wire timeline
  FrameBus frames{BusModel::kUhci, FrameBus::Clock::now()};  // or its frames
  HostClock hostClock;
  // The oldest request is at the front. Bulk takes one off for each IN read, so reads have to be
  // carried out in the order they were queued.
  std::deque<FrameBus::Clock::time_point> requests;  // reads queued, when asked for
  size_t mostQueued = 0;
  CameraOptions options;
  CardModel card;
  // When set, answers getdir for "D:" in place of the card's own listing.
  std::optional<std::vector<uint8_t>> listing;
  Phase phase = Phase::kFresh;
  std::vector<uint8_t> block;
  std::vector<uint8_t> queue;
  // Index of the first unread byte in queue. Bytes before it stay in the vector until Discard
  // empties it.
  size_t head = 0;
  std::unique_ptr<FileStream> stream;  // getfile data, sent after the queue
  std::vector<std::string> refusals, notes;
  std::vector<Transfer> transfers;
  // Transfers and replies since the last SetFaults; all is the sum of controls and bulks. They are
  // raised before they are compared with a fault's number, so the first is 1 and a number of 0
  // matches none.
  int controls = 0, bulks = 0, all = 0, replies = 0;
  uint64_t bytesOut = 0;
  usb::SimPort* port = nullptr;
  // pulled starts out false, so a camera that was never plugged into a port still answers when its
  // methods are called directly. Plugged() needs both flags.
  bool inserted = false;
  bool pulled = false;
};

void SimCamera::Impl::Discard(const char* why) {
  // The note comes first because it needs the count that the lines below clear. With nothing
  // unread there is no note, and the call just resets the storage.
  if (Queued() > 0) notes.push_back(std::to_string(Queued()) + " unread bytes discarded by " + why);
  queue.clear();
  head = 0;
  stream.reset();
}

// Hands out the next length bytes (at most Queued()): the queue first, then
// the file being sent.
bool SimCamera::Impl::Take(uint8_t* data, uint32_t length) {
  // A 4096-byte read that meets 64 unread queue bytes takes these and then 4032 from the file.
  // head moves on even if the file then fails, so callers follow a failure with Discard.
  size_t fromQueue = std::min<size_t>(length, queue.size() - head);
  std::copy_n(queue.begin() + static_cast<std::ptrdiff_t>(head), fromQueue, data);
  head += fromQueue;
  uint32_t rest = length - static_cast<uint32_t>(fromQueue);
  if (rest > 0 && !(stream && stream->Take(data + fromQueue, rest))) {
    notes.push_back("the file being sent could not be read");
    return false;
  }
  return true;
}

int SimCamera::Impl::HandleControl(const usb::ControlSetup& setup, uint8_t* data) {
  // Reads go first, before the test for a refused connection, because the status query in
  // HandleRead has to get through to restart the handshake.
  if (setup.requestType == 0xC0) return HandleRead(setup, data);
  if (setup.requestType != 0x40) {
    return Refuse(
        Formatted("control: request type 0x%02X, expected 0xC0 or 0x40", setup.requestType));
  }
  if (phase == Phase::kRefused) return Refuse("control write: the camera refused the connection");
  // For writes the value field picks the kind: 0x11 for the sign-on, 0x10 for a command.
  if (setup.value == 0x11) return HandleSignOn(setup, data);
  if (setup.value == 0x10) return HandleCommand(setup, data);
  return Refuse(
      Formatted("control write: request 0x%02X value 0x%02X index %u length 0x%X is unknown",
                setup.request, setup.value, setup.index, setup.length));
}

int SimCamera::Impl::HandleRead(const usb::ControlSetup& setup, uint8_t* data) {
  // The length must match exactly, so each branch below can fill its fixed number of bytes without
  // a check of its own.
  auto is = [&](uint8_t request, uint16_t value, uint16_t length) {
    return setup.request == request && setup.value == value && setup.index == 0 &&
           setup.length == length;
  };
  if (is(0x0C, 0x55, 1)) {
    // The status query may come at any time and starts the handshake over.
    Discard("a new handshake");
    data[0] = options.status;
    // SetStatus may have changed the status since the last handshake, so the block is made again
    // to carry it.
    block = MakeStatusBlock(options.status);
    bool refuses = options.status == 'E' || options.status == 'I';
    // The query itself succeeds for a refusing status too; the host reads the 'E' or 'I', and what
    // it asks next is refused.
    phase = refuses ? Phase::kRefused : Phase::kStatusGiven;
    return 0;
  }
  if (phase == Phase::kRefused) return Refuse("control read: the camera refused the connection");
  if (is(0x04, 0x01, kBlockRead)) {
    if (phase != Phase::kStatusGiven) return Refuse("handshake: 0x58-byte read out of order");
    std::copy(block.begin(), block.end(), data);
    phase = Phase::kBlockGiven;
    return 0;
  }
  if (is(0x04, 0x04, kActiveRead)) {
    // Status 'A' ends the handshake here, without a sign-on and with nothing queued for a bulk
    // read. HandleSignOn tests for the opposite, so one of the two ways is open for a given
    // status.
    if (phase != Phase::kBlockGiven || options.status != 'A') {
      return Refuse("handshake: 0x50-byte read out of order (the camera is not already active)");
    }
    for (uint32_t i = 0; i < kActiveRead; ++i) data[i] = uint8_t(0x30 + i);
    phase = Phase::kReady;
    return 0;
  }
  return Refuse(
      Formatted("control read: request 0x%02X value 0x%02X index %u length 0x%X is unknown",
                setup.request, setup.value, setup.index, setup.length));
}

int SimCamera::Impl::HandleSignOn(const usb::ControlSetup& setup, const uint8_t* data) {
  // A refusal in this method leaves the phase as it is, so the host may send the sign-on again.
  if (phase != Phase::kBlockGiven || options.status == 'A') {
    return Refuse("handshake: sign-on out of order");
  }
  if (setup.request != 0x04 || setup.index != 0 || setup.length != kSignOn) {
    return Refuse(
        Formatted("handshake: sign-on request 0x%02X index %u length 0x%X, expected 0x04 0 0x50",
                  setup.request, setup.index, setup.length));
  }
  for (uint32_t i = 0; i < kSignOn; ++i) {
    // The host must send the block back changed: byte 0 becomes 0x10, bytes 0x01 to 0x3F stay, and
    // 0x48 to 0x57 move down to 0x40. Byte 0x40 is thus checked against block[0x48], which is
    // 0xC0, and byte 0x4F against block[0x57], the last one.
    uint8_t expected = i == 0 ? 0x10 : i >= 0x40 ? block[i + 8] : block[i];
    if (data[i] != expected) {
      return Refuse(Formatted("handshake: sign-on byte 0x%02X is 0x%02X, expected 0x%02X", i,
                              data[i], expected));
    }
  }
  // The answer is fetched by bulk read. It is 64 bytes long, except that kFourMore sets the first
  // word to 4 and puts four bytes behind, 68 in all.
  std::vector<uint8_t> answer(kStep4, 0);
  switch (options.step4) {
    case Step4Answer::kTxMark:
      PutU32(answer.data(), 0x40);
      answer[0x3C] = 'T';
      answer[0x3D] = 'x';
      break;
    case Step4Answer::kFourMore:
      PutU32(answer.data(), 4);
      answer.insert(answer.end(), {0x01, 0x02, 0x03, 0x04});
      break;
    case Step4Answer::kValue:
      PutU32(answer.data(), options.step4Value);
      break;
  }
  Queue(answer);
  // The camera is ready even while the answer is unread; a command sent now discards it and leaves
  // a note.
  phase = Phase::kReady;
  return 0;
}

int SimCamera::Impl::HandleCommand(const usb::ControlSetup& setup, const uint8_t* data) {
  if (phase != Phase::kReady) return Refuse("command before the handshake completed");
  // Comes before parsing, so a malformed command also drops what the previous one left unread.
  Discard("a new command");
  std::string why;
  auto command = ParseCommand(setup, data, &why);
  if (!command) return Refuse(why);
  // A path that is not on the card does not fail the control transfer; the host learns of it from
  // the status field in the reply.
  Answer(*command);
  return 0;
}

// Builds a fixed-size reply that announces the length of the data, then lines up the data behind
// it: listings and thumbnails in the queue, a file as the stream. HandleCommand has emptied both
// before.
void SimCamera::Impl::Answer(const Command& command) {
  const char* name = CommandName(command.kind);
  std::vector<uint8_t> payload;
  std::unique_ptr<FileStream> file;  // getfile streams its data rather than queueing it
  bool found = false;
  switch (command.kind) {
    case CommandKind::kGetDir:
      if (listing && command.path == "D:") {
        // Copied, not moved, so that the listing set by SetListing serves later commands too.
        payload = *listing;
        found = true;
      } else if (auto l = card.Listing(command.path)) {
        payload = std::move(*l);
        found = true;
      }
      break;
    case CommandKind::kGetFile:
      file = card.OpenFile(command.path);
      found = file != nullptr;
      if (file && options.faults.fileLength != 0) {
        // Taken before ChangeLength, for the note. The announced length is read from Left()
        // afterwards and so follows the changed length.
        const uint32_t listed = file->Left();
        file->ChangeLength(options.faults.fileLength);
        notes.push_back("fault: getfile sends " + std::to_string(file->Left()) + " bytes of a " +
                        std::to_string(listed) + "-byte file");
      }
      break;
    case CommandKind::kGetThumb:
      found = card.ReadHead(command.path, &payload);
      break;
    case CommandKind::kDelete:
      found = card.Remove(command.path, options.deleteFiles);
      break;
  }
  if (!found) {
    refusals.push_back(std::string(name) + ": " + command.path + " is not on the card");
    // Leaves a length of 0 to announce, so the reply stands alone.
    payload.clear();
  }
  std::vector<uint8_t> reply(command.kind == CommandKind::kDelete ? 0x54 : 0x40, 0);
  uint32_t announced = file ? file->Left() : uint32_t(payload.size());
  ++replies;
  if (options.faults.wrongLengthAt == replies) {
    notes.push_back(std::string("fault: ") + name + " reply announces " +
                    std::to_string(options.faults.wrongLength) + " bytes, not " +
                    std::to_string(announced));
    // Just the number in the reply changes; the data queued behind it keep their real length.
    announced = options.faults.wrongLength;
  }
  PutU32(reply.data() + kReplyLengthOffset, announced);
  PutU32(reply.data() + kReplyStatusOffset, found ? 0 : kStatusNotFound);
  // A reply of 0x40 bytes shrinks to 0x20, one of 0x54 to 0x2A, and no data follow. The fields are
  // written before the cut because they are placed by offsets in the full reply.
  if (options.faults.shortReplyAt == replies) {
    notes.push_back(std::string("fault: ") + name + " reply cut to half");
    reply.resize(reply.size() / 2);
    payload.clear();
    file.reset();
  }
  // The reply must be queued ahead of the payload, and a file needs no place in the queue since
  // Take turns to the stream after it.
  Queue(reply);
  Queue(payload);
  stream = std::move(file);
}

SimCamera::SimCamera(CameraOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
SimCamera::~SimCamera() = default;

usb::DeviceInfo SimCamera::Describe() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  usb::DeviceInfo info;
  info.vendor = impl_->options.vendor;
  info.product = impl_->options.product;
  // The device still shows its vendor and product but lists no configuration, and SetConfiguration
  // refuses value 1 to match.
  if (impl_->options.faults.noConfiguration) return info;
  usb::InterfaceInfo interface;
  interface.number = 0;
  // 0xFF is the USB class code for a vendor-specific interface.
  interface.interfaceClass = 0xFF;
  interface.endpoints = {{kBulkIn, usb::kTransferBulk, 64, 0},
                         {kBulkOut, usb::kTransferBulk, 64, 0},
                         {kInterruptIn, usb::kTransferInterrupt, 16, 10}};
  usb::ConfigurationInfo configuration;
  configuration.value = 1;
  configuration.interfaces.push_back(interface);
  info.configurations.push_back(configuration);
  return info;
}

int SimCamera::InitCheck() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (impl_->options.faults.initCheckFails) {
    impl_->notes.push_back("fault: InitCheck fails");
    return -1;
  }
  return 0;
}

int SimCamera::SetConfiguration(uint8_t value) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (impl_->options.faults.setConfigurationFails) {
    impl_->notes.push_back("fault: SetConfiguration fails");
    return -1;
  }
  // 1 is the value of the single configuration that Describe lists.
  if (impl_->options.faults.noConfiguration || value != 1) {
    impl_->refusals.push_back("SetConfiguration(" + std::to_string(value) +
                              "): no such configuration");
    return -1;
  }
  return 0;
}

namespace {

// Pulls the camera out the way a user would: through the bus when it sits on
// one, so that the bus and its rosters see it go.
void PullOut(SimCamera* camera, usb::SimPort* port) {
  if (port != nullptr) {
    port->Unplug();
  } else {
    camera->Unplugged();
  }
}

}  // namespace

int64_t SimCamera::Control(const usb::ControlSetup& setup, uint8_t* data) {
  std::unique_lock<std::mutex> lock(impl_->mutex);
  Impl& m = *impl_;
  Transfer transfer;
  transfer.kind = Transfer::kControl;
  transfer.setup = setup;
  transfer.length = setup.length;
  // Copied before the outcome is known, so that the log also shows the data of writes that were
  // refused or failed.
  if (!setup.IsIn() && data != nullptr) transfer.out.assign(data, data + setup.length);
  int result = -1;
  int64_t moved = -1;  // set when the transfer ends short
  bool unplug = false;
  // After a pull-out, transfers fail without being counted, but they are still logged.
  if (!m.pulled) {
    ++m.controls;
    ++m.all;
    // The transfer during which the camera goes is not carried out, unlike the one named by
    // unplugAfterTransfers below, which finishes first.
    if (m.options.faults.unplugAtTransfer == m.all) {
      m.notes.push_back("fault: unplugged as control transfer " + std::to_string(m.controls) +
                        " began");
      unplug = true;
    } else if (setup.length > 0 && data == nullptr) {
      result = m.Refuse("control: no buffer for its data");
    } else if (m.options.faults.failControlAt == m.controls) {
      m.notes.push_back("fault: control transfer " + std::to_string(m.controls) + " stalled");
    } else {
      result = m.HandleControl(setup, data);
      if (result == 0 && setup.IsIn() && m.options.faults.shortControlAt == m.controls) {
        m.notes.push_back("fault: control transfer " + std::to_string(m.controls) +
                          " delivered half its bytes");
        // The handler has filled the buffer and moved the phase on; only the count given to the
        // host is halved, 0x58 bytes becoming 44.
        moved = setup.length / 2;
      }
    }
    unplug = unplug || m.options.faults.unplugAfterTransfers == m.all;
  }
  if (moved >= 0 && moved < setup.length) result = -1;
  transfer.result = result;
  if (m.options.keepTransfers) m.transfers.push_back(std::move(transfer));
  // Copied under the lock, since Unplugged may clear it once the lock is gone.
  usb::SimPort* port = m.port;
  lock.unlock();
  if (unplug) PullOut(this, port);
  // A short transfer returns its byte count although it is logged with result -1.
  if (result != 0 && moved >= 0) return moved;
  return result == 0 ? int64_t{setup.length} : -1;
}

// Returns the number of bytes delivered, or -1. The log's result is stricter: 0 is for a read that
// got its full length.
int64_t SimCamera::Bulk(uint8_t endpoint, uint8_t* data, uint32_t length) {
  std::unique_lock<std::mutex> lock(impl_->mutex);
  Impl& m = *impl_;
  Transfer transfer;
  transfer.kind = Transfer::kBulk;
  transfer.endpoint = endpoint;
  transfer.length = length;
  if (!(endpoint & 0x80) && data != nullptr) transfer.out.assign(data, data + length);
  int result = -1;
  int64_t moved = -1;
  bool unplug = false;
  const Faults& faults = m.options.faults;
  // A read the host queued was asked for when it was queued; any other now
  // (only a paced camera looks at the time).
  FrameBus::Clock::time_point requested{};
  // Taken off before the checks below, so a read that fails uses up its request and the next read
  // does not inherit the time.
  if (endpoint == kBulkIn && !m.requests.empty()) {
    requested = m.requests.front();
    m.requests.pop_front();
  } else if (m.options.paced) {
    requested = m.hostClock.Request(FrameBus::Clock::now());
  }
  if (!m.pulled) {
    ++m.bulks;
    ++m.all;
    // The fault halves what is sent, not what was asked: the tests against Queued() below still
    // use length.
    const uint32_t sent = faults.shortBulkAt == m.bulks ? length / 2 : length;
    unplug = faults.unplugAfterTransfers == m.all;
    if (faults.unplugAtTransfer == m.all) {
      m.notes.push_back("fault: unplugged as bulk transfer " + std::to_string(m.bulks) + " began");
      unplug = true;
    } else if (endpoint != kBulkIn) {
      m.Refuse(
          Formatted("bulk transfer of %u bytes on endpoint 0x%02X: the camera only sends on 0x81",
                    length, endpoint));
    } else if (faults.failBulkAt == m.bulks) {
      m.notes.push_back("fault: bulk transfer " + std::to_string(m.bulks) + " failed");
    } else if (length == 0 || data == nullptr) {
      m.Refuse("bulk read of 0 bytes");
    } else if (m.Queued() == 0) {
      m.Refuse("bulk read of " + std::to_string(length) + " bytes with nothing queued");
    } else if (length > m.Queued()) {
      // What is queued goes out, and the read ends short.
      m.Refuse("short read: " + std::to_string(length) + " bytes asked, " +
               std::to_string(m.Queued()) + " queued");
      // Kept in a variable because Take lowers Queued().
      auto queued = static_cast<uint32_t>(m.Queued());
      if (m.Take(data, queued)) {
        moved = queued;
        m.bytesOut += queued;
      }
      m.Discard("the short read");
    } else if (faults.unplugAfterBytes != 0 && m.bytesOut + length > faults.unplugAfterBytes) {
      m.notes.push_back("fault: unplugged in the middle of a bulk read");
      unplug = true;
    } else if (!m.Take(data, sent)) {
      m.Discard("a failed read");
    } else {
      // A short transfer ends after half the bytes; the rest stays queued, as
      // on the wire, where the camera would send it with the next read.
      if (sent < length) {
        m.notes.push_back("fault: bulk transfer " + std::to_string(m.bulks) +
                          " delivered half its bytes");
      }
      m.bytesOut += sent;
      // With nothing left unread this adds no note; it frees the sent bytes from the queue and
      // closes the finished file.
      if (m.Queued() == 0) m.Discard("");
      unplug = unplug || m.bytesOut == faults.unplugAfterBytes;
      result = sent == length ? 0 : -1;
      moved = sent;
    }
  }
  if (moved > 0 && m.options.paced) {
    // Sent at full speed; an unplug ends the wait, and the transfer, at once.
    const bool frames = m.options.bus != BusModel::kWire;
    // The flag frames picks the timeline: the frame bus counts from the time of the request, the
    // byte timeline from now.
    auto deadline = frames ? m.frames.Complete(requested, length)
                           : m.pacer.Deadline(WirePacer::Clock::now(), length);
    // The wait releases the mutex, so Unplugged and BulkQueued can run meanwhile. The predicate
    // keeps a spurious wake-up from ending it early.
    m.woken.wait_until(lock, deadline, [&m] { return m.pulled; });
    if (frames) {
      // Passes on both the due time and the real one; the difference is the lateness that
      // HostClock takes out of the next request.
      m.hostClock.Woke(deadline, FrameBus::Clock::now());
    } else {
      m.pacer.Woke(WirePacer::Clock::now());
    }
    // The bytes were already copied and counted, yet the host sees a failed transfer, as the
    // camera left before its completion.
    if (m.pulled) result = -1, moved = -1;
  }
  transfer.result = result;
  if (m.options.keepTransfers) m.transfers.push_back(std::move(transfer));
  usb::SimPort* port = m.port;
  // If the camera was pulled during the wait, it must not be pulled a second time below; it may
  // have been plugged in elsewhere by then.
  bool pulled = m.pulled;
  lock.unlock();
  if (unplug && !pulled) PullOut(this, port);
  return moved;
}

void SimCamera::BulkQueued(uint8_t endpoint, uint32_t /*length*/) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (endpoint != kBulkIn) return;
  // An unpaced camera stores an empty time, so that the queue still counts its reads for
  // QueuedReads and MostQueuedReads.
  impl_->requests.push_back(impl_->options.paced ? impl_->hostClock.Request(FrameBus::Clock::now())
                                                 : FrameBus::Clock::time_point{});
  impl_->mostQueued = std::max(impl_->mostQueued, impl_->requests.size());
}

void SimCamera::BulkCancelled(uint8_t /*endpoint*/) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // Drops the waiting requests whatever the endpoint. A read already inside Bulk has taken its own
  // off and goes on.
  impl_->requests.clear();
}

void SimCamera::Plugged(usb::SimPort* port) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->port = port;
  impl_->inserted = true;
  impl_->pulled = false;
  impl_->pacer.Reset();
  // Built anew rather than reset, so that it takes its model from the options as well as a new
  // origin.
  impl_->frames = FrameBus(impl_->options.bus, FrameBus::Clock::now());
  impl_->hostClock.Reset();
  impl_->requests.clear();
  impl_->phase = Impl::Phase::kFresh;
  // Leftover bytes go, with a note. The card, the fault counters, the log and the refusals outlast
  // a new plugging in.
  impl_->Discard("plugging in");
}

void SimCamera::Unplugged() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // Makes a second call harmless: no double note, and the port is left alone.
  if (impl_->pulled) return;
  // Set before the notify below, because the waiting read tests this flag when it wakes.
  impl_->pulled = true;
  impl_->port = nullptr;
  impl_->requests.clear();  // reads still queued never reach a camera that is out
  impl_->notes.push_back("unplugged");
  impl_->Discard("unplugging");
  impl_->woken.notify_all();
}

void SimCamera::SetFaults(const Faults& faults) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  Impl& m = *impl_;
  m.options.faults = faults;
  // Counting starts over, so the numbers in faults refer to transfers, replies and bytes from this
  // call on.
  m.controls = m.bulks = m.all = m.replies = 0;
  m.bytesOut = 0;
  // Reads already waiting count towards the new maximum, which therefore does not start below the
  // present depth.
  m.mostQueued = m.requests.size();
}

void SimCamera::SetStatus(uint8_t status) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // The block and the phase follow at the next status query, but the tests for 'A' see the new
  // value at once. A change in mid-handshake thus alters which step is accepted next.
  impl_->options.status = status;
}

void SimCamera::SetListing(std::optional<std::vector<uint8_t>> listing) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // nullopt brings the card's own listing back.
  impl_->listing = std::move(listing);
}

std::vector<uint8_t> SimCamera::Listing() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // Follows the same choice as Answer for "D:", so this is what a getdir of the root would send;
  // empty if the card gives no listing.
  if (impl_->listing) return *impl_->listing;
  return impl_->card.Listing("D:").value_or(std::vector<uint8_t>{});
}

std::vector<std::string> SimCamera::Refusals() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // Returns a copy, as the getters below do, so the caller can look through it while transfers go
  // on.
  return impl_->refusals;
}

std::vector<std::string> SimCamera::Notes() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->notes;
}

std::vector<Transfer> SimCamera::Transfers() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->transfers;
}

void SimCamera::ClearTransfers() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->transfers.clear();
}

size_t SimCamera::QueuedReads() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->requests.size();
}

size_t SimCamera::MostQueuedReads() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->mostQueued;
}

size_t SimCamera::Pending() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // Includes the part of an open file that has not been sent yet.
  return impl_->Queued();
}

std::vector<CardFile> SimCamera::Card() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->card.Files();
}

bool SimCamera::Plugged() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // inserted stays true after a pull-out, so pulled has to be asked too.
  return impl_->inserted && !impl_->pulled;
}

}  // namespace zirn::sim
