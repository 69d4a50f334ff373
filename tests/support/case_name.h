// Names for the cases of parameterised tests, so that a case reads as words in
// the test list: "woken up, ready mark" becomes "WokenUpReadyMark".
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace zirn::test {

// Letters and digits of text, each word begun with a capital; "-" before a
// digit reads "Minus". Never empty.
inline std::string CaseName(std::string_view text) {
  std::string name;
  bool wordStart = true;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (std::isalnum(c)) {
      name += wordStart ? static_cast<char>(std::toupper(c)) : static_cast<char>(c);
      wordStart = false;
    } else {
      if (c == '-' && i + 1 < text.size() &&
          std::isdigit(static_cast<unsigned char>(text[i + 1])) &&
          (i == 0 || !std::isalnum(static_cast<unsigned char>(text[i - 1]))))
        name += "Minus";
      wordStart = true;
    }
  }
  return name.empty() ? "Unnamed" : name;
}

// The name generator for a parameter whose `what` field describes the case.
struct NameByWhat {
  template <typename Info>
  std::string operator()(const Info& info) const {
    return CaseName(info.param.what);
  }
};

}  // namespace zirn::test
