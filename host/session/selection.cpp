#include "host/session/selection.h"

#include <fnmatch.h>

#include <cerrno>
#include <cstdlib>

#include "host/term/safe_text.h"

namespace zirn::host {
namespace {

bool AllDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

bool ParseIndex(const std::string& text, long* out) {
  if (!AllDigits(text) || text.size() > 9) return false;
  *out = std::strtol(text.c_str(), nullptr, 10);
  return true;
}

std::vector<std::string> Split(const std::vector<std::string>& words) {
  std::vector<std::string> parts;
  for (const std::string& word : words) {
    size_t start = 0;
    for (;;) {
      size_t comma = word.find(',', start);
      std::string part = word.substr(start, comma == std::string::npos ? comma : comma - start);
      if (!part.empty()) parts.push_back(part);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  return parts;
}

// Marks the pictures of one index range; false with the reason.
bool MarkRange(const std::string& part, size_t count, std::vector<bool>* marked,
               std::string* error) {
  size_t dash = part.find('-');
  long first = 0, last = 0;
  bool ok = dash == std::string::npos
                ? ParseIndex(part, &first) && (last = first, true)
                : ParseIndex(part.substr(0, dash), &first) &&
                      (dash + 1 == part.size() ? (last = static_cast<long>(count), true)
                                               : ParseIndex(part.substr(dash + 1), &last));
  if (!ok || first < 1 || last < first) {
    *error = "'" + Printable(part) + "' is not an index range (such as 3, 1-5 or 9-)";
    return false;
  }
  if (static_cast<size_t>(last) > count) {
    *error = "there is no picture " + std::to_string(last) + ": the camera holds " +
             std::to_string(count);
    return false;
  }
  for (long i = first; i <= last; ++i) (*marked)[static_cast<size_t>(i - 1)] = true;
  return true;
}

}  // namespace

bool SelectPictures(const std::vector<std::string>& words, const std::vector<PictureInfo>& all,
                    std::vector<PictureInfo>* chosen, std::string* error) {
  chosen->clear();
  std::vector<std::string> parts = Split(words);
  std::vector<bool> marked(all.size(), parts.empty());
  for (const std::string& part : parts) {
    const bool range = part.find_first_not_of("0123456789-") == std::string::npos;
    if (range) {
      if (!MarkRange(part, all.size(), &marked, error)) return false;
      continue;
    }
    bool any = false;
    for (size_t i = 0; i < all.size(); ++i) {
      if (fnmatch(part.c_str(), all[i].name.c_str(), FNM_CASEFOLD) == 0) {
        marked[i] = true;
        any = true;
      }
    }
    if (!any) {
      *error = "no picture on the camera matches '" + Printable(part) + "'";
      return false;
    }
  }
  for (size_t i = 0; i < all.size(); ++i)
    if (marked[i]) chosen->push_back(all[i]);
  return true;
}

}  // namespace zirn::host
