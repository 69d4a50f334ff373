// zirn info: the plug-in's version record and host API revision, the revision
// of zirn's extensions it offers (0: none), the models it drives, and the
// camera attached now (the model the plug-in names when it attaches one). No
// camera attached is said in one line and ends with kExitNoCamera, unless
// --no-camera said not to look.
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

// "it drives 18 USB models: zirn models"; without the extensions the
// identities are not known.
std::string ModelsLine(size_t models, int usbModels, bool known) {
  if (!known) return "it names " + std::to_string(models) + " models: zirn models";
  return "it drives " + std::to_string(usbModels) + " USB models: zirn models";
}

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
    bool missing = false;
    if (!noCamera_) {
      // Without a camera info still reports the plug-in; `list` explains what to check.
      if (session.Open(false) == kExitOk) {
        camera = session.Model();
      } else {
        missing = true;
      }
    }
    // The plug-in calls itself after one model; it drives every model with a USB identity.
    std::vector<std::string> names;
    entry.getSupportedCameras(&names);
    int usbModels = 0;
    for (size_t i = 0; i < names.size(); ++i) {
      uint16_t vendor = 0, product = 0;
      usbModels += entry.getModelUsbId != nullptr &&
                   entry.getModelUsbId(static_cast<int32_t>(i), &vendor, &product) == 1;
    }
    Output& out = session.Out();
    if (out.Json()) {
      nlohmann::json versions = nlohmann::json::array();
      for (int32_t v : version.values) versions.push_back(v);
      nlohmann::json doc = {{"plugin", {{"name", name}, {"author", author}, {"version", versions}}},
                            {"api_revision", revision},
                            {"extension_revision", session.ExtensionRevision()}};
      doc["models"] = names.size();
      if (entry.getModelUsbId != nullptr) doc["usb_models"] = usbModels;
      doc["camera"] = camera.empty() ? nlohmann::json(nullptr) : nlohmann::json(camera);
      out.Document(doc);
    } else {
      out.Data("plug-in:      " + Printable(name) + " (its own name; " +
               ModelsLine(names.size(), usbModels, entry.getModelUsbId != nullptr) + ")");
      out.Data("author:       " + Printable(author));
      std::string values;
      for (int32_t v : version.values) values += (values.empty() ? "" : " ") + std::to_string(v);
      out.Data("version:      " + values);
      out.Data("API revision: " + std::to_string(revision));
      const int32_t extensions = session.ExtensionRevision();
      out.Data("extensions:   " + (extensions > 0 ? "revision " + std::to_string(extensions)
                                                  : std::string("none (every file, folders and "
                                                                "orientation unknown)")));
      out.Data("camera:       " + (!camera.empty() ? Printable(camera)
                                   : noCamera_     ? std::string("not looked for (--no-camera)")
                                                   : std::string("none found")));
    }
    if (missing) {
      out.Error(
          "no camera found (zirn list says what to check; zirn info --no-camera does not look)");
      return kExitNoCamera;
    }
    return kExitOk;
  }

 private:
  bool noCamera_ = false;
};

}  // namespace

std::unique_ptr<Command> MakeInfoCommand() { return std::make_unique<InfoCommand>(); }

}  // namespace zirn::host
