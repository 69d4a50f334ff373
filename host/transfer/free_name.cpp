/*
 * Tries a name and its numbered variants in order until look settles the search, with taken
 * carrying the names used from one call to the next.
 */
#include "host/transfer/free_name.h"

#include "host/term/safe_text.h"

namespace zirn::host {

FoundName FindFreeName(const std::string& base, std::set<std::string>* taken,
                       const std::function<NameHolds(const std::string& name, int* error)>& look) {
  FoundName found;
  for (int n = 1; n <= kMaxVariants; ++n) {
    const std::string name = n == 1 ? base : NumberedName(base, n);
    const std::string folded = FoldCase(name);
    if (taken->count(folded) != 0) continue;
    int error = 0;
    switch (look(name, &error)) {
      case NameHolds::kNothing:
        found.kind = FoundName::kFree;
        break;
      case NameHolds::kThisFile:
        found.kind = FoundName::kSame;
        break;
      case NameHolds::kReplaceable:
        found.kind = FoundName::kReplace;
        break;
      case NameHolds::kOther:
        if (found.passed.empty()) found.passed = name;
        // Goes on with the for loop; only the first name passed over is kept for the caller.
        continue;
      // Ends with kind still kNone and nothing added to taken.
      case NameHolds::kUnreadable:
        found.name = name;
        found.error = error;
        return found;
    }
    found.name = name;
    taken->insert(folded);
    return found;
  }
  found.name = base;
  return found;
}

}  // namespace zirn::host
