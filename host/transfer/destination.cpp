#include "host/transfer/destination.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>

namespace zirn::host {
namespace {

std::string Home() {
  const char* home = std::getenv("HOME");
  return home != nullptr ? home : "";
}

}  // namespace

std::string PicturesFolder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string dirs = (config != nullptr && config[0] == '/' ? std::string(config)
                                                             : Home() + "/.config") +
                     "/user-dirs.dirs";
  std::ifstream in(dirs);
  std::string line;
  const std::string key = "XDG_PICTURES_DIR=";
  while (std::getline(in, line)) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
    std::string value = line.substr(start + key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    if (value.rfind("$HOME", 0) == 0) value = Home() + value.substr(5);
    // The file's rule: a path is either $HOME-relative or absolute.
    if (!value.empty() && value[0] == '/' && value != Home() && value != Home() + "/")
      return value;
  }
  return Home() + "/Pictures";
}

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) return path;
  std::string base = cwd;
  if (path.empty() || path == ".") return base;
  return (base == "/" ? "" : base) + "/" + path;
}

bool DateFolder(const std::string& pattern, const PictureInfo& picture, std::string* folder) {
  char text[1024];
  size_t n = strftime(text, sizeof text, pattern.c_str(), &picture.clock);
  if (n == 0 || text[0] == '/') return false;
  std::string result(text, n);
  while (!result.empty() && result.back() == '/') result.pop_back();
  size_t start = 0;
  for (;;) {
    size_t slash = result.find('/', start);
    std::string part = result.substr(start, slash == std::string::npos ? slash : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  *folder = result;
  return true;
}

std::string CheckFolderPattern(const std::string& pattern) {
  if (pattern.empty()) return "";
  PictureInfo sample;
  sample.dateText = "2002-05-04 09:12:30";
  std::string folder;
  if (ParseCameraDate(&sample) && DateFolder(pattern, sample, &folder)) return "";
  return "the pattern must give a relative folder name (for example \"%Y/%Y-%m-%d\"), "
         "without empty, \".\" or \"..\" parts";
}

}  // namespace zirn::host
