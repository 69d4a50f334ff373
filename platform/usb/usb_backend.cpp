#include "platform/usb/usb_backend.h"

#include <mutex>

#include "platform/usb/sim_bus.h"

#ifdef ZIRN_HAVE_LIBUSB
#include "platform/usb/libusb/libusb_backend.h"
#endif

namespace zirn::usb {
namespace {

std::mutex& backendMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<Backend>& backendSlot() {
  static std::shared_ptr<Backend>* slot = new std::shared_ptr<Backend>;  // kept until exit
  return *slot;
}

std::shared_ptr<Backend> makeDefaultBackend() {
#ifdef ZIRN_HAVE_LIBUSB
  if (auto backend = MakeLibusbBackend()) return backend;
#endif
  return SimBus::Create();
}

}  // namespace

void SetBackend(std::shared_ptr<Backend> backend) {
  std::lock_guard lock(backendMutex());
  backendSlot() = std::move(backend);
}

std::shared_ptr<Backend> CurrentBackend() {
  std::lock_guard lock(backendMutex());
  auto& slot = backendSlot();
  if (slot == nullptr) slot = makeDefaultBackend();
  return slot;
}

}  // namespace zirn::usb
