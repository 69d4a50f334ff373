/*
 * Works out where pictures go: the user's pictures folder, a path made absolute, and a dated
 * subfolder below the destination. CheckFolderPattern vets a pattern's codes and then runs
 * DateFolder on a sample date, so a pattern meets the same rules there as with a real picture.
 * DateFolder in turn puts each path component through SafeFileName and UnusableComponent.
 */
#include "host/transfer/destination.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "host/term/safe_text.h"

namespace zirn::host {
namespace {

// HOME when it is an absolute path, else "".
std::string Home() {
  const char* home = std::getenv("HOME");
  return home != nullptr && home[0] == '/' ? home : "";
}

}  // namespace

std::string PicturesFolder() {
  const std::string home = Home();
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME counts as unset. Without it and without HOME there is no file to
  // read and no fallback either, hence the early "" below.
  std::string dirs = config != nullptr && config[0] == '/' ? std::string(config)
                     : home.empty()                        ? ""
                                                           : home + "/.config";
  if (dirs.empty()) return "";
  std::ifstream in(dirs + "/user-dirs.dirs");
  std::string line;
  const std::string key = "XDG_PICTURES_DIR=";
  while (std::getline(in, line)) {
    size_t start = line.find_first_not_of(" \t");
    // The key must be the first thing after the blanks, so a line commented out with '#' is passed
    // over.
    if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
    std::string value = line.substr(start + key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    if (value.rfind("$HOME", 0) == 0) {
      if (home.empty()) continue;
      // With HOME /home/u, "$HOME/Photos" becomes "/home/u/Photos". A value that comes out as the
      // home folder itself is not accepted below; the search then goes on to later lines and at
      // last to ~/Pictures.
      value = home + value.substr(5);
    }
    // The file's rule: a path is either $HOME-relative or absolute.
    if (!value.empty() && value[0] == '/' && value != home && value != home + "/") return value;
  }
  return home.empty() ? "" : home + "/Pictures";
}

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  // When the working folder cannot be had, the path comes back as it was, still relative.
  if (getcwd(cwd, sizeof cwd) == nullptr) return path;
  std::string base = cwd;
  if (path.empty() || path == ".") return base;
  // A base of "/" is dropped so that "a" gives "/a", not "//a".
  return (base == "/" ? "" : base) + "/" + path;
}

std::string UnusableComponent(const std::string& safeName) {
  if (safeName.empty()) return "it is empty once made safe";
  // Tested before the leading dot, or these two would be reported as hidden files.
  if (safeName == "." || safeName == "..") return "'" + safeName + "' names no file of its own";
  if (safeName[0] == '.')
    return "it would be '" + Printable(safeName) + "', a hidden file (it starts with '.')";
  if (safeName.size() > kMaxComponent)
    return "it would be " + std::to_string(safeName.size()) + " bytes long, over the " +
           std::to_string(kMaxComponent) + " a file system takes";
  return "";
}

bool DateFolder(const std::string& pattern, const PictureInfo& picture, std::string* folder,
                std::string* why) {
  std::string ignored;
  if (why == nullptr) why = &ignored;
  char text[4096];
  // strftime returns 0 both for an empty result and for one that does not fit, and text is then
  // not to be read; so n is tested first below.
  size_t n = strftime(text, sizeof text, pattern.c_str(), &picture.clock);
  if (n == 0 || text[0] == '/') {
    *why = n == 0 ? "it gives no folder name" : "it gives an absolute path";
    return false;
  }
  // Trailing slashes go, so "%Y/" gives "2002" rather than a refused empty last component.
  std::string made(text, n);
  while (!made.empty() && made.back() == '/') made.pop_back();
  // Each folder name passes the rule picture names pass (a month's name in
  // the locale's words, say, is no camera input, but no terminal nor file
  // system should meet what it may hold).
  std::string result;
  size_t start = 0;
  for (;;) {
    size_t slash = made.find('/', start);
    std::string part = made.substr(start, slash == std::string::npos ? slash : slash - start);
    // What the safe-name rule drops whole (bidirectional marks) leaves
    // nothing of the name, which it would then call "_".
    const bool nothingLeft = !part.empty() && SafeFileName(part + "x") == "x";
    // "." and ".." skip SafeFileName and reach UnusableComponent as they stand, to be refused by
    // name. An empty part, as from "%Y//%m", stays empty and is refused too.
    const std::string safe = part == "." || part == ".."   ? part
                             : part.empty() || nothingLeft ? ""
                                                           : SafeFileName(part);
    // One bad component fails the whole pattern; *folder is set only after the last one has
    // passed.
    if (std::string wrong = UnusableComponent(safe); !wrong.empty()) {
      *why = "a folder name in it is unusable: " + wrong;
      return false;
    }
    result += (result.empty() ? "" : "/") + safe;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  *folder = result;
  return true;
}

std::string CheckFolderPattern(const std::string& pattern) {
  if (pattern.empty()) return "";
  // The codes strftime knows, each with its optional flags, width and E or O
  // modifier; %n and %t (a newline, a tab) are control characters.
  static const std::string kCodes = "aAbBcCdDeFgGhHIjklmMpPrRsSTuUVwWxXyYzZ+%";
  for (size_t i = 0; i < pattern.size(); ++i) {
    // Unsigned, because bytes of UTF-8 letters may be negative as plain char and would then pass
    // for control characters.
    const unsigned char c = static_cast<unsigned char>(pattern[i]);
    if (c < 0x20 || c == 0x7f) return "the pattern holds a control character; folder names cannot";
    if (c != '%') continue;
    size_t j = i + 1;
    while (j < pattern.size() && std::strchr("_-0^#", pattern[j]) != nullptr) ++j;
    while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9') ++j;
    if (j < pattern.size() && (pattern[j] == 'E' || pattern[j] == 'O')) ++j;
    if (j >= pattern.size()) return "the pattern ends in the middle of a % code";
    if (pattern[j] == 'n' || pattern[j] == 't')
      return std::string("%") + pattern[j] +
             " makes a control character; folder names cannot hold one";
    // Unknown codes are stopped before DateFolder runs, since strftime's behaviour for them is
    // undefined.
    if (kCodes.find(pattern[j]) == std::string::npos)
      return "the pattern holds " + Printable(pattern.substr(i, j + 1 - i)) +
             ", which is no strftime code (see strftime(3): %Y, %m, %d ...)";
    // Continues after the code's last character, so the second '%' of "%%" does not start another
    // code.
    i = j;
  }
  PictureInfo sample;
  sample.dateText = "2002-05-04 09:12:30";
  std::string folder, why;
  if (ParseCameraDate(&sample) && DateFolder(pattern, sample, &folder, &why)) return "";
  return "the pattern must give a relative folder name (for example \"%Y/%Y-%m-%d\"), "
         "without empty, \".\", \"..\" or hidden parts: " +
         why;
}

}  // namespace zirn::host
