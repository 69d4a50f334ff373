#include "tests/usb_emul/usbfs_device.h"

#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <algorithm>
#include <cstring>

namespace zirn::emul {
namespace {

// What the emulated kernel offers: no 16 KiB limit on bulk URBs, so that one
// libusb transfer is one URB and the device sees the length the host asked for.
constexpr uint32_t kCapabilities =
    USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM;

UMockdevIoctlData* Resolve(UMockdevIoctlData* data, size_t offset, size_t length) {
  GError* error = nullptr;
  UMockdevIoctlData* resolved = umockdev_ioctl_data_resolve(data, offset, length, &error);
  if (error) g_error_free(error);
  return resolved;
}

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

usbdevfs_urb* Urb(UMockdevIoctlData* data) { return reinterpret_cast<usbdevfs_urb*>(data->data); }

}  // namespace

UsbfsDevice::UsbfsDevice(std::shared_ptr<usb::SimDevice> device, BusPlace place)
    : device_(std::move(device)), place_(place) {}

UsbfsDevice::~UsbfsDevice() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [client, state] : clients_) {
    g_object_weak_unref(G_OBJECT(client), &OnClientGone, this);
    for (auto* urb : state.done) g_object_unref(urb);
    for (auto* urb : state.held) g_object_unref(urb);
  }
  if (handler_) g_object_unref(handler_);
  if (fifo_ >= 0) close(fifo_);
}

// Everything the child can see is ready before the device goes on the bus:
// the "add" uevent leads the child to open the node and start talking at
// once, so the node is already the FIFO (with its mode) and the camera
// already knows it is plugged in. A camera told so later would start over in
// the middle of the child's first transfers.
bool UsbfsDevice::Add(UMockdevTestbed* testbed, bool denied, std::string* error, int pauseMs) {
  gchar* root = umockdev_testbed_get_root_dir(testbed);
  std::string node = place_.devNode();
  std::string path = std::string(root) + node;
  g_free(root);
  if (g_mkdir_with_parents(path.substr(0, path.rfind('/')).c_str(), 0755) != 0) {
    *error = "cannot make the folder of the device node: " + std::string(std::strerror(errno));
    return false;
  }
  if (!MakeFifo(path, error)) return false;
  if (denied) chmod(path.c_str(), 0);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    device_->Plugged(this);
  }
  GError* gerror = nullptr;
  handler_ = umockdev_ioctl_base_new();
  g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&OnIoctl), this);
  if (!umockdev_testbed_attach_ioctl(testbed, node.c_str(), handler_, &gerror) ||
      !umockdev_testbed_add_from_string(testbed, DeviceText(device_->Describe(), place_).c_str(),
                                        &gerror)) {
    *error = gerror ? gerror->message : "umockdev refused the device";
    if (gerror) g_error_free(gerror);
    std::lock_guard<std::mutex> lock(mutex_);
    MarkGone();
    return false;
  }
  if (pauseMs > 0) usleep(static_cast<useconds_t>(pauseMs) * 1000);
  return true;
}

// The node becomes a FIFO of one page that the harness keeps open; one byte
// in it fills it, so a poll() for writing waits until the byte is drained.
bool UsbfsDevice::MakeFifo(const std::string& node, std::string* error) {
  unlink(node.c_str());
  if (mkfifo(node.c_str(), 0666) != 0 ||
      (fifo_ = open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) < 0 ||
      fcntl(fifo_, F_SETPIPE_SZ, 4096) < 0) {
    *error = "cannot make the device node a FIFO: " + std::string(std::strerror(errno));
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  UpdateReady();
  return true;
}

// With mutex_ held. Something is ready to reap when a URB is done, or when
// the device is gone and a held URB waits to be failed.
void UsbfsDevice::UpdateReady() {
  bool ready = false;
  for (auto& [client, state] : clients_)
    ready = ready || !state.done.empty() || (gone_ && !state.held.empty());
  if (ready && fifoFull_) {
    char byte;
    fifoFull_ = read(fifo_, &byte, 1) != 1;
  } else if (!ready && !fifoFull_) {
    fifoFull_ = write(fifo_, "x", 1) == 1;
  }
}

// With mutex_ held; from any thread. The held URBs are not touched here:
// umockdev's ioctl thread may be copying one of them back to the child at this
// moment. The node turns ready instead, and the next ioctl, on that thread,
// fails them (FailHeld).
void UsbfsDevice::MarkGone() {
  if (gone_) return;
  gone_ = true;
  UpdateReady();
  device_->Unplugged();
}

// With mutex_ held, on umockdev's ioctl thread only: once the device is gone,
// every held URB completes with -ENODEV.
void UsbfsDevice::FailHeld() {
  if (!gone_) return;
  for (auto& [client, state] : clients_) {
    for (auto* urb : state.held) {
      Urb(urb)->status = -ENODEV;
      Urb(urb)->actual_length = 0;
      state.done.push_back(urb);
    }
    state.held.clear();
  }
  UpdateReady();
}

void UsbfsDevice::Remove(UMockdevTestbed* testbed) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    MarkGone();
    if (removed_) return;
    removed_ = true;
  }
  // The uevent is built from sysfs, so it goes out before the device is removed.
  std::string path = "/sys" + place_.sysfsPath();
  umockdev_testbed_uevent(testbed, path.c_str(), "remove");
  umockdev_testbed_remove_device(testbed, path.c_str());
  // The node is the harness's own, so umockdev leaves it; a child that holds
  // it open keeps its descriptor.
  gchar* root = umockdev_testbed_get_root_dir(testbed);
  unlink((std::string(root) + place_.devNode()).c_str());
  g_free(root);
}

void UsbfsDevice::SetBusy(bool busy) {
  std::lock_guard<std::mutex> lock(mutex_);
  busy_ = busy;
}

void UsbfsDevice::HoldNextBulk(uint32_t after) {
  std::lock_guard<std::mutex> lock(mutex_);
  holdBulkAfter_ = after;
}

void UsbfsDevice::ShortenNextBulk(uint32_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  shortNextBulk_ = bytes;
}

bool UsbfsDevice::HoldsBulk() const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [client, state] : clients_)
    if (!state.held.empty()) return true;
  return false;
}

gboolean UsbfsDevice::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
  static_cast<UsbfsDevice*>(self)->Handle(client);
  return TRUE;
}

// umockdev never says that a client closed its descriptor; the client object
// going away does.
void UsbfsDevice::OnClientGone(gpointer self, GObject* client) {
  auto* device = static_cast<UsbfsDevice*>(self);
  std::lock_guard<std::mutex> lock(device->mutex_);
  auto found = device->clients_.find(reinterpret_cast<UMockdevIoctlClient*>(client));
  if (found == device->clients_.end()) return;
  for (auto* urb : found->second.done) g_object_unref(urb);
  for (auto* urb : found->second.held) g_object_unref(urb);
  device->clients_.erase(found);
  device->UpdateReady();
}

void UsbfsDevice::Handle(UMockdevIoctlClient* client) {
  unsigned long request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  UMockdevIoctlData* handed = nullptr;
  int error = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (clients_.emplace(client, Client{}).second)
      g_object_weak_ref(G_OBJECT(client), &OnClientGone, this);
    FailHeld();
    bool gone = gone_;
    switch (request) {
      case USBDEVFS_GET_CAPABILITIES:
        if (auto* caps = Resolve(arg, 0, sizeof(uint32_t)))
          std::memcpy(caps->data, &kCapabilities, sizeof kCapabilities);
        break;
      case USBDEVFS_SETCONFIGURATION:
        error = gone ? ENODEV : SetConfiguration(arg);
        break;
      case USBDEVFS_CLAIMINTERFACE:
      case USBDEVFS_DISCONNECT_CLAIM:
        error = gone ? ENODEV : busy_ ? EBUSY : 0;
        break;
      case USBDEVFS_RELEASEINTERFACE:
      case USBDEVFS_CLEAR_HALT:
        error = gone ? ENODEV : 0;
        break;
      case USBDEVFS_GETDRIVER:
        error = gone ? ENODEV : ENODATA;
        break;
      case USBDEVFS_SUBMITURB:
        error = gone ? ENODEV : Submit(client, arg);
        break;
      case USBDEVFS_REAPURB:
      case USBDEVFS_REAPURBNDELAY:
        error = Reap(client, arg, &handed);
        break;
      case USBDEVFS_DISCARDURB:
        error = Discard(client, arg);
        break;
      default:
        error = gone ? ENODEV : ENOTTY;
        break;
    }
    if (wantsRemoval_) {  // the device pulled itself out mid-transfer
      MarkGone();
      FailHeld();
    }
  }
  umockdev_ioctl_client_complete(client, error ? -1 : 0, error);
  if (handed) g_object_unref(handed);
}

int UsbfsDevice::SetConfiguration(UMockdevIoctlData* arg) {
  auto* value = Resolve(arg, 0, sizeof(int));
  if (!value) return EFAULT;
  int configuration = 0;
  std::memcpy(&configuration, value->data, sizeof configuration);
  return device_->SetConfiguration(static_cast<uint8_t>(configuration)) == 0 ? 0 : EIO;
}

// With mutex_ held: answers a control or bulk URB through the simulated device.
// A control URB's buffer is the 8 setup bytes followed by the data.
int UsbfsDevice::Submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
  UMockdevIoctlData* urbData = Resolve(arg, 0, sizeof(usbdevfs_urb));
  if (!urbData) return EFAULT;
  usbdevfs_urb* urb = Urb(urbData);
  uint8_t* bytes = nullptr;
  if (urb->buffer_length > 0) {
    UMockdevIoctlData* buffer =
        Resolve(urbData, offsetof(usbdevfs_urb, buffer), static_cast<size_t>(urb->buffer_length));
    if (!buffer) return EFAULT;
    bytes = buffer->data;
  }
  uint32_t length = static_cast<uint32_t>(urb->buffer_length);
  int64_t moved = -1;  // what the device moved, -1 for a stall
  if (urb->type == USBDEVFS_URB_TYPE_CONTROL) {
    if (length < 8) return EINVAL;
    usb::ControlSetup setup{bytes[0], bytes[1], Le16(bytes + 2), Le16(bytes + 4), Le16(bytes + 6)};
    if (8u + setup.length > length) return EINVAL;
    moved = std::min<int64_t>(device_->Control(setup, bytes + 8), setup.length);
  } else if (urb->type == USBDEVFS_URB_TYPE_BULK) {
    // URBs queued behind a held one wait with it: a device answers the reads
    // on its endpoint in the order they came.
    if (!clients_[client].held.empty()) {
      clients_[client].held.push_back(G_TYPE_CHECK_INSTANCE_CAST(
          g_object_ref(urbData), UMOCKDEV_TYPE_IOCTL_DATA, UMockdevIoctlData));
      return 0;
    }
    if (holdBulkAfter_ > 0) {
      --holdBulkAfter_;
    } else if (holdBulkAfter_ == 0) {
      holdBulkAfter_ = -1;
      clients_[client].held.push_back(G_TYPE_CHECK_INSTANCE_CAST(
          g_object_ref(urbData), UMOCKDEV_TYPE_IOCTL_DATA, UMockdevIoctlData));
      return 0;
    }
    moved = std::min<int64_t>(device_->Bulk(urb->endpoint, bytes, length), length);
    if (moved >= 0 && shortNextBulk_ >= 0 && shortNextBulk_ < moved) moved = shortNextBulk_;
    shortNextBulk_ = -1;
  } else {
    return EINVAL;
  }
  // A short transfer completes with status 0 and the count, as the kernel does.
  urb->status = moved >= 0 ? 0 : -EPIPE;
  urb->actual_length = moved >= 0 ? static_cast<int>(moved) : 0;
  clients_[client].done.push_back(G_TYPE_CHECK_INSTANCE_CAST(
      g_object_ref(urbData), UMOCKDEV_TYPE_IOCTL_DATA, UMockdevIoctlData));
  UpdateReady();
  return 0;
}

// With mutex_ held: hands the oldest completed URB back by writing its
// address into the caller's pointer.
int UsbfsDevice::Reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg,
                      UMockdevIoctlData** handed) {
  auto& done = clients_[client].done;
  if (done.empty()) return gone_ ? ENODEV : EAGAIN;
  UMockdevIoctlData* slot = Resolve(arg, 0, sizeof(void*));
  if (!slot) return EFAULT;
  *handed = done.front();
  done.pop_front();
  umockdev_ioctl_data_set_ptr(slot, 0, *handed);
  UpdateReady();
  return 0;
}

// With mutex_ held: a held URB is cancelled; one already answered cannot be.
int UsbfsDevice::Discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
  unsigned long address = 0;
  std::memcpy(&address, arg->data, sizeof address);
  auto& state = clients_[client];
  for (auto it = state.held.begin(); it != state.held.end(); ++it) {
    if ((*it)->client_addr != address) continue;
    Urb(*it)->status = -ENOENT;
    Urb(*it)->actual_length = 0;
    state.done.push_back(*it);
    state.held.erase(it);
    UpdateReady();
    return 0;
  }
  return EINVAL;
}

}  // namespace zirn::emul
