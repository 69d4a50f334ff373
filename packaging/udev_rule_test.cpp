// The udev rule must let users open every camera that the plug-in recognises on
// the bus, and nothing else; a missed or mistyped identity leaves a user with a
// camera that only root can reach.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "camera/supported_models.h"

namespace {

using Identity = std::pair<unsigned, unsigned>;

struct RuleFile {
  std::vector<std::string> rules;  // lines that are not comments or blank
  std::string error;
};

RuleFile ReadRules() {
  RuleFile file;
  std::ifstream in(ZIRN_UDEV_RULE);
  if (!in) {
    file.error = "cannot read " ZIRN_UDEV_RULE;
    return file;
  }
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    file.rules.push_back(line);
  }
  return file;
}

// One rule as it must be written: the sysfs attributes hold lower-case hex,
// and udev compares them as text, so "04A9" would never match.
const std::regex kRule(
    R"re(ACTION=="add\|bind", SUBSYSTEM=="usb", ENV\{DEVTYPE\}=="usb_device", )re"
    R"re(ATTR\{idVendor\}=="([0-9a-f]{4})", ATTR\{idProduct\}=="([0-9a-f]{4})", )re"
    R"re(TAG\+="uaccess", GROUP="plugdev", MODE="0660")re");

std::set<Identity> ModelIdentities() {
  std::set<Identity> identities;
  for (int row = 0; SupportedModels[row].name != nullptr; ++row) {
    if (SupportedModels[row].vendor == 0 && SupportedModels[row].product == 0) continue;
    identities.insert({SupportedModels[row].vendor, SupportedModels[row].product});
  }
  return identities;
}

TEST(UdevRule, EveryLineIsOneWellFormedRule) {
  RuleFile file = ReadRules();
  ASSERT_TRUE(file.error.empty()) << file.error;
  ASSERT_FALSE(file.rules.empty());
  for (const std::string& rule : file.rules)
    EXPECT_TRUE(std::regex_match(rule, kRule)) << "malformed rule: " << rule;
}

TEST(UdevRule, ListsExactlyTheModelTablesUsbIdentitiesOnce) {
  RuleFile file = ReadRules();
  ASSERT_TRUE(file.error.empty()) << file.error;
  std::set<Identity> listed;
  for (const std::string& rule : file.rules) {
    std::smatch match;
    if (!std::regex_match(rule, match, kRule)) continue;  // reported above
    Identity id{std::stoul(match[1], nullptr, 16), std::stoul(match[2], nullptr, 16)};
    EXPECT_TRUE(listed.insert(id).second) << "listed twice: " << rule;
  }
  std::set<Identity> models = ModelIdentities();
  EXPECT_EQ(models.size(), 18u);
  for (const Identity& id : models)
    EXPECT_TRUE(listed.count(id)) << std::hex << "missing: " << id.first << ":" << id.second;
  for (const Identity& id : listed)
    EXPECT_TRUE(models.count(id)) << std::hex << "not a model: " << id.first << ":" << id.second;
}

// systemd turns the uaccess tag into an access list in 73-seat-late.rules; a
// rule that sorts after it tags the device too late.
TEST(UdevRule, SortsBeforeTheSeatRules) {
  std::string path = ZIRN_UDEV_RULE;
  std::string name = path.substr(path.find_last_of('/') + 1);
  EXPECT_LT(name, std::string("73-seat-late.rules"));
  EXPECT_EQ(name.substr(name.size() - 6), ".rules");
}

}  // namespace
