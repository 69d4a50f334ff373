// zirn info: the plug-in's version record and host API revision, the revision
// of zirn's extensions it offers (0: none), and the camera attached now (the
// model the plug-in names when it attaches one).
#include <CLI/CLI.hpp>

#include <cstring>

#include "host/cli/command.h"
#include "host/session/exit_codes.h"
#include "host/term/safe_text.h"
#include "host/session/session.h"

namespace zirn::host {
namespace {

// A text field of the version record, read no further than its size.
std::string Field(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

class InfoCommand : public Command {
 public:
  void Setup(CLI::App& app) override {
    app.add_flag("--no-camera", noCamera_, "Do not look for a camera");
  }

  int Run(Session& session) override {
    if (int status = session.Load(); status != kExitOk) return status;
    const Plugin& entry = session.Entry();
    api::PluginVersion version{};
    entry.getPluginVersion(&version);
    const std::string name = Field(version.name, sizeof version.name);
    const std::string author = Field(version.author, sizeof version.author);
    const int32_t revision = entry.getZirnApiRevision();

    std::string camera;
    if (!noCamera_) {
      // Without a camera, Open explains what to check; info still reports.
      if (session.Open() == kExitOk) camera = session.Model();
    }
    Output& out = session.Out();
    if (out.Json()) {
      nlohmann::json versions = nlohmann::json::array();
      for (int32_t v : version.values) versions.push_back(v);
      nlohmann::json doc = {{"plugin", {{"name", name}, {"author", author}, {"version", versions}}},
                            {"api_revision", revision},
                            {"extension_revision", session.ExtensionRevision()}};
      doc["camera"] = camera.empty() ? nlohmann::json(nullptr) : nlohmann::json(camera);
      out.Document(doc);
    } else {
      out.Data("plug-in:      " + Printable(name));
      out.Data("author:       " + Printable(author));
      std::string values;
      for (int32_t v : version.values) values += (values.empty() ? "" : " ") + std::to_string(v);
      out.Data("version:      " + values);
      out.Data("API revision: " + std::to_string(revision));
      const int32_t extensions = session.ExtensionRevision();
      out.Data("extensions:   " + (extensions > 0 ? "revision " + std::to_string(extensions)
                                                    : std::string("none (every file, folders and "
                                                                  "orientation unknown)")));
      out.Data("camera:       " + (camera.empty() ? std::string("none") : Printable(camera)));
    }
    return kExitOk;
  }

 private:
  bool noCamera_ = false;
};

}  // namespace

std::unique_ptr<Command> MakeInfoCommand() { return std::make_unique<InfoCommand>(); }

}  // namespace zirn::host
