// CameraOptions from the environment, for end-to-end runs of the host.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "sim/sim_camera.h"

namespace zirn::sim {
namespace {

// A whole number (decimal or 0x hex) that fits max; false otherwise.
bool Number(const std::string& text, uint64_t max, uint64_t* out) {
  // strtoull takes a leading minus and wraps the value, so "-1" would come out as the largest
  // number; a sign in first place is refused beforehand.
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  char* end = nullptr;
  // strtoull sets errno on overflow but does not clear it on success, so a stale value would
  // reject a good number.
  errno = 0;
  unsigned long long v = strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || v > max) return false;
  *out = v;
  return true;
}

// The limit comes from the field's own type, so "256" for a uint8_t is refused rather than cut to
// 0. On failure the field keeps its value, which is how a default survives a malformed variable.
template <typename T>
bool Assign(const std::string& text, T* field) {
  uint64_t v = 0;
  if (!Number(text, static_cast<uint64_t>(std::numeric_limits<T>::max()), &v)) return false;
  *field = static_cast<T>(v);
  return true;
}

bool Flag(const char* name) {
  const char* v = getenv(name);
  return v != nullptr && std::strcmp(v, "1") == 0;
}

// Takes one word, key or key=value, and adds its fault to those set by earlier words. False means
// an unknown key, a missing or unwanted value, or a value that does not parse.
bool ParseFault(const std::string& word, Faults* faults) {
  size_t eq = word.find('=');
  std::string key = word.substr(0, eq);
  std::string value = eq == std::string::npos ? "" : word.substr(eq + 1);
  // The value is empty for both "init-check" and "init-check="; this tells them apart, and the
  // second is refused.
  bool bare = eq == std::string::npos;
  if (key == "init-check" && bare) return faults->initCheckFails = true;
  if (key == "set-configuration" && bare) return faults->setConfigurationFails = true;
  if (key == "no-configuration" && bare) return faults->noConfiguration = true;
  if (bare) return false;
  if (key == "fail-control") return Assign(value, &faults->failControlAt);
  if (key == "fail-bulk") return Assign(value, &faults->failBulkAt);
  if (key == "unplug-after") return Assign(value, &faults->unplugAfterTransfers);
  if (key == "unplug-after-bytes") return Assign(value, &faults->unplugAfterBytes);
  if (key == "short-reply") return Assign(value, &faults->shortReplyAt);
  if (key == "unplug-at") return Assign(value, &faults->unplugAtTransfer);
  if (key == "short-control") return Assign(value, &faults->shortControlAt);
  if (key == "short-bulk") return Assign(value, &faults->shortBulkAt);
  if (key == "file-length") {
    // A signed count of bytes: +N or N more than the file holds, -N fewer.
    const bool fewer = !value.empty() && value[0] == '-';
    const std::string digits =
        !value.empty() && (value[0] == '-' || value[0] == '+') ? value.substr(1) : value;
    uint64_t bytes = 0;
    // A zero count is refused as malformed. "-100" arrives here as 100 and is stored as -100.
    if (!Number(digits, 0xFFFFFFFFull, &bytes) || bytes == 0) return false;
    faults->fileLength = fewer ? -static_cast<int64_t>(bytes) : static_cast<int64_t>(bytes);
    return true;
  }
  if (key == "wrong-length") {
    size_t colon = value.find(':');
    if (colon == std::string::npos) return false;
    // Both halves of the value are parsed into a copy, so "3:x" does not leave wrongLengthAt set
    // to 3 while the word is reported as ignored.
    Faults copy = *faults;
    if (!Assign(value.substr(0, colon), &copy.wrongLengthAt) ||
        !Assign(value.substr(colon + 1), &copy.wrongLength)) {
      return false;
    }
    *faults = copy;
    return true;
  }
  return false;
}

// A single character that is no digit stands for its own code, so "A" gives 65, while "5" gives
// the number 5 and not the digit's code.
bool ParseStatus(const std::string& text, uint8_t* status) {
  if (text.size() == 1 && !(text[0] >= '0' && text[0] <= '9')) {
    *status = static_cast<uint8_t>(text[0]);
    return true;
  }
  return Assign(text, status);
}

void Warn(const char* variable, const std::string& word) {
  fprintf(stderr, "zirn sim: %s: unknown or malformed '%s', ignored\n", variable, word.c_str());
}

}  // namespace

CameraOptions CameraOptions::FromEnvironment() {
  CameraOptions options;
  // A host's run may go on for hours and never asks for the transfers.
  options.keepTransfers = false;
  if (const char* card = getenv("ZIRN_SIM_CARD")) options.card = card;
  if (const char* product = getenv("ZIRN_SIM_PRODUCT")) {
    if (!Assign(product, &options.product)) Warn("ZIRN_SIM_PRODUCT", product);
  }
  if (const char* vendor = getenv("ZIRN_SIM_VENDOR")) {
    if (!Assign(vendor, &options.vendor)) Warn("ZIRN_SIM_VENDOR", vendor);
  }
  if (const char* status = getenv("ZIRN_SIM_STATUS")) {
    if (!ParseStatus(status, &options.status)) Warn("ZIRN_SIM_STATUS", status);
  }
  // An empty value counts as unset. Text that yields no bus model leaves the pacing options as
  // they were, with a warning unless it is "0".
  if (const char* paced = getenv("ZIRN_SIM_PACED"); paced != nullptr && *paced != '\0') {
    if (auto model = BusModelFromText(paced)) {
      options.paced = true;
      options.bus = *model;
    } else if (std::strcmp(paced, "0") != 0) {
      Warn("ZIRN_SIM_PACED", paced);
    }
  }
  options.deleteFiles = Flag("ZIRN_SIM_DELETE");
  if (const char* faults = getenv("ZIRN_SIM_FAULTS")) {
    std::string all = faults;
    size_t start = 0;
    // After a trailing comma start equals the size; substr is valid there and gives an empty word,
    // skipped like one between two commas. The last word leaves through the break.
    while (start <= all.size()) {
      size_t comma = all.find(',', start);
      std::string word =
          all.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      if (!word.empty() && !ParseFault(word, &options.faults)) Warn("ZIRN_SIM_FAULTS", word);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  return options;
}

}  // namespace zirn::sim
