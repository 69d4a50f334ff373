/*
 * Turns a command's selection words into the pictures they name. The words are first cut at their
 * commas; each part is then read either as a number range or as a name or pattern, and sets flags
 * in a vector that runs parallel to the listing. The flagged pictures are copied out only after
 * the last part has passed, so overlapping parts give a picture once and in listing order. The
 * first part that fails ends the work with its reason in the error string and leaves the chosen
 * list empty.
 */
#include "host/session/selection.h"

#include <fnmatch.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include "host/session/listing_view.h"
#include "host/term/safe_text.h"

namespace zirn::host {
namespace {

// Keeps out the sign and the leading blanks that strtol would accept.
bool AllDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

bool ParseIndex(const std::string& text, long* out) {
  // Nine digits at most, so the value (up to 999999999) fits even a 32-bit long and strtol cannot
  // overflow. Leading zeros count towards the nine.
  if (!AllDigits(text) || text.size() > 9) return false;
  *out = std::strtol(text.c_str(), nullptr, 10);
  return true;
}

// The comma-separated parts of every word. A word that is empty, or has an
// empty part ("", ",", "1,,3", a script's "$SEL" left unset), is refused:
// only the absence of any word means every picture.
bool Split(const std::vector<std::string>& words, std::vector<std::string>* parts,
           std::string* error) {
  for (const std::string& word : words) {
    size_t start = 0;
    for (;;) {
      size_t comma = word.find(',', start);
      // With no comma left the length is npos, which takes the rest of the word. After a trailing
      // comma, as in "1,", start equals the word's size and substr gives "", so the word is
      // refused below.
      std::string part = word.substr(start, comma == std::string::npos ? comma : comma - start);
      if (part.empty()) {
        *error = word.empty() ? std::string(
                                    "an empty selection word selects nothing: leave it "
                                    "out to mean every picture")
                              : "'" + Printable(word) +
                                    "' has an empty part between its commas: it selects nothing";
        return false;
      }
      parts->push_back(part);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  return true;
}

// Marks the pictures whose numbers (not all there) are in one range; false
// with the reason.
bool MarkNumbered(const std::string& part, const std::vector<int64_t>& numbers,
                  std::vector<bool>* marked, std::string* error) {
  // Only the first dash splits: "1-2-3" leaves "2-3" as its end and "-5" leaves "" as its start,
  // and ParseIndex refuses both.
  size_t dash = part.find('-');
  long first = 0, last = 0;
  const bool open = dash != std::string::npos && dash + 1 == part.size();
  // A single number becomes a range of one: the comma expression copies first into last and yields
  // true.
  bool ok = dash == std::string::npos ? ParseIndex(part, &first) && (last = first, true)
                                      : ParseIndex(part.substr(0, dash), &first) &&
                                            (open || ParseIndex(part.substr(dash + 1), &last));
  // The numbers may have gaps and go beyond the count of pictures, so an open range has no upper
  // end here.
  if (ok && open) last = std::numeric_limits<long>::max();
  if (!ok || first < 1 || last < first) {
    *error = !ok         ? "'" + Printable(part) + "' is not a number range (such as 3, 1-5 or 9-)"
             : first < 1 ? "'" + Printable(part) + "' is not a number range: numbers start at 1"
                         : "'" + Printable(part) + "' is not a number range: it runs backwards";
    return false;
  }
  bool any = false;
  // Gaps inside a range are fine as long as something falls in it: with numbers 3, 7 and 12,
  // "5-10" marks the 7, while "4-6" is refused. The numbers must not outnumber the pictures, since
  // i also indexes marked.
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (numbers[i] >= first && numbers[i] <= last) (*marked)[i] = any = true;
  }
  if (!any) {
    *error = "nothing is numbered " + Printable(part);
    return false;
  }
  return true;
}

// Marks the pictures of one index range; false with the reason.
bool MarkRange(const std::string& part, size_t count, std::vector<bool>* marked,
               std::string* error) {
  size_t dash = part.find('-');
  long first = 0, last = 0;
  // An open range ends at the last picture: with 12 pictures "9-" becomes 9 to 12.
  bool ok = dash == std::string::npos
                ? ParseIndex(part, &first) && (last = first, true)
                : ParseIndex(part.substr(0, dash), &first) &&
                      (dash + 1 == part.size() ? (last = static_cast<long>(count), true)
                                               : ParseIndex(part.substr(dash + 1), &last));
  if (!ok) {
    *error = "'" + Printable(part) + "' is not an index range (such as 3, 1-5 or 9-)";
    return false;
  }
  if (first < 1) {
    *error = "'" + Printable(part) + "' is not an index range: pictures are numbered from 1";
    return false;
  }
  // Tested before the backwards check: "9-" with 5 pictures has last = 5 and would otherwise be
  // reported as running backwards. It also refuses every range when there are no pictures.
  if (first > static_cast<long>(count)) {
    *error = "there is no picture " + std::to_string(first) + ": the camera holds " +
             std::to_string(count);
    return false;
  }
  if (last < first) {
    *error = "'" + Printable(part) + "' is not an index range: it runs backwards (say " +
             std::to_string(last) + "-" + std::to_string(first) + ")";
    return false;
  }
  // An end past the last picture is refused, not cut down to the count.
  if (static_cast<size_t>(last) > count) {
    *error = "there is no picture " + std::to_string(last) + ": the camera holds " +
             std::to_string(count);
    return false;
  }
  for (long i = first; i <= last; ++i) (*marked)[static_cast<size_t>(i - 1)] = true;
  return true;
}

// The last `count` components of the picture's camera path, '/' between
// them; "" when the path has fewer (or the folder is not known).
std::string PathTail(const PictureInfo& picture, size_t count) {
  // Folders use '\' between components: "DCIM\100CANON" with the name IMG_0001.JPG and count 2
  // gives "100CANON/IMG_0001.JPG".
  if (picture.folder.empty()) return "";
  std::vector<std::string> components;
  size_t from = 0;
  for (;;) {
    size_t slash = picture.folder.find('\\', from);
    components.push_back(
        picture.folder.substr(from, slash == std::string::npos ? slash : slash - from));
    if (slash == std::string::npos) break;
    from = slash + 1;
  }
  components.push_back(picture.name);
  if (count > components.size()) return "";
  std::string tail;
  for (size_t i = components.size() - count; i < components.size(); ++i)
    tail += (tail.empty() ? "" : "/") + components[i];
  return tail;
}

bool Matches(const std::string& part, const PictureInfo& picture) {
  if (part.find('/') == std::string::npos)
    return fnmatch(part.c_str(), picture.name.c_str(), FNM_CASEFOLD) == 0;
  const size_t components = static_cast<size_t>(std::count(part.begin(), part.end(), '/')) + 1;
  const std::string tail = PathTail(picture, components);
  return !tail.empty() && fnmatch(part.c_str(), tail.c_str(), FNM_CASEFOLD | FNM_PATHNAME) == 0;
}

bool IsPlainName(const std::string& part) {
  return part.find_first_of("/*?[") == std::string::npos;
}

// The reason a plain name that names pictures in several folders is refused.
std::string Ambiguous(const std::string& part, const std::vector<PictureInfo>& all,
                      const std::vector<size_t>& matched) {
  // Expects at least one match, because the example in the message is built from the first.
  std::vector<std::string> folders;
  std::string indices;
  for (size_t i : matched) {
    if (std::find(folders.begin(), folders.end(), all[i].folder) == folders.end())
      folders.push_back(all[i].folder);
    // The picture's own index is 0-based; one is added to give the number a range would take.
    indices += (indices.empty() ? "" : ", ") + std::to_string(all[i].index + 1);
  }
  std::string shown;
  for (const std::string& f : folders) shown += (shown.empty() ? "" : ", ") + ShownFolder(f);
  const PictureInfo& first = all[matched.front()];
  return "'" + Printable(part) + "' names pictures in " + std::to_string(folders.size()) +
         " folders (" + shown + "): say which, as " + Printable(first.FolderName()) + "/" +
         Printable(first.name) + ", or by index (" + indices + ")";
}

}  // namespace

bool SelectPictures(const std::vector<std::string>& words, const std::vector<PictureInfo>& all,
                    std::vector<PictureInfo>* chosen, std::string* error,
                    const SelectRules& rules) {
  chosen->clear();
  std::vector<std::string> parts;
  if (!Split(words, &parts, error)) return false;
  // Without words every flag starts true and the loop below has nothing to do.
  std::vector<bool> marked(all.size(), words.empty());
  for (const std::string& part : parts) {
    // Digits and dashes alone are read as a range, so a picture named just "1234" cannot be chosen
    // by that name; "IMG-1" still goes to the name matching.
    const bool range = part.find_first_not_of("0123456789-") == std::string::npos;
    if (range) {
      const bool ok = rules.numbers.empty() ? MarkRange(part, all.size(), &marked, error)
                                            : MarkNumbered(part, rules.numbers, &marked, error);
      if (!ok) return false;
      continue;
    }
    std::vector<size_t> matched;
    for (size_t i = 0; i < all.size(); ++i)
      if (Matches(part, all[i])) matched.push_back(i);
    if (matched.empty()) {
      *error = "no picture on the camera matches '" + Printable(part) + "'";
      // The hint is added only when no picture has a folder, since then no part with a '/' can
      // match.
      const bool folders = std::any_of(all.begin(), all.end(),
                                       [](const PictureInfo& p) { return !p.folder.empty(); });
      if (part.find('/') != std::string::npos && !folders && !all.empty())
        *error += " (the camera plug-in does not tell the pictures' folders)";
      return false;
    }
    if (rules.oneFolderPerName && IsPlainName(part)) {
      // Comparing each match with the first is enough to find a second folder.
      for (size_t i : matched) {
        if (all[i].folder != all[matched.front()].folder) {
          *error = Ambiguous(part, all, matched);
          return false;
        }
      }
    }
    for (size_t i : matched) marked[i] = true;
  }
  for (size_t i = 0; i < all.size(); ++i)
    if (marked[i]) chosen->push_back(all[i]);
  return true;
}

}  // namespace zirn::host
