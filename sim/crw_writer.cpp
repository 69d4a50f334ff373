#include "sim/crw_writer.h"

namespace zirn::sim {
namespace {

class Heap {
 public:
  void U16(uint32_t v) {
    bytes_.push_back(uint8_t(v));
    bytes_.push_back(uint8_t(v >> 8));
  }
  void U32(uint32_t v) {
    U16(v & 0xFFFF);
    U16(v >> 16);
  }
  // One record's value in the heap, noted for the table.
  void Record(uint16_t type, const std::vector<uint8_t>& value) {
    records_.push_back({type, uint32_t(value.size()), uint32_t(bytes_.size())});
    bytes_.insert(bytes_.end(), value.begin(), value.end());
    if (bytes_.size() % 2) bytes_.push_back(0);  // records start on even offsets
  }
  // The record table and its offset close the heap.
  std::vector<uint8_t> Close() {
    const uint32_t table = uint32_t(bytes_.size());
    U16(uint32_t(records_.size()));
    for (const Entry& e : records_) {
      U16(e.type);
      U32(e.length);
      U32(e.offset);
    }
    U32(table);
    return std::move(bytes_);
  }

 private:
  struct Entry {
    uint16_t type;
    uint32_t length, offset;
  };
  std::vector<uint8_t> bytes_;
  std::vector<Entry> records_;
};

std::vector<uint8_t> Words(std::initializer_list<uint32_t> values) {
  std::vector<uint8_t> out;
  for (uint32_t v : values)
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
  return out;
}

}  // namespace

std::vector<uint8_t> BuildCrw(const CrwFacts& facts) {
  Heap heap;
  std::vector<uint8_t> makeModel(facts.make.begin(), facts.make.end());
  makeModel.push_back(0);
  makeModel.insert(makeModel.end(), facts.model.begin(), facts.model.end());
  makeModel.push_back(0);
  heap.Record(0x080A, makeModel);
  // Seconds, the zone's offset (none: the camera knows no zone), zone info.
  heap.Record(0x180E, Words({facts.taken, 0, 0}));
  // Width, height, pixel aspect ratio (float 1.0), rotation, bit depths, colour.
  heap.Record(0x1810, Words({facts.width, facts.height, 0x3F800000u, 0, 10, 10, 1}));
  heap.Record(0x2005, facts.raw);
  std::vector<uint8_t> file = {'I', 'I'};
  for (uint8_t b : Words({26})) file.push_back(b);
  for (char c : std::string("HEAPCCDR")) file.push_back(uint8_t(c));
  for (uint8_t b : Words({0x00010002})) file.push_back(b);
  file.resize(26, 0);  // reserved
  std::vector<uint8_t> root = heap.Close();
  file.insert(file.end(), root.begin(), root.end());
  return file;
}

}  // namespace zirn::sim
