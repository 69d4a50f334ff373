/*
 * Looks for zirn's udev rule in a list of folders and words the advice on camera access to match
 * the result.
 */
#include "host/session/udev_rule.h"

#include <unistd.h>

namespace zirn::host {

const std::vector<std::string>& UdevRuleFolders() {
  static const std::vector<std::string> folders = {"/etc/udev/rules.d", "/run/udev/rules.d",
                                                   "/usr/lib/udev/rules.d", "/lib/udev/rules.d"};
  return folders;
}

std::string InstalledUdevRule(const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) {
    const std::string path = folder + "/70-zirn.rules";
    // Tests that the file can be read by this user, not merely that it exists; its content is not
    // checked.
    if (access(path.c_str(), R_OK) == 0) return path;
  }
  return "";
}

// Gives the end of a sentence, starting with "that" and without a full stop, so the caller
// supplies the words before it.
std::string CameraAccessHint(const std::string& installedRule) {
  if (!installedRule.empty()) {
    return "that you are at the machine's seat or in the plugdev group (the udev rule\n" +
           installedRule + " is installed; after joining the group, log in again)";
  }
  return "that the udev rule is installed (it is not: see \"A real camera\" in the README\n"
         "for installing packaging/70-zirn.rules) and you are at the machine's seat or in\n"
         "its group (plugdev)";
}

}  // namespace zirn::host
