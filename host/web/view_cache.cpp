/*
 * Looks up cached picture copies by a name computed from the camera model and the picture's
 * fields, and trims their folder by age. No index is held in memory: the files are the whole
 * state, and a file's modification time stands for its last use. Find refreshes that time on a
 * hit, and Trim sorts by it.
 */
#include "host/web/view_cache.h"

#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "host/files/files.h"
#include "host/term/safe_text.h"

namespace zirn::host::web {
namespace {

// 64-bit FNV-1a: the identity's fields, each ended by a zero byte.
uint64_t Fingerprint(const std::string& model, const PictureInfo& p) {
  uint64_t hash = 14695981039346656037ull;
  auto mix = [&hash](const std::string& text) {
    for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
    // Ends the field: folder "AB" with name "C" feeds other bytes than "A" with "BC".
    hash = (hash ^ 0u) * 1099511628211ull;
  };
  mix(model);
  mix(p.folder);
  mix(p.name);
  mix(std::to_string(p.size));
  mix(p.dateText);
  return hash;
}

}  // namespace

ViewCache::ViewCache(std::string folder, uint64_t budget)
    : folder_(std::move(folder)), budget_(budget) {}

std::string ViewCache::DefaultFolder() {
  const std::string state = StateFolder();
  return state.empty() ? "" : state + "/view-cache";
}

std::string ViewCache::KeyOf(const std::string& model, const PictureInfo& picture) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx",
                static_cast<unsigned long long>(Fingerprint(model, picture)));
  // The name stays readable; the fingerprint keeps apart what its safe form merges.
  std::string name = SafeFileName(picture.name);
  // The fingerprint covers the uncut name, so long names alike in their first 64 bytes still get
  // different keys.
  if (name.size() > 64) name.resize(64);
  return std::string(hex) + "-" + std::to_string(picture.size) + "-" + name;
}

std::string ViewCache::PathOf(const std::string& model, const PictureInfo& picture) const {
  return folder_ + "/" + KeyOf(model, picture);
}

std::string ViewCache::Find(const std::string& model, const PictureInfo& picture) const {
  if (!Usable()) return "";
  const std::string path = PathOf(model, picture);
  if (FileSize(path) != static_cast<long long>(picture.size)) return "";
  utime(path.c_str(), nullptr);  // used now: the last to go
  return path;
}

void ViewCache::Trim(const std::string& keep) const {
  namespace fs = std::filesystem;
  struct Entry {
    fs::path path;
    uint64_t size;
    fs::file_time_type used;
  };
  std::vector<Entry> entries;
  uint64_t total = 0;
  std::error_code error;
  for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
    // Separate from the walk's own error, so one unreadable entry is skipped without ending the
    // loop.
    std::error_code e;
    if (!it->is_regular_file(e)) continue;
    const uint64_t size = it->file_size(e);
    if (e) continue;
    entries.push_back({it->path(), size, it->last_write_time(e)});
    total += size;
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.used < b.used; });
  for (const Entry& entry : entries) {
    // With a budget of 100 and sizes 50, 40, 30 from the oldest, removing the 50 leaves 70 and the
    // rest stay.
    if (total <= budget_) break;
    // Its size still counts in total, so a kept file larger than the budget makes all the others
    // go.
    if (entry.path == fs::path(keep)) continue;
    std::error_code e;
    if (fs::remove(entry.path, e)) total -= entry.size;
  }
}

}  // namespace zirn::host::web
