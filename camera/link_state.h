// The camera link state: how every camera operation reaches the attached camera.
//
// The camera lock guards CameraDevice, CameraUSB, CameraModelIndex, the
// attached flag and every transfer to the camera. It is taken
// - by each camera operation on a host thread (listing, download, thumbnail,
//   deletion) for its whole run, so the roster cannot delete the device while a
//   transfer uses it, and an attach cannot interleave with the operation;
// - by CanonRoster::DeviceAdded and DeviceRemoved for their whole run. The
//   roster calls them with its looper lock held, so the order is always
//   looper lock, then camera lock; host operations never take the looper lock.
// openCamera and closeCamera never hold it while they start or stop the roster
// (Start and Stop call the callbacks, which take it).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

class USBDevice;
class USBEndpoint;

// The device of the camera being attached or attached; null when none.
extern USBDevice* CameraDevice;
// Its bulk input endpoint: endpoint 0 of interface 0 of the active
// configuration; null while not found.
extern const USBEndpoint* CameraUSB;
// The model table row that the latest DeviceAdded found, -1 when none.
extern int32_t CameraModelIndex;

// The camera lock (see above).
std::mutex& CameraLock();

// True from the end of a successful attach until removal or the failure or
// start of another attach. Read without the lock by openCamera's wait.
bool CameraAttached();
void SetCameraAttached(bool attached);

// Sets CameraDevice and CameraUSB to null and clears the attached flag. The
// caller holds the camera lock.
void ClearCameraLink();
