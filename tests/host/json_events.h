// zirn --json output read back: one JSON value a line.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zirn::test {

// Every line of out that is not empty, parsed: a line that is not JSON throws,
// which fails the test that reads it.
inline std::vector<nlohmann::json> ParseJsonLines(const std::string& out) {
  std::vector<nlohmann::json> values;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) values.push_back(nlohmann::json::parse(line));
  return values;
}

// The events of out whose "event" is name, in their order; lines that are
// not JSON objects are passed over.
inline std::vector<nlohmann::json> EventsNamed(const std::string& out, const std::string& name) {
  std::vector<nlohmann::json> events;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
    if (event.is_object() && event.value("event", "") == name) events.push_back(event);
  }
  return events;
}

}  // namespace zirn::test
