// Names and spots for `zirn get`: the folder a picture goes to, the name it
// is meant to have (the template's and its {seq}, a follower's after its
// main file's), the spot it takes there (a free name, this picture already,
// a copy the history knows, a file to compare by its bytes), the names its
// followers need, and the note on a picture saved under another name.
#include "host/transfer/get_run.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "host/files/files.h"
#include "host/session/exit_codes.h"
#include "host/term/safe_text.h"
#include "host/transfer/destination.h"
#include "host/transfer/free_name.h"
#include "host/transfer/name_template.h"
#include "host/transfer/placement.h"
#include "host/transfer/sidecars.h"

namespace zirn::host {
namespace {

// The names a folder holds ("" entries for one that cannot be read).
std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
  closedir(dir);
  return names;
}

}  // namespace

// The folder the file goes to: its picture's for a follower; with --folders,
// the subfolder of its date. Made (not in a dry run); false when the file
// cannot go anywhere (the outcome says why).
bool GetRun::folderFor(const PictureInfo& picture, const MainFile* main, std::string* folder,
                       PictureOutcome* outcome) {
  *folder = root_;
  if (main != nullptr) {
    *folder = main->path.substr(0, main->path.rfind('/'));
  } else if (!options_.folders.empty()) {
    std::string sub, why;
    if (!DateFolder(options_.folders, picture, &sub, &why)) {
      outcome->detail = "the folder pattern gives no usable folder for this picture: " + why;
      return false;
    }
    *folder += "/" + sub;
  }
  if (int e = options_.dryRun ? 0 : makeFolder(*folder); e != 0) {
    stop_ = {kExitCantCreate,
             "cannot make the folder " + Printable(*folder) + ": " + std::strerror(e)};
    outcome->detail = stop_.why;
    return false;
  }
  if (swept_.insert(*folder).second) SweepStaging(*folder);
  return true;
}

// MakeFolders, which tries every folder on the way down, once per folder and
// run; after that a folder only has to be there still (one that went is made
// again).
int GetRun::makeFolder(const std::string& folder) {
  struct stat st;
  if (made_.count(folder) != 0 && stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
  const int e = MakeFolders(folder);
  if (e == 0) made_.insert(folder);
  return e;
}

// The name the file is meant to have: a follower's from its picture's name on
// disk, else the template's, else the camera's made safe. intended_ is set.
bool GetRun::nameFor(const PictureInfo& picture, const MainFile* main, const std::string& folder,
                     std::string* base, PictureOutcome* outcome) {
  *base = SafeFileName(picture.name);
  std::string intended = *base;
  if (main != nullptr) {
    intended = FollowingName(main->intended, *base);
    *base = FollowingName(main->path.substr(main->path.rfind('/') + 1), *base);
  } else if (!options_.nameTemplate.empty()) {
    if (std::string why; !templateName(picture, folder, base, &why)) {
      outcome->detail = "the name template gives no usable file name for this picture: " + why;
      return false;
    }
    intended = *base;
  }
  intended_ = intended;
  return true;
}

bool GetRun::knownCopyIn(const PictureInfo& picture, const std::string& folder,
                         PictureOutcome* outcome) {
  for (const KnownCopy& copy : copies_) {
    const size_t slash = copy.path.rfind('/');
    if (slash == std::string::npos || copy.path.substr(0, slash) != folder) continue;
    const std::string name = copy.path.substr(slash + 1);
    if (taken_[folder].count(FoldCase(name)) != 0) continue;
    bool byContent = false;
    int error = 0;
    if (holds(copy.path, picture, &byContent, &error) != Spot::kSame) continue;
    taken_[folder].insert(FoldCase(name));
    Spot spot;
    spot.kind = Spot::kSame;
    spot.name = name;
    spot.byContent = byContent;
    outcome->path = copy.path;
    foundThere(picture, spot, outcome);
    return true;
  }
  return false;
}

std::string GetRun::expectedHash(const PictureInfo& picture) {
  if (stagedIndex_ == picture.index && stagedHash_.empty()) stagedHash_ = stagedDigest_.Wait();
  if (stagedIndex_ == picture.index && !stagedHash_.empty()) return stagedHash_;
  for (const KnownCopy& copy : copies_)
    if (!copy.sha256.empty()) return copy.sha256;
  return "";
}

Spot::Kind GetRun::holds(const std::string& path, const PictureInfo& picture, bool* byContent,
                         int* error) {
  *byContent = false;
  *error = 0;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    *error = errno;
    return errno == ENOENT ? Spot::kFree : Spot::kNone;
  }
  if (SamePicture(st, picture)) return Spot::kSame;
  if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != picture.size) return Spot::kNone;
  const std::string expected = expectedHash(picture);
  if (expected.empty()) return Spot::kMaybe;
  std::string why;
  if (Sha256OfFile(path, &why) != expected) return Spot::kNone;
  *byContent = true;
  return Spot::kSame;
}

bool GetRun::followersFit(const std::string& folder, const std::string& name, bool mayReplace,
                          std::string* blocked) {
  const std::set<std::string>& taken = taken_[folder];
  for (const PictureInfo* follower : followers_) {
    const std::string own = FollowingName(name, SafeFileName(follower->name));
    struct stat st;
    bool fits = taken.count(FoldCase(own)) == 0;
    // What only its bytes can tell, and what cannot be looked at, the
    // follower's own search settles.
    if (fits && lstat((folder + "/" + own).c_str(), &st) == 0)
      fits = SamePicture(st, *follower) ||
             (S_ISREG(st.st_mode) &&
              (mayReplace || static_cast<uint64_t>(st.st_size) == follower->size));
    if (!fits) {
      *blocked = own;
      return false;
    }
  }
  return true;
}

bool GetRun::templateName(const PictureInfo& picture, const std::string& folder, std::string* name,
                          std::string* why) {
  const bool numbered = HasSeq(options_.nameTemplate);
  const int seq = numbered ? nextSeq(folder) : 0;
  if (!NameFromTemplate(options_.nameTemplate, picture, {model_, seq}, name, why)) return false;
  if (numbered) seq_ = seq;
  return true;
}

// After the highest number the folder holds for the template (read once per
// folder), and after the run's last one; from --seq-start N when given.
int GetRun::nextSeq(const std::string& folder) {
  if (options_.seqStart > 0) return seq_ == 0 ? options_.seqStart : seq_ + 1;
  auto [found, fresh] = highestSeq_.try_emplace(folder, 0);
  if (fresh) found->second = HighestSeq(options_.nameTemplate, FolderNames(folder));
  return std::max(seq_, found->second) + 1;
}

// The picture's name on disk: the camera's name made safe, unique in this run
// even on a file system that ignores case. Where a file is already there
// under it and is not this picture (another camera's IMG_0001.JPG, a file
// counter that was reset, a folder, a symbolic link, whatever it is), the
// next free NAME~N.EXT; a file that is this picture ends the search. A file
// of the picture's size whose time differs is this picture when its bytes
// are the picture's (the history's hash, or the download's): kMaybe when
// neither is known yet. A picture with followers takes a name under which
// theirs are free too.
Spot GetRun::findSpot(const PictureInfo& picture, const std::string& folder,
                      const std::string& base, bool mayReplace) {
  std::set<std::string>& taken = taken_[folder];
  Spot spot;
  spot.base = base;
  for (int n = 1; n <= kMaxVariants; ++n) {
    std::string name = n == 1 ? base : NumberedName(base, n);
    if (taken.count(FoldCase(name)) != 0) continue;
    spot.name = name;
    bool byContent = false;
    int error = 0;
    Spot::Kind kind = holds(folder + "/" + name, picture, &byContent, &error);
    if (kind == Spot::kNone && error != 0) {
      spot.error = error;
      return spot;
    }
    if (kind == Spot::kMaybe) {
      // Decided once the bytes are known; the name is not taken meanwhile.
      spot.kind = Spot::kMaybe;
      return spot;
    }
    // --overwrite: a regular file of another picture goes once the new copy is complete.
    struct stat st;
    if (kind == Spot::kNone && mayReplace && lstat((folder + "/" + name).c_str(), &st) == 0 &&
        S_ISREG(st.st_mode))
      kind = Spot::kReplace;
    std::string blocked;
    if (kind == Spot::kNone ||
        (kind != Spot::kSame && !followersFit(folder, name, mayReplace, &blocked))) {
      if (spot.passed.empty()) spot.passed = blocked.empty() ? name : blocked;
      continue;
    }
    spot.kind = kind;
    spot.byContent = byContent;
    taken.insert(FoldCase(name));
    return spot;
  }
  spot.name = base;
  spot.kind = Spot::kNone;
  return spot;
}

std::string GetRun::renameNote(const PictureInfo& picture, const Spot& spot) const {
  if (spot.name == picture.name) return "";
  const std::string& base = spot.base;
  std::string why;
  // A name from the template is the name asked for.
  if (options_.nameTemplate.empty() && spot.intended != picture.name)
    why = "the camera calls it " + Printable(picture.name);
  if (spot.follows && base != spot.intended)
    why += (why.empty() ? "" : "; ") + std::string("beside the file it goes with");
  if (!spot.passed.empty()) {
    why += (why.empty() ? "" : "; ") + std::string("the ") + Printable(spot.passed) +
           " there is another file";
  } else if (spot.name != base) {
    why += (why.empty() ? "" : "; ") + std::string("another picture of this run has its name");
  }
  if (why.empty()) return "";
  return (options_.dryRun ? "would be saved as " : "saved as ") + Printable(spot.name) + ": " + why;
}

}  // namespace zirn::host
