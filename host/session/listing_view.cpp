#include "host/session/listing_view.h"

#include <cinttypes>
#include <cstdio>

#include "host/term/safe_text.h"

namespace zirn::host {

nlohmann::json PictureJson(const PictureInfo& picture) {
  return {{"index", picture.index + 1}, {"name", picture.name},  {"size", picture.size},
          {"date", picture.IsoDate()},  {"kind", picture.KindName()}};
}

void ShowListing(Output& out, const std::vector<PictureInfo>& pictures, ListingForm form,
                 int leftOut) {
  uint64_t total = 0;
  int movies = 0;
  for (const PictureInfo& p : pictures) {
    total += p.size;
    movies += p.kind == PictureKind::kMovie;
  }
  const int stills = static_cast<int>(pictures.size()) - movies;
  if (out.Json()) {
    nlohmann::json items = nlohmann::json::array();
    for (const PictureInfo& p : pictures) items.push_back(PictureJson(p));
    nlohmann::json listing = {{"pictures", items},
                              {"totals", {{"count", pictures.size()}, {"jpeg", stills},
                                          {"movie", movies}, {"bytes", total}}},
                              {"left_out", leftOut}};
    if (form == ListingForm::kEvent) {
      listing["event"] = "listing";
      out.Event(listing);
    } else {
      out.Document(listing);
    }
    return;
  }
  char line[512];
  std::snprintf(line, sizeof line, "%5s  %-14s %10s  %-19s  %s", "index", "name", "bytes",
                "date (camera clock)", "kind");
  out.Data(line);
  for (const PictureInfo& p : pictures) {
    std::snprintf(line, sizeof line, "%5d  %-14s %10" PRIu32 "  %-19s  %s", p.index + 1,
                  Printable(p.name).c_str(), p.size, Printable(p.dateText).c_str(), p.KindName());
    out.Data(line);
  }
  std::snprintf(line, sizeof line, "%d picture%s (%d JPEG, %d movie%s), %" PRIu64 " bytes",
                static_cast<int>(pictures.size()), pictures.size() == 1 ? "" : "s", stills, movies,
                movies == 1 ? "" : "s", total);
  out.Data(line);
}

}  // namespace zirn::host
