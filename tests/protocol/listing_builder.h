// Builds a camera directory listing byte by byte, for tests, benchmarks and
// fuzz seeds:
//   ListingBuilder().Drive("D:").Enter("\\DCIM").File("IMG_0001.JPG", 1234, 99).Leave().End()
// Each record is: u8 attribute, u8 0, u32 size, u32 date (little-endian), the
// name and its NUL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zirn::test {

class ListingBuilder {
 public:
  static constexpr uint8_t kTree = 0x80;
  static constexpr uint8_t kFile = 0x20;

  // Any record, as it lies on the wire.
  ListingBuilder& Record(uint8_t attribute, uint32_t size, uint32_t date, const std::string& name) {
    bytes_.push_back(attribute);
    bytes_.push_back(0);
    Put32(size);
    Put32(date);
    bytes_.insert(bytes_.end(), name.begin(), name.end());
    bytes_.push_back(0);
    ends_.push_back(bytes_.size());
    return *this;
  }
  ListingBuilder& Drive(const std::string& name) { return Record(kTree, 0, 0, name); }
  // Enters a directory: the camera sends a dot and then the text to append,
  // such as "\\DCIM".
  ListingBuilder& Enter(const std::string& text) { return Record(kTree, 0, 0, "." + text); }
  ListingBuilder& Leave() { return Record(kTree, 0, 0, ".."); }
  ListingBuilder& Tree(const std::string& name) { return Record(kTree, 0, 0, name); }
  ListingBuilder& File(const std::string& name, uint32_t size, uint32_t date) {
    return Record(kFile, size, date, name);
  }
  ListingBuilder& End() { return Record(0, 0, 0, ""); }
  // Zero bytes after the listing, up to total bytes in all.
  ListingBuilder& PadTo(size_t total) {
    if (bytes_.size() < total) bytes_.resize(total, 0);
    return *this;
  }

  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  // Where each record ends, in the order they were added.
  const std::vector<size_t>& RecordEnds() const { return ends_; }
  size_t Size() const { return bytes_.size(); }

 private:
  void Put32(uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }

  std::vector<uint8_t> bytes_;
  std::vector<size_t> ends_;
};

}  // namespace zirn::test
