// Text from the camera is outside input: it never reaches a terminal or a path
// as it came.
#pragma once

#include <string>

namespace zirn::host {

// The text with every byte that could steer a terminal or break a line shown
// as an escape: control characters (C0, DEL, and C1 in UTF-8) as \xNN (\n, \t,
// \r as themselves escaped), invalid UTF-8 bytes as \xNN, and the backslash as
// "\\", so that the shown text is unambiguous. Printable UTF-8 passes as is.
std::string Printable(const std::string& text);

// A file name for the disk made from a camera name: control characters, '/',
// '\\' and invalid UTF-8 bytes become '_'; an empty name, "." and ".." become
// "_", "_." and "_..". Equal to the input when the input was already safe.
std::string SafeFileName(const std::string& cameraName);

// The name folded for comparing names as a case-insensitive file system would
// (ASCII letters only, as camera names are 8.3).
std::string FoldCase(const std::string& name);

// "IMG_0001.JPG" -> "IMG_0001~2.JPG": the nth variant of a name that is taken.
std::string NumberedName(const std::string& name, int n);

}  // namespace zirn::host
