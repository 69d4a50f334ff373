// Helpers for talking to the simulated camera directly, the way the bus does:
// control and bulk transfers built byte by byte as the host would send them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim/sim_camera.h"

namespace zirn::sim::test {

using Bytes = std::vector<uint8_t>;

inline usb::ControlSetup Ctl(uint8_t type, uint8_t request, uint16_t value, uint16_t index,
                             uint16_t length) {
  usb::ControlSetup s;
  s.requestType = type;
  s.request = request;
  s.value = value;
  s.index = index;
  s.length = length;
  return s;
}

inline void Put32(Bytes* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = uint8_t(v >> (8 * i));
}
inline uint32_t Get32(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

// The 80-byte block and its payload, every field laid down by hand.
inline Bytes CommandBlock(uint8_t first, uint8_t second, uint32_t code, uint32_t serial,
                          const Bytes& payload) {
  Bytes b(0x50 + payload.size(), 0);
  std::copy(payload.begin(), payload.end(), b.begin() + 0x50);
  Put32(&b, 0x00, uint32_t(payload.size() + 0x10));
  Put32(&b, 0x04, code);
  b[0x40] = 0x02;
  b[0x44] = first;
  b[0x47] = second;
  Put32(&b, 0x48, uint32_t(payload.size() + 0x10));
  Put32(&b, 0x4C, serial);
  return b;
}

inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes GetDir(const std::string& path) {
  Bytes p = {0x02};
  p.insert(p.end(), path.begin(), path.end());
  p.insert(p.end(), {0, 0, 0});
  return CommandBlock(0x0B, 0x11, 0x202, 0x11336677, p);
}
inline Bytes GetFile(const std::string& path, uint8_t selector = 0) {
  Bytes p = {selector, 0, 0, 0, 0x00, 0x14, 0, 0};
  p.insert(p.end(), path.begin(), path.end());
  p.push_back(0);
  return CommandBlock(0x01, 0x11, 0x202, 0x12345678, p);
}
inline Bytes GetThumb(const std::string& path) { return GetFile(path, 1); }
inline Bytes Delete(const std::string& folder, const std::string& name) {
  Bytes p = Text(folder);
  p.push_back(0);
  p.insert(p.end(), name.begin(), name.end());
  p.push_back(0);
  return CommandBlock(0x0D, 0x11, 0x201, 0x12345678, p);
}

// 0 when a transfer of n bytes moved them all (the bus's rule), else -1.
inline int Whole(int64_t moved, uint32_t n) { return moved == int64_t{n} ? 0 : -1; }
// A control transfer through the bus's rule: 0 or -1.
inline int Ctrl(SimCamera& camera, const usb::ControlSetup& setup, uint8_t* data) {
  return Whole(camera.Control(setup, data), setup.length);
}

// Sends a command as one control write; 0 or -1.
inline int Send(SimCamera& camera, Bytes transfer, uint8_t request = 0x04) {
  return Ctrl(camera, Ctl(0x40, request, 0x10, 0, uint16_t(transfer.size())), transfer.data());
}

// One bulk read of exactly n bytes; 0 or -1 goes to *rc.
inline Bytes Read(SimCamera& camera, uint32_t n, int* rc = nullptr) {
  Bytes b(n);
  int r = Whole(camera.Bulk(0x81, b.data(), n), n);
  if (rc) *rc = r;
  return b;
}

// The sign-on handshake as the host runs it; true when every step went through
// and the 0x40-byte answer (and its 4 extra bytes, when announced) was read.
inline bool SignOn(SimCamera& camera) {
  uint8_t status = 0;
  if (Ctrl(camera, Ctl(0xC0, 0x0C, 0x55, 0, 1), &status) != 0) return false;
  Bytes block(0x58);
  if (Ctrl(camera, Ctl(0xC0, 0x04, 0x01, 0, 0x58), block.data()) != 0) return false;
  if (status == 'A') {
    Bytes active(0x50);
    return Ctrl(camera, Ctl(0xC0, 0x04, 0x04, 0, 0x50), active.data()) == 0;
  }
  block[0] = 0x10;
  for (int i = 0; i < 16; ++i) block[0x40 + i] = block[0x48 + i];
  if (Ctrl(camera, Ctl(0x40, 0x04, 0x11, 0, 0x50), block.data()) != 0) return false;
  int rc = -1;
  Bytes answer = Read(camera, 0x40, &rc);
  if (rc != 0) return false;
  if (!(answer[0x3C] == 'T' && answer[0x3D] == 'x') && Get32(answer, 0) == 4) Read(camera, 4, &rc);
  return rc == 0;
}

// A command's reply and the data behind it, read in chunks of at most chunk bytes.
struct Answer {
  int sent = -1;
  int replyRc = -1;
  Bytes reply;
  Bytes data;
  bool dataOk = false;
};
inline Answer Exchange(SimCamera& camera, const Bytes& transfer, uint32_t replyLength = 0x40,
                       uint32_t chunk = 0x1000) {
  Answer a;
  a.sent = Send(camera, transfer);
  if (a.sent != 0) return a;
  a.reply = Read(camera, replyLength, &a.replyRc);
  if (a.replyRc != 0) return a;
  uint32_t left = replyLength >= 10 ? Get32(a.reply, 6) : 0;
  a.dataOk = true;
  while (left > 0) {
    uint32_t n = left < chunk ? left : chunk;
    int rc = -1;
    Bytes piece = Read(camera, n, &rc);
    if (rc != 0) {
      a.dataOk = false;
      break;
    }
    a.data.insert(a.data.end(), piece.begin(), piece.end());
    left -= n;
  }
  return a;
}

// A fresh folder for one test, removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = ::testing::TempDir() + "zirn_sim_XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  // Writes a file (making its folders) and gives its path.
  std::string Write(const std::string& relative, const Bytes& bytes) const {
    std::filesystem::path p = std::filesystem::path(path_) / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return p.string();
  }

 private:
  std::string path_;
};

inline Bytes ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace zirn::sim::test
