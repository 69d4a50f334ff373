// The search for a picture's name on disk, shared by everything that writes
// files named after the camera's (get's pictures, thumbs' PNG files): the name
// itself, then NAME~2.EXT, NAME~3.EXT ... up to NAME~kMaxVariants.EXT. A name
// this run has used already is passed over (folded for case, for file systems
// that ignore it); what is under each other name decides whether the search
// ends there.
#pragma once

#include <functional>
#include <set>
#include <string>

namespace zirn::host {

// Past this many variants of one name a file fails rather than searching on.
constexpr int kMaxVariants = 9999;

// What is under a name on disk, for the file that would take it.
enum class NameHolds {
  kNothing,      // no file: the name is free
  kThisFile,     // the very file that would be written: nothing to do
  kReplaceable,  // another file that may be replaced (--overwrite, a regular file)
  kOther,        // anything else (another file, a folder, a link): the search goes on
  kUnreadable,   // the name cannot be looked at: the search ends with its errno
};

struct FoundName {
  enum Kind { kFree, kSame, kReplace, kNone } kind = kNone;
  std::string name;    // the name chosen; with kNone, the name the search began at
  std::string passed;  // the first name passed over for something else there, or ""
  int error = 0;       // kNone: errno of a name that could not be looked at; 0: all taken
};

// Looks at base and its variants in turn with look (given a name, it says what
// is under it; errno for kUnreadable into *error). A name in taken is passed
// over; the name found (free, the same file, or to be replaced) goes into taken.
// taken holds names folded with FoldCase.
FoundName FindFreeName(const std::string& base, std::set<std::string>* taken,
                       const std::function<NameHolds(const std::string& name, int* error)>& look);

}  // namespace zirn::host
