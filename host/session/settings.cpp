/*
 * Turns a TOML settings file into a Settings value, or into an error message that names the file
 * and, for a fault in its content, the line. LoadSettings reads and parses the whole text, then
 * hands each top-level key to a Reader, which checks the key against SettingKeys, then the type
 * and shape of its value, and stores it with its line number. The first error ends the load.
 * Whether a folder exists is not looked at here.
 */
#include "host/session/settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <toml++/toml.h>

#include "host/term/safe_text.h"

namespace zirn::host {
namespace {

// Words for an error message, with the article included so that they fit after "not". Integers and
// floats share one wording, and the default takes the date and time types.
std::string TypeName(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string:
      return "a string";
    case toml::node_type::integer:
      return "a number";
    case toml::node_type::floating_point:
      return "a number";
    case toml::node_type::boolean:
      return "true or false";
    case toml::node_type::array:
      return "a list";
    case toml::node_type::table:
      return "a table";
    default:
      return "a date or time";
  }
}

int LineOf(const toml::node& node) { return static_cast<int>(node.source().begin.line); }

// "~" and "~/..." from HOME; then the path must be absolute (a setting has no
// working folder to be relative to).
bool FolderPath(const std::string& text, std::string* path, std::string* why) {
  std::string value = text;
  if (value == "~" || value.rfind("~/", 0) == 0) {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
      *why = "starts with ~ but HOME is not set";
      return false;
    }
    // Dropping only the "~" keeps the slash: with HOME=/home/me, "~/Pictures" becomes
    // "/home/me/Pictures". A form such as "~other/x" is not expanded and fails the absolute path
    // test below.
    value = std::string(home) + value.substr(1);
  }
  if (value.empty() || value[0] != '/') {
    *why = "must be an absolute path or start with ~/";
    return false;
  }
  *path = value;
  return true;
}

class Reader {
 public:
  Reader(const std::string& path, Settings* settings) : path_(path), settings_(settings) {}

  // One key of the top table; false with error.
  bool Take(const std::string& key, const toml::node& node, std::string* error) {
    const int line = LineOf(node);
    // Always returns false, so that a check can write its message and leave Take in one return
    // statement.
    auto wrong = [&](const std::string& what) {
      *error = path_ + ":" + std::to_string(line) + ": " + key + " " + what;
      return false;
    };
    const std::vector<std::string>& keys = SettingKeys();
    // Unknown keys are turned away before any value is looked at; the branches below rely on it.
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
      std::string list;
      for (const std::string& k : keys) list += (list.empty() ? "" : ", ") + k;
      *error = path_ + ":" + std::to_string(line) + ": there is no setting \"" + Printable(key) +
               "\" (the settings are " + list + ")";
      return false;
    }
    if (key == "verify") {
      if (!node.is_boolean()) return wrong("must be true or false, not " + TypeName(node));
      settings_->verify = FileSetting<bool>{node.as_boolean()->get(), line};
      return true;
    }
    if (key == "kinds") {
      if (!node.is_array())
        return wrong("must be a list of kinds, such as [\"jpeg\", \"raw\"], not " + TypeName(node));
      FileSetting<std::vector<PictureKind>> kinds{{}, line};
      for (const toml::node& element : *node.as_array()) {
        // Null for an element that is not a string; the test below then skips KindFromName, and
        // the message gives the element's type instead of its text.
        const std::string* name = element.is_string() ? &element.as_string()->get() : nullptr;
        PictureKind kind;
        if (name == nullptr || !KindFromName(*name, &kind)) {
          std::string list;
          for (PictureKind k : kAllKinds)
            list += (list.empty() ? "" : ", ") + std::string(KindName(k));
          return wrong("holds " + (name ? "\"" + Printable(*name) + "\"" : TypeName(element)) +
                       ", which is not a kind (" + list + ")");
        }
        // A kind named twice is kept once, at its first place: ["raw", "jpeg", "raw"] gives raw,
        // jpeg.
        if (std::find(kinds.value.begin(), kinds.value.end(), kind) == kinds.value.end())
          kinds.value.push_back(kind);
      }
      if (kinds.value.empty()) return wrong("is empty: it would fetch nothing");
      settings_->kinds = kinds;
      return true;
    }
    if (!node.is_string()) return wrong("must be a string, not " + TypeName(node));
    const std::string text = node.as_string()->get();
    if (text.empty()) return wrong("is empty");
    // Holds the text as written; for the two folder keys FolderPath replaces it with the expanded
    // path, while the error still quotes what the user wrote.
    FileSetting<std::string> value{text, line};
    if (key == "destination" || key == "backup") {
      std::string why;
      if (!FolderPath(text, &value.value, &why)) return wrong("\"" + Printable(text) + "\" " + why);
      (key == "destination" ? settings_->destination : settings_->backup) = value;
    } else if (key == "folders") {
      settings_->folders = value;
    } else {
      // Only "name" can get here, since the other five keys are handled above. A key added to
      // SettingKeys needs its own branch, or its value would land in this field.
      settings_->name = value;
    }
    return true;
  }

 private:
  // A reference, not a copy: the path must outlive the Reader, as LoadSettings' parameter does.
  const std::string& path_;
  Settings* settings_;
};

}  // namespace

const std::vector<std::string>& SettingKeys() {
  // Built on the first call and kept for the whole run, so callers may hold the reference.
  static const std::vector<std::string> keys = {"destination", "folders", "name",
                                                "backup",      "kinds",   "verify"};
  return keys;
}

std::string DefaultSettingsPath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // A relative or empty XDG_CONFIG_HOME is passed over as if unset, and HOME is tried next.
  if (config && config[0] == '/') return std::string(config) + "/zirn/config.toml";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.config/zirn/config.toml";
  return "";
}

// Starts from an empty Settings, so nothing of an earlier load remains. After a false return the
// keys taken before the error are still set, so the result should not be used.
bool LoadSettings(const std::string& path, Settings* settings, std::string* error) {
  *settings = Settings{};
  settings->path = path;
  if (path.empty()) return true;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // A missing file is a success that leaves found false; another failure to open, such as a
    // denied permission, is an error.
    if (errno == ENOENT) return true;
    *error = path + ": cannot be read: " + std::strerror(errno);
    return false;
  }
  // Set before the content is read, so it is true even when reading or parsing then fails. An
  // empty file also counts as found and sets nothing.
  settings->found = true;
  std::stringstream content;
  content << in.rdbuf();
  if (in.bad()) {
    *error = path + ": cannot be read: " + std::strerror(errno);
    return false;
  }
  toml::table table;
  try {
    table = toml::parse(content.str(), path);
  } catch (const toml::parse_error& e) {
    *error = path + ":" + std::to_string(e.source().begin.line) + ": " +
             Printable(std::string(e.description()));
    return false;
  }
  Reader reader(path, settings);
  for (auto&& [key, node] : table) {
    std::string name(key.str());
    if (!reader.Take(name, node, error)) return false;
  }
  return true;
}

}  // namespace zirn::host
