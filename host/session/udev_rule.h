// Whether the udev rule that gives users access to the cameras is installed
// (by the package, or by hand from packaging/), so that "no camera found" can
// say the right next step.
#pragma once

#include <string>
#include <vector>

namespace zirn::host {

// The folders udev reads its rules from, the administrator's first.
const std::vector<std::string>& UdevRuleFolders();

// The path of 70-zirn.rules in the first of folders that holds it, or "".
std::string InstalledUdevRule(const std::vector<std::string>& folders = UdevRuleFolders());

// What to check about camera access, for the "no camera found" message.
std::string CameraAccessHint(const std::string& installedRule);

}  // namespace zirn::host
