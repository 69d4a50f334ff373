// The roster's threads, locks and ownership, driven through the simulated bus.
#include "platform/usb/usb_roster.h"

#include <gtest/gtest.h>

#include "tests/platform/usb/fake_device.h"

namespace zirn::usb::test {
namespace {

using RosterTest = SimBusTest;

std::shared_ptr<FakeDevice> makeDevice(uint16_t vendor,
                                       std::shared_ptr<std::atomic<bool>>* destroyed = nullptr) {
  auto device = std::make_shared<FakeDevice>(vendor);
  if (destroyed != nullptr) {
    *destroyed = std::make_shared<std::atomic<bool>>(false);
    device->destroyed = *destroyed;
  }
  return device;
}

TEST_F(RosterTest, PresentDevicesAreReportedOnTheStartingThreadAndRemovedOnTheStoppingOne) {
  bus->Plug(makeDevice(0x1111));
  bus->Plug(makeDevice(0x2222));
  RecordingRoster roster;
  roster.Start();

  std::vector<Call> calls = roster.calls();
  ASSERT_EQ(calls.size(), 2u);  // before Start returned
  EXPECT_EQ(calls[0].vendor, 0x1111);
  EXPECT_EQ(calls[1].vendor, 0x2222);
  for (const Call& call : calls) {
    EXPECT_TRUE(call.added);
    EXPECT_EQ(call.thread, std::this_thread::get_id());
  }

  std::thread::id stopper;
  std::thread([&] {
    stopper = std::this_thread::get_id();
    roster.Stop();
    EXPECT_EQ(roster.calls().size(), 4u);  // before Stop returned
  }).join();
  calls = roster.calls();
  ASSERT_EQ(calls.size(), 4u);
  for (size_t i = 2; i < 4; ++i) {
    EXPECT_FALSE(calls[i].added);
    EXPECT_EQ(calls[i].thread, stopper);
  }
  EXPECT_FALSE(roster.overlapped);
}

TEST_F(RosterTest, LaterDevicesComeAndGoOnTheLooperThread) {
  RecordingRoster roster;
  roster.Start();
  EXPECT_TRUE(roster.calls().empty());

  int id = bus->Plug(makeDevice(0x3333));
  ASSERT_TRUE(roster.waitForCalls(1));
  bus->Unplug(id);
  ASSERT_TRUE(roster.waitForCalls(2));

  std::vector<Call> calls = roster.calls();
  EXPECT_TRUE(calls[0].added);
  EXPECT_FALSE(calls[1].added);
  EXPECT_EQ(calls[0].vendor, 0x3333);
  EXPECT_EQ(calls[0].device, calls[1].device);
  EXPECT_NE(calls[0].thread, std::this_thread::get_id());
  EXPECT_EQ(calls[0].thread, calls[1].thread);

  roster.Stop();
  EXPECT_EQ(roster.calls().size(), 2u);  // nothing left to remove
}

TEST_F(RosterTest, ADeviceThatArrivesDuringASlowCallbackWaitsForIt) {
  // The first device is reported on the starting thread; while its callback
  // runs, a second one is plugged in from elsewhere.
  bus->Plug(makeDevice(0x1111));
  RecordingRoster roster;
  bool secondReportedTooEarly = true;
  roster.onAdded = [&](USBDevice* device) {
    if (device->VendorID() == 0x1111) {
      std::thread([&] { bus->Plug(makeDevice(0x2222)); }).join();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a chance to go wrong
      secondReportedTooEarly = roster.count(true) != 0;
    }
    return B_OK;
  };
  roster.Start();
  ASSERT_TRUE(roster.waitForCalls(2));
  EXPECT_FALSE(secondReportedTooEarly);
  EXPECT_FALSE(roster.overlapped);
  std::vector<Call> calls = roster.calls();
  EXPECT_EQ(calls[0].vendor, 0x1111);
  EXPECT_EQ(calls[1].vendor, 0x2222);
  EXPECT_NE(calls[1].thread, std::this_thread::get_id());
}

TEST_F(RosterTest, StopWaitsForARunningCallback) {
  RecordingRoster roster;
  Gate entered, release;
  roster.onAdded = [&](USBDevice* device) {
    if (device->VendorID() == 0x2222) {
      entered.open();
      EXPECT_TRUE(release.wait());
    }
    return B_OK;
  };
  roster.Start();
  bus->Plug(makeDevice(0x1111));
  ASSERT_TRUE(roster.waitForCalls(1));
  bus->Plug(makeDevice(0x2222));
  ASSERT_TRUE(entered.wait());

  std::atomic<bool> stopped{false};
  std::thread::id stopper;
  std::thread stopping([&] {
    stopper = std::this_thread::get_id();
    roster.Stop();
    stopped = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a chance to go wrong
  EXPECT_FALSE(stopped);
  EXPECT_EQ(roster.calls().size(), 1u);  // no removal while the callback runs
  release.open();
  stopping.join();

  std::vector<Call> calls = roster.calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_TRUE(calls[1].added);
  EXPECT_EQ(calls[1].vendor, 0x2222);
  for (size_t i = 2; i < 4; ++i) {
    EXPECT_FALSE(calls[i].added);
    EXPECT_EQ(calls[i].thread, stopper);
  }
  EXPECT_FALSE(roster.overlapped);
}

TEST_F(RosterTest, ARefusedDeviceIsDeletedAndNeverReportedAgain) {
  // One refused device present at the start, one plugged in later.
  std::shared_ptr<std::atomic<bool>> goneEarly, goneLate, goneKept;
  int early = bus->Plug(makeDevice(0xBAD0, &goneEarly));
  RecordingRoster roster;
  roster.onAdded = [](USBDevice* device) {
    return (device->VendorID() & 0xFFF0) == 0xBAD0 ? B_ERROR : B_OK;
  };
  roster.Start();
  int late = bus->Plug(makeDevice(0xBAD1, &goneLate));
  ASSERT_TRUE(roster.waitForCalls(2));

  bus->Unplug(early);
  bus->Unplug(late);
  // The bus no longer holds them; nothing else may either.
  bus->Plug(makeDevice(0x1111, &goneKept));
  ASSERT_TRUE(roster.waitForCalls(3));
  EXPECT_TRUE(*goneEarly);
  EXPECT_TRUE(*goneLate);
  roster.Stop();

  EXPECT_EQ(roster.count(true), 3u);
  EXPECT_EQ(roster.count(false), 1u);  // only the kept one, at Stop
  EXPECT_EQ(roster.calls().back().vendor, 0x1111);
  EXPECT_FALSE(*goneKept);  // still plugged in
}

TEST_F(RosterTest, AKeptDeviceLivesUntilItsRemovalHasBeenReported) {
  std::shared_ptr<std::atomic<bool>> gone;
  RecordingRoster roster;
  bool intactInRemoval = false;
  roster.onRemoved = [&](USBDevice* device) {
    intactInRemoval = !*gone && device->VendorID() == 0x1111 &&
                      device->ConfigurationAt(0) != nullptr &&
                      device->ConfigurationAt(0)->InterfaceAt(0)->CountEndpoints() == 3;
  };
  bool deletedBeforeNext = false;
  roster.onAdded = [&](USBDevice* device) {
    if (device->VendorID() == 0x2222) deletedBeforeNext = *gone;
    return B_OK;
  };
  roster.Start();
  int id = bus->Plug(makeDevice(0x1111, &gone));
  ASSERT_TRUE(roster.waitForCalls(1));
  bus->Unplug(id);
  bus->Plug(makeDevice(0x2222));
  ASSERT_TRUE(roster.waitForCalls(3));
  EXPECT_TRUE(intactInRemoval);
  EXPECT_TRUE(deletedBeforeNext);
}

TEST_F(RosterTest, TransfersOnAPulledDeviceFailWithoutReachingIt) {
  auto fake = makeDevice(0x1111);
  bus->Plug(fake);
  RecordingRoster roster;
  std::vector<int> results;
  roster.onRemoved = [&](USBDevice* device) {
    uint8_t buffer[8] = {};
    results.push_back(device->ControlTransfer(0xC0, 0x0C, 0x55, 0, 1, buffer));
    results.push_back(device->ControlTransfer(0x40, 0x04, 0x10, 0, 8, buffer));
    const USBEndpoint* in = device->ConfigurationAt(0)->InterfaceAt(0)->EndpointAt(0);
    results.push_back(in->BulkTransfer(buffer, sizeof buffer));
    results.push_back(device->SetConfiguration(device->ConfigurationAt(0)));
    results.push_back(device->InitCheck());
  };
  roster.Start();
  bus->Unplug(1);
  ASSERT_TRUE(roster.waitForCalls(2));
  EXPECT_EQ(results, std::vector<int>(5, -1));
  EXPECT_EQ(fake->transfers, 0);
  EXPECT_TRUE(fake->configured.empty());
}

// The camera side of a transfer that runs on a host thread while the device is
// pulled out. The removal callback waits for the transfer, as a driver's lock
// would, so the device object outlives it.
struct InFlight {
  std::mutex use;
  USBDevice* device = nullptr;
  Gate kept;
};

TEST_F(RosterTest, UnplugInterruptsAPacedTransfer) {
  auto fake = makeDevice(0x1111);
  Gate started;
  fake->onBulk = [&](uint8_t, uint32_t) {
    started.open();
    fake->unplugged.wait();  // the bus tells the device to stop
    return 0;
  };
  bus->Plug(fake);
  RecordingRoster roster;
  InFlight flight;
  roster.onAdded = [&](USBDevice* device) {
    flight.device = device;
    flight.kept.open();
    return B_OK;
  };
  roster.onRemoved = [&](USBDevice*) { std::lock_guard lock(flight.use); };
  roster.Start();

  int result = 0;
  std::thread host([&] {
    std::lock_guard lock(flight.use);
    uint8_t buffer[64];
    result = flight.device->ConfigurationAt(0)->InterfaceAt(0)->EndpointAt(0)->BulkTransfer(
        buffer, sizeof buffer);
  });
  ASSERT_TRUE(started.wait());
  bus->Unplug(1);
  host.join();
  EXPECT_EQ(result, -1);
  ASSERT_TRUE(roster.waitForCalls(2));
}

TEST_F(RosterTest, UnplugDoesNotWaitForATransferThatIgnoresIt) {
  // The device finishes its transfer only after Unplug returned; the transfer
  // still fails, since the device went while it ran.
  auto fake = makeDevice(0x1111);
  Gate started, finish;
  fake->onBulk = [&](uint8_t, uint32_t) {
    started.open();
    EXPECT_TRUE(finish.wait());
    return 0;
  };
  int id = bus->Plug(fake);
  std::vector<std::shared_ptr<BackendDevice>> present = bus->Start(nullptr);
  ASSERT_EQ(present.size(), 1u);
  USBDevice device(present[0], nullptr);

  int result = 0;
  std::thread host([&] {
    uint8_t buffer[16];
    result = device.ConfigurationAt(0)->InterfaceAt(0)->EndpointAt(1)->BulkTransfer(buffer,
                                                                                    sizeof buffer);
  });
  ASSERT_TRUE(started.wait());
  Gate unplugReturned;
  std::thread puller([&] {
    bus->Unplug(id);
    unplugReturned.open();
  });
  EXPECT_TRUE(unplugReturned.wait());
  finish.open();
  host.join();
  puller.join();
  EXPECT_EQ(result, -1);
  EXPECT_FALSE(bus->IsPlugged(id));
}

TEST_F(RosterTest, ADeviceMayPullItselfOutInsideACallbackTransfer) {
  // Once on the starting thread, once on the looper thread.
  for (bool present : {true, false}) {
    SCOPED_TRACE(present ? "present at the start" : "plugged in later");
    auto fake = makeDevice(0x1111);
    fake->onControl = [&](const ControlSetup&) {
      fake->port->Unplug();
      return 0;
    };
    if (present) bus->Plug(fake);
    RecordingRoster roster;
    int result = 0;
    roster.onAdded = [&](USBDevice* device) {
      uint8_t status = 0;
      result = device->ControlTransfer(0xC0, 0x0C, 0x55, 0, 1, &status);
      return B_OK;
    };
    roster.Start();
    if (!present) bus->Plug(fake);
    ASSERT_TRUE(roster.waitForCalls(2));
    EXPECT_EQ(result, -1);
    std::vector<Call> calls = roster.calls();
    EXPECT_FALSE(calls[1].added);
    EXPECT_NE(calls[1].thread, std::this_thread::get_id());
    EXPECT_EQ(fake->unplugs, 1);
  }
}

// A subclass that leaves stopping to the base: its callbacks are gone by the
// time ~USBRoster runs.
class BareRoster : public USBRoster {
 public:
  explicit BareRoster(std::atomic<int>* calls) : calls_(calls) {}
  status_t DeviceAdded(USBDevice*) override {
    calls_->fetch_add(1);
    return B_OK;
  }
  void DeviceRemoved(USBDevice*) override { calls_->fetch_add(1); }

 private:
  std::atomic<int>* calls_;
};

TEST_F(RosterTest, DestroyingARunningRosterIsSafe) {
  std::shared_ptr<std::atomic<bool>> gone;
  int id = bus->Plug(makeDevice(0x1111, &gone));
  std::atomic<int> calls{0};
  auto roster = std::make_unique<BareRoster>(&calls);
  roster->Start();
  ASSERT_EQ(calls, 1);
  roster.reset();  // must neither call the pure callbacks nor leave its thread running
  EXPECT_EQ(calls, 1);

  // The roster no longer listens and holds nothing.
  bus->Plug(makeDevice(0x2222));
  bus->Unplug(id);
  EXPECT_TRUE(*gone);
  EXPECT_EQ(calls, 1);
}

TEST_F(RosterTest, StartAndStopCanBeRepeated) {
  bus->Plug(makeDevice(0x1111));
  RecordingRoster roster;
  roster.Stop();  // not running: nothing
  EXPECT_TRUE(roster.calls().empty());
  roster.Start();
  roster.Start();  // already running: nothing
  EXPECT_EQ(roster.calls().size(), 1u);
  roster.Stop();
  roster.Stop();
  EXPECT_EQ(roster.calls().size(), 2u);

  roster.Start();
  EXPECT_EQ(roster.calls().size(), 3u);
  bus->Plug(makeDevice(0x2222));
  ASSERT_TRUE(roster.waitForCalls(4));
  roster.Stop();
  std::vector<Call> calls = roster.calls();
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_TRUE(calls[2].added);
  EXPECT_TRUE(calls[3].added);
  EXPECT_FALSE(calls[4].added);
  EXPECT_FALSE(calls[5].added);
}

TEST_F(RosterTest, ACallbackMayStopItsRoster) {
  bus->Plug(makeDevice(0x1111));
  RecordingRoster roster;
  roster.onAdded = [&](USBDevice* device) {
    if (device->VendorID() == 0x2222) roster.Stop();
    return B_OK;
  };
  roster.Start();
  bus->Plug(makeDevice(0x2222));
  // The held device is removed inside Stop (so it is recorded before the add
  // that called Stop), the one being added right after that add.
  ASSERT_TRUE(roster.waitForCalls(4));
  std::vector<Call> calls = roster.calls();
  EXPECT_EQ(calls[1].vendor, 0x1111);
  EXPECT_FALSE(calls[1].added);
  EXPECT_EQ(calls[2].vendor, 0x2222);
  EXPECT_TRUE(calls[2].added);
  EXPECT_EQ(calls[3].vendor, 0x2222);
  EXPECT_FALSE(calls[3].added);
  EXPECT_NE(calls[1].thread, std::this_thread::get_id());  // all on the looper thread
  EXPECT_EQ(calls[2].thread, calls[1].thread);
  EXPECT_EQ(calls[3].thread, calls[1].thread);

  // Stopped: nothing more arrives, and it starts again.
  roster.onAdded = nullptr;
  bus->Plug(makeDevice(0x3333));
  roster.Start();
  EXPECT_EQ(roster.calls().size(), 7u);  // the three plugged devices
  roster.Stop();
  EXPECT_EQ(roster.calls().size(), 10u);
}

}  // namespace
}  // namespace zirn::usb::test

namespace zirn::usb::test {
namespace {

TEST_F(RosterTest, ACallbackMayStopItsRosterWhileAnotherThreadStopsIt) {
  // The other thread's Stop waits for the callback; the callback's own Stop
  // must not wait for the other one in turn.
  RecordingRoster roster;
  Gate entered, release;
  bool stopReturned = false;
  roster.onAdded = [&](USBDevice*) {
    entered.open();
    EXPECT_TRUE(release.wait());
    roster.Stop();
    stopReturned = true;
    return B_OK;
  };
  // The device is present, so its callback runs inside Start.
  bus->Plug(makeDevice(0x1111));
  std::thread starting([&] { roster.Start(); });
  ASSERT_TRUE(entered.wait());
  std::thread stopping([&] { roster.Stop(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let it claim the stop
  release.open();
  stopping.join();
  starting.join();
  EXPECT_TRUE(stopReturned);
  std::vector<Call> calls = roster.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_FALSE(calls[1].added);
}

}  // namespace
}  // namespace zirn::usb::test
