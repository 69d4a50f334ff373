// The simulated bus and the device objects built on it.
#include "platform/usb/sim_bus.h"

#include <gtest/gtest.h>

#include "platform/usb/usb_device.h"
#include "tests/platform/usb/fake_device.h"

namespace zirn::usb::test {
namespace {

// Records what a listener hears, as "+vendor@address" and "-vendor@address".
class Log : public BackendListener {
 public:
  void DeviceArrived(std::shared_ptr<BackendDevice> device) override { note('+', *device); }
  void DeviceLeft(std::shared_ptr<BackendDevice> device) override { note('-', *device); }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  // Vendor 2 arriving at address 3 is noted as "+2@3". The lock covers the append, so callbacks on
  // different threads can't corrupt the vector.
  void note(char sign, BackendDevice& device) {
    std::lock_guard lock(mutex_);
    events_.push_back(sign + std::to_string(device.Info().vendor) + "@" +
                      std::to_string(device.Info().address));
  }
  std::mutex mutex_;
  std::vector<std::string> events_;
};

using SimBusDeviceTest = SimBusTest;

// The device plugged before Start is reported in Start's result and not as an arrival, so the log
// opens with "+2@3". Pulling vendor 1 frees address 2, which then goes to vendor 3 in place of a
// new address 4.
TEST_F(SimBusDeviceTest, PlugAssignsAddressesAndListenersHearEveryChange) {
  int first = bus->Plug(std::make_shared<FakeDevice>(1));
  Log log;
  std::vector<std::shared_ptr<BackendDevice>> present = bus->Start(&log);
  ASSERT_EQ(present.size(), 1u);
  EXPECT_EQ(present[0]->Info().bus, 1);
  EXPECT_EQ(present[0]->Info().address, 2);
  EXPECT_EQ(present[0]->Info().product, 0x3041);  // the rest as the device describes itself

  int second = bus->Plug(std::make_shared<FakeDevice>(2));
  EXPECT_NE(first, second);
  EXPECT_TRUE(bus->IsPlugged(second));
  bus->Unplug(first);
  bus->Unplug(first);                                      // already pulled: nothing
  bus->Unplug(12345);                                      // unknown: nothing
  int third = bus->Plug(std::make_shared<FakeDevice>(3));  // reuses the free address
  // Devices leave in the order they were plugged, not by address: vendor 2 at address 3 goes
  // before vendor 3 at address 2.
  bus->UnplugAll();
  bus->Stop(&log);
  bus->Plug(std::make_shared<FakeDevice>(4));  // not heard

  EXPECT_EQ(log.events(), (std::vector<std::string>{"+2@3", "-1@2", "+3@2", "-2@3", "-3@2"}));
  EXPECT_FALSE(bus->IsPlugged(first));
  EXPECT_FALSE(bus->IsPlugged(third));
  EXPECT_EQ(bus->Plug(nullptr), -1);
}

// Pulling through the port and pulling by id are two routes to the same removal, so the second
// finds nothing to do and the count stays at one.
TEST_F(SimBusDeviceTest, UnpluggedIsCalledOnceAndThePortFollows) {
  auto fake = std::make_shared<FakeDevice>(1);
  int id = bus->Plug(fake);
  ASSERT_NE(fake->port, nullptr);
  EXPECT_TRUE(fake->port->Plugged());
  fake->port->Unplug();
  bus->Unplug(id);
  EXPECT_FALSE(fake->port->Plugged());
  EXPECT_FALSE(bus->IsPlugged(id));
  EXPECT_EQ(fake->unplugs, 1);
}

// A device object as the roster builds it, straight from the bus.
class DeviceObjectTest : public SimBusTest {
 protected:
  // Passes no listener and no capture, and takes the last device Start lists as the one just
  // plugged, which matters when a test plugs two. Each call overwrites id, so a test that needs
  // the earlier device's id must copy it before calling again.
  std::unique_ptr<USBDevice> plug(std::shared_ptr<FakeDevice> fake) {
    id = bus->Plug(fake);
    std::vector<std::shared_ptr<BackendDevice>> present = bus->Start(nullptr);
    return std::make_unique<USBDevice>(present.back(), nullptr);
  }
  int id = 0;
};

TEST_F(DeviceObjectTest, TheTreeMirrorsTheDescription) {
  auto device = plug(std::make_shared<FakeDevice>(0x04A9, 0x3055));
  EXPECT_EQ(device->VendorID(), 0x04A9);
  EXPECT_EQ(device->ProductID(), 0x3055);
  ASSERT_EQ(device->CountConfigurations(), 1u);
  EXPECT_EQ(device->ConfigurationAt(1), nullptr);
  const USBConfiguration* configuration = device->ConfigurationAt(0);
  EXPECT_EQ(configuration->Device(), device.get());
  ASSERT_EQ(configuration->CountInterfaces(), 1u);
  EXPECT_EQ(configuration->InterfaceAt(1), nullptr);
  const USBInterface* interface = configuration->InterfaceAt(0);
  EXPECT_EQ(interface->Device(), device.get());
  ASSERT_EQ(interface->CountEndpoints(), 3u);
  EXPECT_EQ(interface->EndpointAt(3), nullptr);

  struct Expected {
    uint8_t address;
    bool input;
    bool bulk;
    uint16_t packet;
  };
  // The top bit of an endpoint address gives the direction: 0x81 is input 1 and 0x02 is output 2.
  // Endpoint 0x83 is an input as well, but an interrupt one, so IsBulk is false for it.
  const Expected table[] = {
      {0x81, true, true, 64}, {0x02, false, true, 64}, {0x83, true, false, 8}};
  for (uint32_t i = 0; i < 3; ++i) {
    const USBEndpoint* endpoint = interface->EndpointAt(i);
    EXPECT_EQ(endpoint->Address(), table[i].address);
    EXPECT_EQ(endpoint->IsInput(), table[i].input);
    EXPECT_EQ(endpoint->IsBulk(), table[i].bulk);
    EXPECT_EQ(endpoint->MaxPacketSize(), table[i].packet);
    EXPECT_EQ(endpoint->Interface(), interface);
  }
}

TEST_F(DeviceObjectTest, SetConfigurationTakesOnlyItsOwnAcceptedConfigurations) {
  auto fake = std::make_shared<FakeDevice>(1);
  auto device = plug(fake);
  auto other = plug(std::make_shared<FakeDevice>(2));

  EXPECT_EQ(device->ActiveConfiguration(), nullptr);
  EXPECT_EQ(device->SetConfiguration(nullptr), B_ERROR);
  // The other device's configuration also has value 1, so a check by value would let it through;
  // ownership has to be compared. The empty configured list below shows that neither refusal
  // reached the device.
  EXPECT_EQ(device->SetConfiguration(other->ConfigurationAt(0)), B_ERROR);
  EXPECT_TRUE(fake->configured.empty());
  EXPECT_EQ(device->ActiveConfiguration(), nullptr);

  EXPECT_EQ(device->SetConfiguration(device->ConfigurationAt(0)), B_OK);
  EXPECT_EQ(device->ActiveConfiguration(), device->ConfigurationAt(0));
  // The device is sent the configuration's value, 1, and not its index, 0.
  EXPECT_EQ(fake->configured, std::vector<uint8_t>{1});
}

TEST_F(DeviceObjectTest, ARefusedConfigurationStaysInactive) {
  // A second configuration that the device refuses.
  struct TwoConfigurations : FakeDevice {
    TwoConfigurations() : FakeDevice(1) {}
    // Adds a copy of the first configuration with value 2. FakeDevice::SetConfiguration accepts
    // only value 1, so selecting the copy fails at the device.
    DeviceInfo Describe() const override {
      DeviceInfo info = FakeDevice::Describe();
      info.configurations.push_back(info.configurations[0]);
      info.configurations[1].value = 2;
      return info;
    }
  };
  auto two = std::make_shared<TwoConfigurations>();
  auto device = plug(two);
  EXPECT_EQ(device->SetConfiguration(device->ConfigurationAt(1)), B_ERROR);
  EXPECT_EQ(device->ActiveConfiguration(), nullptr);
  // The value was recorded, so the device was asked and refused; the active configuration may
  // change only once it accepts.
  EXPECT_EQ(two->configured, std::vector<uint8_t>{2});
}

TEST_F(DeviceObjectTest, TransfersGiveZeroOrMinusOneAndMoveTheBytes) {
  auto fake = std::make_shared<FakeDevice>(1);
  // The hooks' own results don't reach the caller: 7 is a count that doesn't match the 3 bytes
  // asked, -5 a plain failure, and both come out as -1.
  fake->onControl = [](const ControlSetup& setup) { return setup.request == 0x99 ? 7 : 0; };
  fake->onBulk = [](uint8_t endpoint, uint32_t) { return endpoint == 0x02 ? -5 : 0; };
  auto device = plug(fake);
  const USBInterface* interface = device->ConfigurationAt(0)->InterfaceAt(0);

  uint8_t in[4] = {};
  EXPECT_EQ(device->ControlTransfer(0xC0, 0x10, 0, 0, 4, in), 0);
  EXPECT_EQ(std::vector<uint8_t>(in, in + 4), (std::vector<uint8_t>{0x10, 0x11, 0x12, 0x13}));
  uint8_t out[3] = {7, 8, 9};
  EXPECT_EQ(device->ControlTransfer(0x40, 0x04, 0x10, 0, 3, out), 0);
  EXPECT_EQ(fake->lastSent(), (std::vector<uint8_t>{7, 8, 9}));
  EXPECT_EQ(device->ControlTransfer(0x40, 0x99, 0, 0, 3, out), -1);  // any failure is -1
  EXPECT_EQ(device->ControlTransfer(0xC0, 0x10, 0, 0, 4, nullptr), -1);

  uint8_t bulk[5] = {};
  EXPECT_EQ(interface->EndpointAt(0)->BulkTransfer(bulk, 5), 0);
  EXPECT_EQ(bulk[4], 1 + 4);
  EXPECT_EQ(interface->EndpointAt(1)->BulkTransfer(bulk, 5), -1);
  EXPECT_EQ(interface->EndpointAt(0)->BulkTransfer(nullptr, 5), -1);
  // Three control calls, with the one answered by 7, and two bulk calls, with the one refused,
  // make five.
  EXPECT_EQ(fake->transfers, 5);  // the null buffers never reached the device
}

// libusb's contract: a read that moves fewer (or more) bytes than asked is a
// failure, whatever the device claims about the rest of the buffer.
TEST_F(DeviceObjectTest, ATransferThatMovesAnotherCountThanAskedFails) {
  struct Case {
    int64_t moved;
    int expected;
  };
  // Only the count equal to the 5 bytes asked passes; 4 and 6 both fail. A moved value of 0 can't
  // be tried this way, because FakeDevice turns a hook's 0 into the full length.
  for (Case c : {Case{5, 0}, Case{4, -1}, Case{1, -1}, Case{6, -1}, Case{-1, -1}}) {
    SCOPED_TRACE("device moves " + std::to_string(c.moved) + " of 5 bytes");
    auto fake = std::make_shared<FakeDevice>(1);
    fake->onControl = [&](const ControlSetup&) { return c.moved; };
    fake->onBulk = [&](uint8_t, uint32_t) { return c.moved; };
    auto device = plug(fake);
    uint8_t in[5] = {};
    EXPECT_EQ(device->ControlTransfer(0xC0, 0x10, 0, 0, 5, in), c.expected);
    EXPECT_EQ(device->ControlTransfer(0x40, 0x04, 0x10, 0, 5, in), c.expected);
    EXPECT_EQ(device->ConfigurationAt(0)->InterfaceAt(0)->EndpointAt(0)->BulkTransfer(in, 5),
              c.expected);
    bus->Unplug(id);
  }
}

TEST_F(DeviceObjectTest, InitCheckPassesThroughAndFailsOnceGone) {
  auto good = std::make_shared<FakeDevice>(1);
  auto bad = std::make_shared<FakeDevice>(2);
  bad->initResult = -7;
  auto goodDevice = plug(good);
  // Kept now, because plugging the second device overwrites id.
  int goodId = id;
  auto badDevice = plug(bad);
  EXPECT_EQ(goodDevice->InitCheck(), B_OK);
  EXPECT_EQ(badDevice->InitCheck(), B_ERROR);
  bus->Unplug(goodId);
  // The object outlives the device's time on the bus: initResult is still 0, yet the check fails
  // because the device has been pulled.
  EXPECT_EQ(goodDevice->InitCheck(), B_ERROR);
}

TEST_F(DeviceObjectTest, TransfersOnOneDeviceRunOneAtATime) {
  auto fake = std::make_shared<FakeDevice>(1);
  // Runs while inBulk is raised. Yielding there gives another thread the chance to enter Bulk, so
  // missing serialization would push maxInBulk above 1.
  fake->onBulk = [](uint8_t, uint32_t) {
    std::this_thread::yield();
    return 0;
  };
  auto device = plug(fake);
  const USBEndpoint* endpoint = device->ConfigurationAt(0)->InterfaceAt(0)->EndpointAt(0);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      uint8_t buffer[32];
      for (int i = 0; i < 200; ++i) failures += endpoint->BulkTransfer(buffer, sizeof buffer) != 0;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  // Four threads with 200 reads each.
  EXPECT_EQ(fake->transfers, 800);
  EXPECT_EQ(fake->maxInBulk, 1);
}

}  // namespace
}  // namespace zirn::usb::test
