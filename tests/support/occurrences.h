// How often a piece of text stands in another (overlapping ones counted), for
// tests that check that a run said something exactly once, or n times.
#pragma once

#include <cstddef>
#include <string>

namespace zirn::test {

inline size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

}  // namespace zirn::test
