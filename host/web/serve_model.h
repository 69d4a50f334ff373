// What the page of `zirn serve` sees of the camera, kept apart from the
// threads: the card's pictures as tiles, what the page asks to act on, and
// the words it shows. Pure data and functions, so the rules are tested alone.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/session/picture_info.h"

namespace zirn::host::web {

// One file of the card on the page.
struct Tile {
  PictureInfo picture;
  bool known = false;        // the download history has it
  std::string importedPath;  // its copy in the destination, or ""
  std::string note;          // why its last import did not place it, or ""
};

// The tile as the page reads it: index (from 1), name, size, date, kind, and
// known, imported, note, thumbnail (whether the camera has one for it).
nlohmann::json TileJson(const Tile& tile);

// Whether the camera keeps a thumbnail for the file (its still pictures do).
bool HasThumbnail(const PictureInfo& picture);

// A request to act on pictures: {"generation": G, "pictures": [1-based
// indexes]}, for the listing of that generation with count pictures. Fills
// indexes (0-based, in ascending order) or why. A listing read since (the card
// changed) is refused: the page acts only on what it showed.
bool ParseChoice(const std::string& body, uint64_t generation, size_t count,
                 std::vector<int32_t>* indexes, std::string* why);

// The selection words of the get pipeline for 0-based indexes ("1,4-6"); for
// no index at all a word the pipeline refuses, never "every picture".
std::vector<std::string> SelectionWords(const std::vector<int32_t>& indexes);

// Where a picture's copy would be in the destination (with the --folders
// pattern, or ""), when a file of its size is there; else "".
std::string CopyInDestination(const std::string& destination, const std::string& folders,
                              const PictureInfo& picture);

// The Content-Type for a picture file served for the larger view, or "" for
// a kind the browser cannot show (its thumbnail is shown then).
std::string ViewType(const PictureInfo& picture);

// The camera thread's queue: the first *asked jobs are the thumbnails the page
// asked for, in the order asked (it asks the nearest first), ahead of what
// was queued otherwise (thumbnails fetched ahead, an import, a deletion).
template <class Job>
void QueueAsked(std::deque<Job>* jobs, size_t* asked, Job job) {
  jobs->insert(jobs->begin() + static_cast<std::ptrdiff_t>(*asked), std::move(job));
  ++*asked;
}

// The next job of the queue (which is not empty).
template <class Job>
Job TakeJob(std::deque<Job>* jobs, size_t* asked) {
  Job job = std::move(jobs->front());
  jobs->pop_front();
  if (*asked > 0) --*asked;
  return job;
}

}  // namespace zirn::host::web
