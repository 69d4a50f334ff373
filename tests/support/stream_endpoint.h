// A bulk input endpoint that serves a fixed byte stream, for driving the EXIF
// scanner without a camera: each bulk read takes the next bytes of the stream,
// and a read past its end fails as a camera's would. The stream is a prefix
// followed by filler bytes up to a total length, so a stream of any size costs
// only its prefix in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class USBDevice;
class USBEndpoint;

namespace zirn::test {

class StreamEndpoint {
 public:
  explicit StreamEndpoint(std::vector<uint8_t> bytes);
  StreamEndpoint(std::vector<uint8_t> prefix, uint64_t total, uint8_t filler);
  ~StreamEndpoint();
  StreamEndpoint(const StreamEndpoint&) = delete;
  StreamEndpoint& operator=(const StreamEndpoint&) = delete;

  const USBEndpoint* Endpoint() const;
  // The lengths asked for by every bulk read so far, failed ones included.
  std::vector<uint32_t> Reads() const;
  // Bytes handed out so far.
  uint64_t Served() const;
  // Makes the Nth read from now on (counting from 1) fail; 0 turns it off.
  void FailReadAt(int n);
  // Starts the stream over, forgetting the reads.
  void Rewind();

 private:
  class Source;
  std::shared_ptr<Source> source_;
  std::unique_ptr<USBDevice> device_;
};

}  // namespace zirn::test
