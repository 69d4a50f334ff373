// Where downloaded pictures go.
#pragma once

#include <string>

#include "host/session/picture_info.h"

namespace zirn::host {

// The user's pictures folder: XDG_PICTURES_DIR from user-dirs.dirs
// ($XDG_CONFIG_HOME, else ~/.config), else ~/Pictures. "" when there is none
// to be had: HOME is not set to an absolute path and user-dirs.dirs names no
// absolute folder.
std::string PicturesFolder();

// The path made absolute against the working folder (nothing resolved).
std::string AbsolutePath(const std::string& path);

// NAME_MAX of the file systems pictures go to.
constexpr size_t kMaxComponent = 255;

// "" when a file or folder name, as SafeFileName made it, can be one that
// the user sees: not empty, not "." or "..", not hidden (a leading '.'), at
// most kMaxComponent bytes; else what is wrong with it. File names from a
// template and folders from a pattern pass it alike, in a dry run as in a
// real one.
std::string UnusableComponent(const std::string& safeName);

// The subfolder for a picture from a strftime pattern over its camera date
// ("%Y/%Y-%m-%d" -> "2001/2001-05-31"). false when the result is empty or
// absolute, or has a component that UnusableComponent refuses (why, when
// given, says which): every picture stays under the destination, in folders
// it can be seen in.
bool DateFolder(const std::string& pattern, const PictureInfo& picture, std::string* folder,
                std::string* why = nullptr);

// "" when the pattern makes a usable folder from a date, else why not (for
// the --folders option: a pattern that fails for an ordinary date fails for
// every picture).
std::string CheckFolderPattern(const std::string& pattern);

}  // namespace zirn::host
