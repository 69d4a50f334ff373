// The pipeline behind `zirn thumbs`: a PNG of each selected picture's
// thumbnail, upright, and contact sheets of them all.
//
// The thread that talks to the camera fetches the thumbnails (a JPEG's from
// its header, a RAW file's or a movie's from its ".THM" sidecar) while a
// second thread encodes and writes the PNG files and the sheets, a row of
// tiles at a time; at most a few pictures wait between the two. A PNG goes
// under the picture's name as get's pictures do (see free_name.h): the same
// picture already there is left alone, anything else under the name sends it
// to the next free NAME~N.png unless --overwrite replaces a regular file.
//
// Ctrl-C once finishes the picture under way and stops without the contact
// sheet under way; a camera pulled out stops the run the same way (exit 69).
#pragma once

#include <string>
#include <vector>

namespace zirn::host {

class Session;

struct ThumbsOptions {
  std::vector<std::string> selection;  // "1-5,7", names, patterns; empty: every picture
  std::string outputDir;               // "": ./thumbnails
  bool overwrite = false;              // replace a PNG that shows another picture
  int perSheet = 0;                    // pictures on one contact sheet; 0: the default
};

// Runs thumbs on an open session: the exit status (0; 1 when some pictures had
// no thumbnail; 64 for a selection with nothing that has one; 69 when the
// camera went away; 73 or 74 when a file cannot be written; 128 + N after
// signal N).
int RunThumbs(Session& session, const ThumbsOptions& options);

}  // namespace zirn::host
