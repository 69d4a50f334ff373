// Card listings made up for a test, as the simulated camera serves them in
// place of a card's own (ZIRN_SIM_LISTING names the file that holds one).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/card.h"

namespace zirn::test {

// What the pictures of a made-up listing have besides their names.
enum class ListedFacts {
  kAlike,      // each 1000 bytes, all taken at 2001-09-09 01:46:40 UTC
  kEachItsOwn  // the i-th 1000 + i bytes, taken i seconds after that moment
};

// count JPEG pictures in D:\DCIM\100CANON, in the order of their names: IMG_
// and the index from 0, in digits figures ("IMG_0007.JPG" for 4).
inline std::string OneFolderListing(int count, int digits, ListedFacts facts) {
  std::vector<uint8_t> l;
  sim::AppendRecord(sim::kTreeRecord, 0, 0, "D:", &l);
  sim::AppendRecord(sim::kTreeRecord, 0, 0, ".\\DCIM", &l);
  sim::AppendRecord(sim::kTreeRecord, 0, 0, ".\\100CANON", &l);
  char name[32];
  for (int i = 0; i < count; ++i) {
    std::snprintf(name, sizeof name, "IMG_%0*d.JPG", digits, i);
    const uint32_t own = facts == ListedFacts::kEachItsOwn ? static_cast<uint32_t>(i) : 0;
    sim::AppendRecord(sim::kFileRecord, 1000 + own, 1000000000 + own, name, &l);
  }
  sim::AppendRecord(sim::kTreeRecord, 0, 0, "..", &l);
  sim::AppendRecord(sim::kTreeRecord, 0, 0, "..", &l);
  sim::AppendRecord(sim::kFileRecord, 0, 0, "", &l);  // the listing's end
  return std::string(l.begin(), l.end());
}

}  // namespace zirn::test
