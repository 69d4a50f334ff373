// `zirn config`: the settings in force for get and watch, each with where it
// comes from: the settings file (and its line) or zirn's default. With --json
// one document {"file": path, "found": bool, "settings": {key: {"value",
// "source", "line"}}}. A bad file is shown as get would show it (exit 78).
#include <CLI/CLI.hpp>

#include "host/cli/command.h"
#include "host/cli/get_command.h"
#include "host/session/exit_codes.h"
#include "host/session/session.h"
#include "host/term/safe_text.h"
#include "host/transfer/destination.h"

namespace zirn::host {
namespace {

// One row of the output, filled with the default first and overwritten when the file sets the key.
// A line of 0 marks the default, so a setting from the file needs a line of 1 or more.
struct Shown {
  std::string key;
  nlohmann::json value;   // null: not set
  std::string text;       // the value for people
  int line = 0;           // 0: zirn's default
  std::string byDefault;  // what the default means
};

// An unset setting leaves the default row untouched. The raw value goes to the JSON document, the
// text to the table for people.
template <typename T>
void Take(Shown* shown, const std::optional<FileSetting<T>>& setting, const std::string& text) {
  if (!setting) return;
  shown->value = setting->value;
  shown->text = text;
  shown->line = setting->line;
}

std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : ", ") + word;
  return text;
}

class ConfigCommand : public Command {
 public:
  void Setup(CLI::App& app) override {}

  int Run(Session& session) override {
    Output& out = session.Out();
    Settings settings;
    if (int status = ReadSettings(out, &settings); status != kExitOk) return status;

    // The code below addresses these rows by index, 0 to 5, so a row added or moved here means
    // changing those numbers too.
    std::vector<Shown> shown = {
        {"destination", PicturesFolder(), Printable(PicturesFolder()), 0, "your pictures folder"},
        {"folders", nullptr, "(none)", 0, "every picture straight in the destination"},
        {"name", nullptr, "(none)", 0, "the camera's own file names"},
        {"backup", nullptr, "(none)", 0, "no second copy"},
        {"kinds", nullptr, "(all)", 0, "every kind the camera lists"},
        {"verify", false, "false", 0, "copies are not read back"},
    };
    // Runs before Take has looked at the setting, so it must cope with an unset one; Take then
    // ignores the empty string.
    auto text = [](const auto& setting) {
      return setting ? Printable(setting->value) : std::string();
    };
    Take(&shown[0], settings.destination, text(settings.destination));
    Take(&shown[1], settings.folders, text(settings.folders));
    Take(&shown[2], settings.name, text(settings.name));
    Take(&shown[3], settings.backup, text(settings.backup));
    // Kinds are enum values in a list, so they are turned into names here and do not go through
    // Take: JSON gets an array, people a comma-separated text.
    if (settings.kinds) {
      std::vector<std::string> names;
      for (PictureKind kind : settings.kinds->value) names.push_back(KindName(kind));
      shown[4].value = names;
      shown[4].text = Joined(names);
      shown[4].line = settings.kinds->line;
    }
    // The first test guards the second, since an unset verify has no value to read.
    Take(&shown[5], settings.verify, settings.verify && settings.verify->value ? "true" : "false");

    if (out.Json()) {
      nlohmann::json values = nlohmann::json::object();
      for (const Shown& s : shown) {
        nlohmann::json entry = {{"value", s.value}, {"source", s.line ? "file" : "default"}};
        // A default has no "line" key at all, rather than a line of 0.
        if (s.line) entry["line"] = s.line;
        values[s.key] = entry;
      }
      out.Document({{"file", settings.path}, {"found", settings.found}, {"settings", values}});
      return kExitOk;
    }
    for (const Shown& s : shown) {
      std::string value = s.text;
      // Short values are padded to 28 so that the sources line up; a longer one is kept whole and
      // pushes its source to the right.
      if (value.size() < 28) value.resize(28, ' ');
      std::string key = s.key;
      // This resize would cut a key longer than 12; the longest now, "destination", has 11 and so
      // keeps one space after it.
      key.resize(12, ' ');
      out.Data(key + value + "  " +
               (s.line ? "from " + Printable(settings.path) + ":" + std::to_string(s.line)
                       : "default: " + s.byDefault));
    }
    // Tested before found, because an empty path means there was no place to look for a file.
    if (settings.path.empty()) {
      out.Note("no settings file: neither XDG_CONFIG_HOME nor HOME is set");
    } else if (!settings.found) {
      out.Note("no settings file at " + Printable(settings.path) +
               " (every setting is its default)");
    } else {
      out.Note("settings file: " + Printable(settings.path) + "; the command line wins over it");
    }
    return kExitOk;
  }
};

}  // namespace

std::unique_ptr<Command> MakeConfigCommand() { return std::make_unique<ConfigCommand>(); }

}  // namespace zirn::host
