/*
 * Makes file names from a template, checks a template before use, and reads numbers back out of
 * existing names. Naming takes two passes: the brace fields are filled in first, then strftime
 * expands the result over the picture's clock, and the finished name is made safe and judged. The
 * check looks at the codes, then runs both passes on a sample picture. For numbering, the template
 * becomes a regular expression instead, so a change to the template's syntax has to be made in
 * FillFields, CheckCodes and SeqPattern alike.
 */
#include "host/transfer/name_template.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <regex>

#include "host/term/safe_text.h"
#include "host/transfer/destination.h"

namespace zirn::host {
namespace {

// A dot in first place starts a hidden name, not an extension: ".abc" gives "", while "a.b.JPG"
// gives "JPG".
std::string Extension(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? "" : name.substr(dot + 1);
}

std::string Stem(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// A value put into the strftime pattern stands for itself.
std::string Literal(const std::string& value) {
  std::string escaped;
  for (char c : value) {
    // strftime runs after the fields are filled in, so a value "50%d" goes in as "50%%d" and comes
    // out as "50%d", not with the day in it.
    if (c == '%') escaped += '%';
    escaped += c;
  }
  return escaped;
}

// The template with its fields filled in, ready for strftime; false with why
// when a field is unknown or a brace is unmatched.
bool FillFields(const std::string& t, const PictureInfo& picture, const NameFields& fields,
                std::string* out, std::string* why) {
  out->clear();
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '}') {
      if (i + 1 < t.size() && t[i + 1] == '}') {
        *out += '}';
        ++i;
        continue;
      }
      *why = "a '}' without its '{' (write }} for a brace)";
      return false;
    }
    if (t[i] != '{') {
      *out += t[i];
      continue;
    }
    if (i + 1 < t.size() && t[i + 1] == '{') {
      *out += '{';
      ++i;
      continue;
    }
    const size_t close = t.find('}', i);
    // find gives npos, the largest value, when no further '{' follows, so only a brace opened
    // before the close is refused, as in "{na{me}".
    if (close == std::string::npos || t.find('{', i + 1) < close) {
      *why = "a '{' without its '}' (write {{ for a brace)";
      return false;
    }
    const std::string field = t.substr(i + 1, close - i - 1);
    // Cleaned before it is split, so {stem} and {ext} are cut from the same text that {name}
    // gives.
    const std::string safeName = SafeFileName(picture.name);
    std::string value;
    if (field == "name") {
      value = safeName;
    } else if (field == "stem") {
      value = Stem(safeName);
    } else if (field == "ext") {
      value = Extension(safeName);
    } else if (field == "folder") {
      value = picture.FolderName().empty() ? "" : SafeFileName(picture.FolderName());
    } else if (field == "model") {
      value = fields.model.empty() ? "" : SafeFileName(fields.model);
    } else if (field == "seq" || field.rfind("seq:", 0) == 0) {
      int width = 0;
      if (field.size() > 4) {
        const std::string digits = field.substr(4);
        if (digits.size() > 1 || digits[0] < '1' || digits[0] > '9') {
          *why = "{" + Printable(field) + "}: the width of {seq:N} is one digit from 1 to 9";
          return false;
        }
        width = digits[0] - '0';
      }
      value = std::to_string(fields.seq);
      // The width is a minimum: with {seq:4}, 42 becomes 0042 and 12345 stays whole.
      if (static_cast<int>(value.size()) < width)
        value.insert(0, static_cast<size_t>(width) - value.size(), '0');
    } else {
      *why = "{" + Printable(field) +
             "} is no field (the fields: {name} {stem} {ext} {folder} {model} {seq} {seq:N})";
      return false;
    }
    *out += Literal(value);
    // Leaves i on the closing brace; the loop's own step moves past it.
    i = close;
  }
  return true;
}

// The strftime codes of the template: "" or why they cannot make a name.
std::string CheckCodes(const std::string& t) {
  static const std::string kCodes = "aAbBCdeFgGhHIjklmMpPsSuUVwWyYzZ%";
  for (size_t i = 0; i < t.size(); ++i) {
    // Unsigned, because bytes of UTF-8 text can be negative as plain char and would then pass for
    // control characters.
    const unsigned char c = static_cast<unsigned char>(t[i]);
    if (c < 0x20 || c == 0x7f) return "the template holds a control character; file names cannot";
    if (c == '/') return "the template holds a '/': it names the file (use --folders for folders)";
    if (c != '%') continue;
    // Steps over the optional parts in strftime's order (flags, width, then E or O) to reach the
    // letter that decides, as in "%-d" or "%03j". A '{' there is no code letter, so "%{ext}" is
    // refused and a code cannot run into a field's value.
    size_t j = i + 1;
    while (j < t.size() && std::strchr("_-0^#", t[j]) != nullptr) ++j;
    while (j < t.size() && t[j] >= '0' && t[j] <= '9') ++j;
    if (j < t.size() && (t[j] == 'E' || t[j] == 'O')) ++j;
    if (j >= t.size()) return "the template ends in the middle of a % code";
    if (kCodes.find(t[j]) == std::string::npos)
      return "the template holds " + Printable(t.substr(i, j + 1 - i)) +
             ", which makes no part of a file name (strftime codes such as %Y %m %d %H %M %S; "
             "not %n, %t, nor those that write a '/' or a space-separated date)";
    // Going on after the letter makes "%%n" a percent sign and a plain n, not the refused %n.
    i = j;
  }
  return "";
}

}  // namespace

std::string CheckNameTemplate(const std::string& nameTemplate) {
  if (nameTemplate.empty()) return "the template is empty";
  if (std::string why = CheckCodes(nameTemplate); !why.empty()) return why;
  PictureInfo sample;
  sample.name = "IMG_0042.JPG";
  sample.folder = "D:\\DCIM\\100CANON";
  sample.dateText = "2002-05-04 09:12:30";
  ParseCameraDate(&sample);
  std::string name, why;
  // Filled in here first so that a field error is returned in its own words; a failure in
  // NameFromTemplate is wrapped in the general rule below.
  if (!FillFields(nameTemplate, sample, {"Canon PowerShot S45", 42}, &name, &why)) return why;
  if (NameFromTemplate(nameTemplate, sample, {"Canon PowerShot S45", 42}, &name, &why)) return "";
  return "the template must give a file name one can see (not empty, not starting with '.', "
         "at most " +
         std::to_string(kMaxComponent) + " bytes): for IMG_0042.JPG " + why;
}

// Does not run CheckCodes, so it judges the expanded text itself. The name is written only on
// success; on false the caller's string is unchanged.
bool NameFromTemplate(const std::string& nameTemplate, const PictureInfo& picture,
                      const NameFields& fields, std::string* name, std::string* why) {
  std::string ignored;
  if (why == nullptr) why = &ignored;
  std::string pattern;
  // A template that names no extension keeps the camera's.
  std::string full = nameTemplate;
  if (full.find("{ext}") == std::string::npos && full.find("{name}") == std::string::npos &&
      !Extension(SafeFileName(picture.name)).empty())
    full += ".{ext}";
  if (!FillFields(full, picture, fields, &pattern, why)) return false;
  char text[4096];
  // A leading space keeps an empty result apart from a failure.
  const std::string spaced = " " + pattern;
  const size_t n =
      pattern.empty() ? 0 : strftime(text, sizeof text, spaced.c_str(), &picture.clock);
  // 0 means an empty pattern or a result too long for the buffer, 1 means the added space alone.
  if (n <= 1) {
    *why = "it gives no name";
    return false;
  }
  const std::string made(text + 1, n - 1);
  // Tested on the expanded text, since a code such as %D writes slashes that the template does not
  // show.
  if (made.find('/') != std::string::npos) {
    *why = "a code in it writes a '/'";
    return false;
  }
  // The rule is for the name as it lands: what the safe-name rule takes out
  // (a lone bidirectional mark, say) may leave it empty or hidden.
  const std::string safe = SafeFileName(made);
  if (std::string wrong = UnusableComponent(safe); !wrong.empty()) {
    *why = wrong;
    return false;
  }
  *name = safe;
  return true;
}

namespace {

std::string RegexLiteral(char c) {
  static const std::string kSpecial = "\\^$.|?*+()[]{}";
  return kSpecial.find(c) == std::string::npos ? std::string(1, c) : std::string("\\") + c;
}

// The names a template makes, as a pattern: strftime codes and fields match
// any text, the first {seq} a run of digits (captured). "" for a template
// without a {seq}.
std::string SeqPattern(const std::string& t) {
  // For example "%Y-{seq:3}" becomes ".+?-([0-9]+)" plus the optional extension, and
  // "2002-007.JPG" then yields 007.
  std::string pattern;
  bool captured = false;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '%' && i + 1 < t.size() && t[i + 1] == '%') {
      pattern += '%';
      ++i;
    } else if (t[i] == '%') {
      size_t j = i + 1;
      while (j < t.size() && std::strchr("_-0^#EO123456789", t[j]) != nullptr) ++j;
      pattern += ".+?";
      i = j;
    } else if ((t[i] == '{' || t[i] == '}') && i + 1 < t.size() && t[i + 1] == t[i]) {
      pattern += RegexLiteral(t[i]);
      ++i;
    } else if (t[i] == '{' && t.find('}', i) != std::string::npos) {
      const size_t close = t.find('}', i);
      const std::string field = t.substr(i + 1, close - i - 1);
      const bool seq = field == "seq" || field.rfind("seq:", 0) == 0;
      // A field may be empty, hence "*" where a code has "+". Both are lazy to leave the digits to
      // the capture: on "a12" a greedy match would leave it only the 2. The width is not enforced,
      // so numbers that outgrew it still count.
      pattern += seq && !captured ? "([0-9]+)" : seq ? "[0-9]+" : ".*?";
      captured = captured || seq;
      i = close;
    } else {
      pattern += RegexLiteral(t[i]);
    }
  }
  if (!captured) return "";
  // A template that names no extension keeps the camera's.
  if (t.find("{ext}") == std::string::npos && t.find("{name}") == std::string::npos)
    pattern += "(?:\\.[^.]*)?";
  return pattern;
}

// "trip-003~2.JPG" -> "trip-003.JPG": a variant is numbered as its name.
std::string WithoutVariant(const std::string& name) {
  const size_t dot = name.rfind('.');
  const size_t end = dot == std::string::npos || dot == 0 ? name.size() : dot;
  size_t digits = end;
  while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') --digits;
  // Needs digits right after a '~'; the test for digits == 0 also keeps the index below from
  // wrapping on a name such as "42.JPG".
  if (digits == end || digits == 0 || name[digits - 1] != '~') return name;
  return name.substr(0, digits - 1) + name.substr(end);
}

}  // namespace

// Asks the pattern instead of searching for "{seq", so the escaped "{{seq}}" does not count as a
// number.
bool HasSeq(const std::string& nameTemplate) { return !SeqPattern(nameTemplate).empty(); }

int HighestSeq(const std::string& nameTemplate, const std::vector<std::string>& names) {
  const std::string pattern = SeqPattern(nameTemplate);
  if (pattern.empty()) return 0;
  const std::regex matcher(pattern, std::regex::ECMAScript | std::regex::icase);
  int highest = 0;
  for (const std::string& name : names) {
    std::smatch match;
    const std::string plain = WithoutVariant(name);
    // The whole name has to match: for "trip-{seq}", "old-trip-003.JPG" is passed over, while
    // "TRIP-003.jpg" counts because case is ignored.
    if (!std::regex_match(plain, match, matcher)) continue;
    const std::string digits = match[1].str();
    // Past INT_MAX no number follows: such a name counts as none.
    if (digits.size() > 9) continue;
    // At most nine digits get here, so stoi cannot go out of range; padding drops out, 003
    // counting as 3.
    highest = std::max(highest, std::stoi(digits));
  }
  return highest;
}

}  // namespace zirn::host
