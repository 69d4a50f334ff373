// Text from the camera is outside input: it never reaches a terminal or a path
// as it came.
#pragma once

#include <string>
#include <string_view>

namespace zirn::host {

// The text with every byte that could steer a terminal or break a line shown
// as an escape: control characters (C0, DEL, and C1 in UTF-8) as \xNN (\n, \t,
// \r as themselves escaped), invalid UTF-8 bytes as \xNN, and the backslash as
// "\\", so that the shown text is unambiguous. The marks that reorder text
// on the screen (bidirectional embeddings, overrides and isolates, the
// left-to-right, right-to-left and Arabic letter marks) are shown as \uXXXX.
// Printable UTF-8 passes as is.
std::string Printable(const std::string& text);
// The same, appended to *out.
void AppendPrintable(std::string_view text, std::string* out);

// A file name for the disk made from a camera name: control characters, '/',
// '\\' and invalid UTF-8 bytes become '_'; the bidirectional marks above are
// left out; a name that is then empty, "." and ".." become "_", "_." and
// "_..". Equal to the input when the input was already safe.
std::string SafeFileName(const std::string& cameraName);

// JSON text as nlohmann::json writes it (which leaves every character from
// U+007F on as it is), with DEL, the C1 controls and the bidirectional marks
// written as \u escapes too, so that no string in it steers a terminal.
std::string TerminalSafeJson(const std::string& json);

// Appends text as one JSON string, quotes included: the bytes that
// TerminalSafeJson(nlohmann::json(text).dump()) gives (invalid UTF-8 replaced
// as nlohmann::json's replace handler does), without building a tree for it.
void AppendTerminalSafeJsonString(std::string_view text, std::string* out);

// The name folded for comparing names as a case-insensitive file system would
// (ASCII letters only, as camera names are 8.3).
std::string FoldCase(const std::string& name);

// "IMG_0001.JPG" -> "IMG_0001~2.JPG": the nth variant of a name that is taken.
std::string NumberedName(const std::string& name, int n);

}  // namespace zirn::host
