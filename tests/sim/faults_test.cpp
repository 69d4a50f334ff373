// Faults on demand, unplugging at any moment, paced transfers, and reading the
// camera's records from another thread while transfers run.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/usb/sim_bus.h"
#include "platform/usb/usb_backend.h"
#include "platform/usb/usb_roster.h"
#include "tests/sim/wire.h"

namespace zirn::sim::test {
namespace {

// Stands in for the bus: pulling out goes back to the camera, as on the bus.
class FakePort : public usb::SimPort {
 public:
  // Keeps a plain pointer, so the camera must outlive the port.
  explicit FakePort(SimCamera* camera) : camera_(camera) {}
  void Unplug() override {
    // Counted before the camera is told, so a Plugged() call made from within Unplugged() already
    // answers false.
    ++unplugs;
    camera_->Unplugged();
  }
  bool Plugged() const override { return unplugs == 0; }
  // Also serves as the plug state: setting it back to 0 means plugged in again.
  std::atomic<int> unplugs{0};

 private:
  SimCamera* camera_;
};

TEST(FaultsTest, FailingTheNthControlOrBulkTransfer) {
  SimCamera camera;
  Faults f;
  // Transfers are numbered from 1, and the count starts anew with each SetFaults.
  f.failControlAt = 2;  // the 0x58-byte read
  camera.SetFaults(f);
  EXPECT_FALSE(SignOn(camera));
  auto t = camera.Transfers();
  // Sign-on stops at the failed transfer, so nothing is recorded after it.
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].result, 0);
  EXPECT_EQ(t[1].result, -1);
  EXPECT_TRUE(camera.Refusals().empty()) << "a fault is not the host's slip";

  // Clears the control fault, which would otherwise fail the second sign-on too.
  f = {};
  f.failBulkAt = 2;  // the reply of the first command; the step-4 answer is bulk 1
  camera.SetFaults(f);
  ASSERT_TRUE(SignOn(camera));
  Answer a = Exchange(camera, GetDir("D:"));
  EXPECT_EQ(a.sent, 0);
  EXPECT_EQ(a.replyRc, -1);
  // A failed bulk transfer takes nothing from the queue: the 0x40-byte reply and the whole listing
  // are still there.
  EXPECT_EQ(camera.Pending(), 0x40 + camera.Listing().size()) << "the data stay queued";
}

TEST(FaultsTest, ShortReplyAndWrongLength) {
  SimCamera camera;
  ASSERT_TRUE(SignOn(camera));
  Faults f;
  f.shortReplyAt = 2;
  f.wrongLengthAt = 3;
  // The false length goes into the reply's length field, at byte 6. The exchange believes it and
  // reads 5 bytes, which leaves the rest of the listing pending.
  f.wrongLength = 5;
  camera.SetFaults(f);
  size_t listing = camera.Listing().size();
  EXPECT_TRUE(Exchange(camera, GetDir("D:")).dataOk) << "reply 1 is whole";
  Answer cut = Exchange(camera, GetDir("D:"));
  EXPECT_EQ(cut.replyRc, -1) << "reply 2 comes short";
  Answer wrong = Exchange(camera, GetDir("D:"));
  ASSERT_EQ(wrong.replyRc, 0);
  EXPECT_EQ(Get32(wrong.reply, 6), 5u);
  EXPECT_EQ(camera.Pending(), listing - 5) << "the real listing was sent";
}

// A short transfer moves half the bytes asked and says so; the bus fails it.
TEST(FaultsTest, ShortControlAndBulkTransfersMoveHalf) {
  SimCamera camera;
  Faults f;
  f.shortControlAt = 2;
  f.shortBulkAt = 2;
  camera.SetFaults(f);
  uint8_t status = 0;
  // Control and Bulk are called directly here because they return the bytes moved, while Ctrl and
  // Read report only 0 or -1.
  EXPECT_EQ(camera.Control(Ctl(0xC0, 0x0C, 0x55, 0, 1), &status), 1) << "control 1 is whole";
  Bytes block(0x58);
  // Half of 0x58 (88) is 0x2C (44).
  EXPECT_EQ(camera.Control(Ctl(0xC0, 0x04, 0x01, 0, 0x58), block.data()), 0x2C);
  // Sign-on needs its second control transfer whole, so the faults are lifted for it. Setting them
  // again restarts the counts: the reply is then bulk 1 and the chunk bulk 2.
  camera.SetFaults({});
  ASSERT_TRUE(SignOn(camera));
  camera.SetFaults(f);
  ASSERT_EQ(Send(camera, GetDir("D:")), 0);
  Bytes reply(0x40);
  EXPECT_EQ(camera.Bulk(0x81, reply.data(), 0x40), 0x40) << "bulk 1 is whole";
  Bytes chunk(0x10);
  EXPECT_EQ(camera.Bulk(0x81, chunk.data(), 0x10), 0x08);
  EXPECT_EQ(camera.Transfers().back().result, -1);
  // Unlike a failed transfer, a short one does consume what it moved: 8 of the 16 bytes asked.
  EXPECT_EQ(camera.Pending(), camera.Listing().size() - 8) << "the rest stays queued";
}

TEST(FaultsTest, DeviceLevelFaults) {
  CameraOptions o;
  // Faults given in the options hold from construction, before any call to SetFaults could be
  // made.
  o.faults.initCheckFails = true;
  o.faults.setConfigurationFails = true;
  SimCamera failing(o);
  EXPECT_EQ(failing.InitCheck(), -1);
  EXPECT_EQ(failing.SetConfiguration(1), -1);
  ASSERT_EQ(failing.Describe().configurations.size(), 1u);

  o.faults = {};
  o.faults.noConfiguration = true;
  SimCamera bare(o);
  EXPECT_EQ(bare.InitCheck(), 0);
  EXPECT_TRUE(bare.Describe().configurations.empty());
  // With no configuration to choose, even value 1 is refused.
  EXPECT_EQ(bare.SetConfiguration(1), -1);

  SimCamera fine;
  EXPECT_EQ(fine.InitCheck(), 0);
  EXPECT_EQ(fine.SetConfiguration(1), 0);
  EXPECT_EQ(fine.SetConfiguration(2), -1);
  usb::DeviceInfo info = fine.Describe();
  EXPECT_EQ(info.vendor, 0x04A9);
  EXPECT_EQ(info.product, 0x3055);
  ASSERT_EQ(info.configurations.size(), 1u);
  EXPECT_EQ(info.configurations[0].value, 1);
  ASSERT_FALSE(info.configurations[0].interfaces.empty());
  const auto& interface = info.configurations[0].interfaces[0];
  EXPECT_EQ(interface.number, 0);
  ASSERT_EQ(interface.endpoints.size(), 3u);
  // ListingRoster below takes EndpointAt(0) for its bulk reads, so this order matters. Bit 7 of an
  // address marks the IN direction.
  EXPECT_EQ(interface.endpoints[0].address, 0x81) << "bulk IN first: the host takes endpoint 0";
  EXPECT_EQ(interface.endpoints[0].attributes, usb::kTransferBulk);
  EXPECT_EQ(interface.endpoints[1].address, 0x02);
  EXPECT_EQ(interface.endpoints[2].address, 0x83);
  EXPECT_EQ(interface.endpoints[2].attributes, usb::kTransferInterrupt);
}

TEST(FaultsTest, UnplugAfterTheNthTransferThroughThePort) {
  SimCamera camera;
  FakePort port(&camera);
  // Gives the camera the port through which it pulls itself out when the fault strikes.
  camera.Plugged(&port);
  EXPECT_TRUE(camera.Plugged());
  Faults f;
  f.unplugAfterTransfers = 3;
  camera.SetFaults(f);
  uint8_t status = 0;
  Bytes block(0x58);
  EXPECT_EQ(Ctrl(camera, Ctl(0xC0, 0x0C, 0x55, 0, 1), &status), 0);
  EXPECT_EQ(Ctrl(camera, Ctl(0xC0, 0x04, 0x01, 0, 0x58), block.data()), 0);
  // Builds the sign-on answer from the block just read: the first byte becomes 0x10 and the last
  // 16 bytes move down from 0x48 to 0x40, which makes 0x50 bytes to send. The ranges overlap, but
  // a forward copy is right because the target begins first.
  block[0] = 0x10;
  std::copy(block.begin() + 0x48, block.end(), block.begin() + 0x40);
  EXPECT_EQ(Ctrl(camera, Ctl(0x40, 0x04, 0x11, 0, 0x50), block.data()), 0)
      << "the 3rd goes through";
  EXPECT_EQ(port.unplugs, 1);
  EXPECT_FALSE(camera.Plugged());
  int rc = 0;
  Read(camera, 0x40, &rc);
  EXPECT_EQ(rc, -1) << "and nothing after it";
  // Unplugging empties the queue.
  EXPECT_EQ(camera.Pending(), 0u);
  // Plugged in again, it starts over.
  camera.Plugged(&port);
  // Without the reset the port would go on reporting itself unplugged.
  port.unplugs = 0;
  // Lifts the fault, or the third transfer of the new sign-on would pull the camera out again.
  camera.SetFaults({});
  EXPECT_TRUE(SignOn(camera));
}

TEST(FaultsTest, UnplugAfterBytesCutsTheDataWhereAsked) {
  SimCamera camera;
  ASSERT_TRUE(SignOn(camera));
  Faults f;
  // The limit is 164 bytes. The reads add up to 64, 124 and then 184, so the third one crosses it
  // and fails as a whole instead of handing over the 40 bytes still allowed.
  f.unplugAfterBytes = 0x40 + 100;  // the reply and 100 bytes of data
  camera.SetFaults(f);
  ASSERT_EQ(Send(camera, GetFile("D:\\DCIM\\100CANON\\IMG_0001.JPG")), 0);
  int rc = -1;
  Read(camera, 0x40, &rc);
  ASSERT_EQ(rc, 0);
  Read(camera, 60, &rc);
  EXPECT_EQ(rc, 0);
  Read(camera, 60, &rc);
  EXPECT_EQ(rc, -1) << "the read that crosses the limit fails";
  // An unplug goes into the notes, not the refusals, which are for the host's mistakes.
  EXPECT_FALSE(camera.Refusals().size());
  Read(camera, 1, &rc);
  EXPECT_EQ(rc, -1);
  auto notes = camera.Notes();
  ASSERT_FALSE(notes.empty());
  EXPECT_NE(std::find(notes.begin(), notes.end(), "unplugged"), notes.end());

  SimCamera exact;
  ASSERT_TRUE(SignOn(exact));
  // The reply and one 4096-byte read add up to exactly this limit, so only the single byte after
  // them fails.
  f.unplugAfterBytes = 0x40 + 4096;
  exact.SetFaults(f);
  Send(exact, GetFile("D:\\DCIM\\100CANON\\IMG_0001.JPG"));
  Read(exact, 0x40, &rc);
  Read(exact, 4096, &rc);
  EXPECT_EQ(rc, 0) << "the read that reaches the limit exactly goes through";
  Read(exact, 1, &rc);
  EXPECT_EQ(rc, -1);
}

TEST(PacingTest, UnplugEndsAPacedTransferAtOnce) {
  TempFolder folder;
  std::string big = folder.Write("100CANON/MVI_0001.AVI", {});
  // Grows the empty file to 4 MiB without writing data. This has to happen before the camera is
  // built on the folder.
  ASSERT_EQ(truncate(big.c_str(), 4 << 20), 0);  // 3.4 s at full speed
  CameraOptions o;
  o.card = folder.path();
  o.paced = true;
  SimCamera camera(o);
  ASSERT_TRUE(SignOn(camera));
  ASSERT_EQ(Send(camera, GetFile("D:\\DCIM\\100CANON\\MVI_0001.AVI")), 0);
  int rc = -1;
  Read(camera, 0x40, &rc);
  ASSERT_EQ(rc, 0);
  // The reader writes rc, so the test looks at it again only after the join.
  std::thread reader([&] { Read(camera, 4 << 20, &rc); });
  // The bytes leave the queue when the read begins; the read then takes its time.
  while (camera.Pending() != 0) std::this_thread::yield();
  camera.Unplugged();
  reader.join();
  EXPECT_EQ(rc, -1) << "the paced read was cut off by the unplug";
  auto t = camera.Transfers();
  // The record keeps the length asked for, even though the transfer failed.
  EXPECT_EQ(t.back().length, 4u << 20);
  EXPECT_EQ(t.back().result, -1);
}

TEST(ThreadTest, RecordsCanBeReadWhileTransfersRun) {
  SimCamera camera;
  ASSERT_TRUE(SignOn(camera));
  std::atomic<bool> done{false};
  std::thread host([&] {
    for (int i = 0; i < 30; ++i) {
      Exchange(camera, GetFile("D:\\DCIM\\100CANON\\IMG_0009.JPG"), 0x40, 512);
      // No such folder is on the card, so each of the 30 rounds adds exactly one refusal, the
      // number checked at the end.
      Exchange(camera, GetDir("D:\\DCIM\\999CANON"));  // a refusal now and then
    }
    done = true;
  });
  size_t seen = 0;
  // Most results are thrown away: the calls are there to overlap with the host thread's transfers,
  // so that unguarded access to the records can show up.
  while (!done) {
    seen = std::max(seen, camera.Transfers().size());
    camera.Refusals();
    camera.Notes();
    camera.Card();
    camera.Pending();
  }
  host.join();
  EXPECT_EQ(camera.Refusals().size(), 30u);
  // Records are only added, so the final count cannot be below any count seen on the way.
  EXPECT_GE(camera.Transfers().size(), seen);
}

// Through the simulated bus and a roster, as the plug-in meets the camera.
class ListingRoster : public USBRoster {
 public:
  // Stops in this destructor, while the overrides and the listing still exist; by the time the
  // base destructor runs they are gone.
  ~ListingRoster() override { Stop(); }
  // Runs sign-on and one directory listing inside the hook, giving up with B_ERROR at the first
  // transfer that fails. Up to the reply of the listing command such a failure leaves the listing
  // empty.
  status_t DeviceAdded(USBDevice* device) override {
    if (device->VendorID() != 0x04A9 || device->SetConfiguration(device->ConfigurationAt(0)) != 0) {
      return B_ERROR;
    }
    uint8_t status = 0;
    Bytes block(0x58);
    if (device->ControlTransfer(0xC0, 0x0C, 0x55, 0, 1, &status) != 0 ||
        device->ControlTransfer(0xC0, 0x04, 0x01, 0, 0x58, block.data()) != 0) {
      return B_ERROR;
    }
    block[0] = 0x10;
    std::copy(block.begin() + 0x48, block.end(), block.begin() + 0x40);
    // Endpoint 0 of the first interface is the bulk IN pipe that every read below uses.
    const USBEndpoint* in = device->ActiveConfiguration()->InterfaceAt(0)->EndpointAt(0);
    Bytes answer(0x40);
    if (device->ControlTransfer(0x40, 0x04, 0x11, 0, 0x50, block.data()) != 0 ||
        in->BulkTransfer(answer.data(), 0x40) != 0) {
      return B_ERROR;
    }
    Bytes command = GetDir("D:");
    Bytes reply(0x40);
    if (device->ControlTransfer(0x40, 0x04, 0x10, 0, uint16_t(command.size()), command.data()) !=
            0 ||
        in->BulkTransfer(reply.data(), 0x40) != 0) {
      return B_ERROR;
    }
    // The reply gives the data length at byte 6. The buffer takes its full size before the data
    // arrive, so a failure in the loop leaves zeros at its end.
    listing.resize(Get32(reply, 6));
    // Reads at most 0x400 bytes at a time, the last read taking what is left: 2500 bytes come as
    // 1024, 1024 and 452.
    for (size_t at = 0; at < listing.size(); at += 0x400) {
      uint32_t n = uint32_t(std::min<size_t>(0x400, listing.size() - at));
      if (in->BulkTransfer(listing.data() + at, n) != 0) return B_ERROR;
    }
    return B_OK;
  }
  void DeviceRemoved(USBDevice*) override {}
  Bytes listing;
};

TEST(BusTest, RosterOnTheSimulatedBusReadsTheListing) {
  auto bus = usb::SimBus::Create();
  // The backend is global, so each bus test installs a fresh bus again at its end and leaves no
  // camera behind for later tests.
  usb::SetBackend(bus);
  auto camera = std::make_shared<SimCamera>();
  int id = bus->Plug(camera);
  EXPECT_TRUE(camera->Plugged());
  {
    ListingRoster roster;
    roster.Start();
    // Compared without waiting, so the test relies on Start() having finished DeviceAdded for a
    // camera already plugged in.
    EXPECT_EQ(roster.listing, camera->Listing());
    EXPECT_TRUE(camera->Refusals().empty()) << camera->Refusals().front();
    roster.Stop();
  }
  bus->Unplug(id);
  EXPECT_FALSE(camera->Plugged());
  usb::SetBackend(usb::SimBus::Create());
}

}  // namespace
}  // namespace zirn::sim::test

namespace zirn::sim::test {
namespace {

// A camera that pulls itself out in the middle of the roster's handshake: the
// bus sees it leave, and the transfers after it fail.
TEST(BusTest, CameraPullsItselfOutOfTheBusMidHandshake) {
  auto bus = usb::SimBus::Create();
  usb::SetBackend(bus);
  CameraOptions o;
  // The status request and the 0x58-byte read succeed; the sign-on answer is the third transfer
  // and fails. DeviceAdded then returns before it sizes the listing, which stays empty.
  o.faults.unplugAfterTransfers = 2;
  auto camera = std::make_shared<SimCamera>(o);
  int id = bus->Plug(camera);
  {
    ListingRoster roster;
    roster.Start();
    EXPECT_TRUE(roster.listing.empty());
    roster.Stop();
  }
  // The test never calls Unplug itself, so this shows that the camera's own departure reached the
  // bus.
  EXPECT_FALSE(bus->IsPlugged(id));
  EXPECT_FALSE(camera->Plugged());
  auto t = camera->Transfers();
  // At least two, because the transfer that failed after the unplug may be recorded as well.
  ASSERT_GE(t.size(), 2u);
  EXPECT_EQ(t[0].result, 0);
  EXPECT_EQ(t[1].result, 0);
  usb::SetBackend(usb::SimBus::Create());
}

}  // namespace
}  // namespace zirn::sim::test
