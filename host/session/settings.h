// The settings file: defaults a user sets once for get and watch, in
// $XDG_CONFIG_HOME/zirn/config.toml (else ~/.config/zirn/config.toml).
//
//   destination = "~/Pictures/camera"   # where pictures go (absolute, or from ~/)
//   folders     = "%Y/%Y-%m-%d"         # subfolders from each picture's date
//   name        = "%Y%m%d-{stem}"       # the file name template
//   backup      = "/media/backup/camera" # a second copy of each picture
//   kinds       = ["jpeg", "raw"]       # which kinds of file get fetches
//   verify      = true                  # read each copy back and compare
//
// Every key is optional; the command line wins over the file. A file that is
// not TOML, a key that is not one of these, or a value of the wrong type or
// shape is an error that names the file and the line; it is never ignored.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/session/picture_info.h"

namespace zirn::host {

// A value from the file and the line it is on.
template <typename T>
struct FileSetting {
  T value{};
  int line = 0;
};

struct Settings {
  std::string path;    // the file read, or "" when there is no place for one
  bool found = false;  // the file exists (a missing file sets nothing)
  std::optional<FileSetting<std::string>> destination;  // absolute, "~" expanded
  std::optional<FileSetting<std::string>> folders;
  std::optional<FileSetting<std::string>> name;
  std::optional<FileSetting<std::string>> backup;  // absolute, "~" expanded
  std::optional<FileSetting<std::vector<PictureKind>>> kinds;
  std::optional<FileSetting<bool>> verify;
};

// The keys of the file, in the order `zirn config` shows them.
const std::vector<std::string>& SettingKeys();

// $XDG_CONFIG_HOME/zirn/config.toml, else ~/.config/zirn/config.toml; "" when
// neither XDG_CONFIG_HOME nor HOME is an absolute path.
std::string DefaultSettingsPath();

// Reads the settings file at path into settings (path "" or a missing file:
// nothing set). false with "PATH:LINE: what is wrong" in error.
bool LoadSettings(const std::string& path, Settings* settings, std::string* error);

}  // namespace zirn::host
