// zirn models: the camera models the plug-in supports, in its table's order;
// with the plug-in's extensions, each model's USB identity, and a mark and a
// note on those that have none (serial-cable models zirn cannot reach).
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "host/cli/command.h"
#include "host/session/exit_codes.h"
#include "host/term/safe_text.h"
#include "host/session/session.h"

namespace zirn::host {
namespace {

// Works from the loaded plug-in alone: Run calls Load but not Open, the step in which a session
// waits for a camera. One USB entry per name is collected first, then both output forms are made
// from it.
class ModelsCommand : public Command {
 public:
  void Setup(CLI::App& app) override {}

  int Run(Session& session) override {
    if (int status = session.Load(); status != kExitOk) return status;
    const Plugin& entry = session.Entry();
    std::vector<std::string> names;
    entry.getSupportedCameras(&names);
    // Per model: "04a9:3041", "" for none, or nothing known (no extensions).
    std::vector<std::optional<std::string>> usb(names.size());
    // The extension may be absent, so the pointer is tested before each use. Models are asked for
    // by their position in names, so sorting or filtering names before this loop would pair them
    // with the wrong identities.
    if (entry.getModelUsbId != nullptr) {
      for (size_t i = 0; i < names.size(); ++i) {
        uint16_t vendor = 0, product = 0;
        const int32_t got = entry.getModelUsbId(static_cast<int32_t>(i), &vendor, &product);
        // 0 means no USB identity and 1 means both numbers were filled in; any other answer leaves
        // the entry unset, which is reported as unknown rather than as serial.
        if (got == 0) {
          usb[i] = "";
        } else if (got == 1) {
          // Two 16-bit numbers of four hex digits and a colon take 9 characters and the
          // terminator, so 16 is ample; vendor 0x4a9 is padded to 04a9.
          char id[16];
          std::snprintf(id, sizeof id, "%04x:%04x", vendor, product);
          usb[i] = id;
        }
      }
    }
    Output& out = session.Out();
    if (out.Json()) {
      nlohmann::json doc = {{"models", names}};
      if (entry.getModelUsbId != nullptr) {
        nlohmann::json details = nlohmann::json::array();
        for (size_t i = 0; i < names.size(); ++i) {
          nlohmann::json model = {{"name", names[i]}};
          // Three answers: null for unknown, false for an empty identity, true otherwise; usb_id
          // is added only to the last.
          model["usb"] = !usb[i] ? nlohmann::json(nullptr) : nlohmann::json(!usb[i]->empty());
          if (usb[i] && !usb[i]->empty()) model["usb_id"] = *usb[i];
          if (usb[i] && usb[i]->empty()) model["connection"] = "serial";
          details.push_back(model);
        }
        doc["model_details"] = details;
      }
      out.Document(doc);
    } else {
      int serial = 0;
      for (size_t i = 0; i < names.size(); ++i) {
        std::string line = Printable(names[i]);
        if (usb[i]) {
          // max keeps a name longer than 28 characters whole, where a plain resize to 28 would cut
          // it.
          line.resize(std::max<size_t>(line.size(), 28), ' ');
          line += usb[i]->empty() ? "no USB (serial cable only): zirn cannot reach it" : *usb[i];
          serial += usb[i]->empty();
        }
        out.Data(line);
      }
      if (serial > 0)
        out.Note(std::to_string(serial) + " of these " + std::to_string(names.size()) +
                 " models connect by a serial cable only and cannot be used with zirn, which "
                 "speaks USB; the others are found when plugged in (USB vendor:product shown).");
    }
    return kExitOk;
  }
};

}  // namespace

std::unique_ptr<Command> MakeModelsCommand() { return std::make_unique<ModelsCommand>(); }

}  // namespace zirn::host
