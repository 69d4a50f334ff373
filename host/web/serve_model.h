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
#include "host/transfer/get_pipeline.h"

namespace zirn::host::web {

// One file of the card on the page.
struct Tile {
  PictureInfo picture;
  bool known = false;        // the download history has it
  std::string importedPath;  // its copy in the destination, or ""
  std::string note;          // why its last import did not place it, or ""
  // The item it is part of: a THM or a sound memo belongs to its picture's
  // tile (0-based index of the main file, or -1 for a file shown on its own);
  // a main file lists the files that go with it.
  int32_t partOf = -1;
  std::vector<int32_t> companions;
};

// Sets partOf and companions of every tile: the files of one item.
void GroupItems(std::vector<Tile>* tiles);

// 0-based indexes grown to whole items (a picture brings its THM and sound
// memo; a THM or memo chosen alone stays itself), ascending, each once.
std::vector<int32_t> WholeItems(const std::vector<Tile>& tiles, std::vector<int32_t> indexes);

// The tile as the page reads it: index (from 1), name, size, date, kind, and
// known, imported, note, thumbnail (whether there is a picture to show),
// orientation, width and height (0 until the thumbnail's scan), and of the
// item: "part_of" (the main file's index) or "companions" (indexes).
nlohmann::json TileJson(const std::vector<Tile>& tiles, size_t at);

// Whether the camera keeps a thumbnail for the file (its still pictures do).
bool HasThumbnail(const PictureInfo& picture);

// The tiles of the page's grid in its first order (by the camera's date, then
// by index; a THM or memo has no tile of its own): 0-based indexes. The
// thumbnails are fetched ahead in this order, so the first screen is ready
// first.
std::vector<int32_t> GridOrder(const std::vector<Tile>& tiles);

// The THM (0-based index) that shows the tile's picture: the tile's own for a
// THM, its companion's for a RAW picture or a movie; -1 for none.
int32_t PreviewFile(const std::vector<Tile>& tiles, size_t at);

// What the page says when an import ends: its words and how it reads
// ("done", "warning": not all was done, "error": nothing was).
struct ImportReport {
  std::string text;
  std::string level;
  std::vector<std::string> renamed;  // the names the renamed files got
};
// asked: the files the page asked for; status: the get pipeline's.
ImportReport DescribeImport(const Summary& summary, int status, int asked,
                            const std::string& destination, bool verify, bool backup);

// A dry run's outcome for one file as the names preview shows it: "path"
// (relative to the destination), "renamed" (another file has its name: it
// gets NAME~N), "there" (the same picture is there already), "note".
nlohmann::json NameJson(const PictureOutcome& outcome, const std::string& destination);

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

// The page with data put in at its marker "<!--first-screen-->", as a data
// block (<script type="application/json" id="first-screen">) that the
// browser never runs (so the Content-Security-Policy needs no exception for
// it); every "<", ">" and "&" of the JSON is written as a \u escape, so no
// text from the camera can close the block. A page without the marker is
// returned as it is.
std::string PageWithData(const std::string& html, const nlohmann::json& data);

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
