#pragma once
// One window program per user: a start that finds norvyn running asks the
// running one to bring its window to the front and ends, instead of
// opening a second window and scanning the same miners twice. Set to 1,
// NORVYN_ALLOW_SECOND lets a start run beside the others (tests, and an
// operator who means it); such a start neither claims nor honours the
// claim.

#include <filesystem>
#include <optional>
#include <string>

#include "error.hpp"
#include "platform/single_instance.hpp"

namespace host {

constexpr const char* kAllowSecondVariable = "NORVYN_ALLOW_SECOND";

// Whether the variable's value lets a start run beside another one.
bool secondStartAllowed(const std::optional<std::string>& value);

struct InstanceStart {
  // True when norvyn already runs and this start should end (status 0).
  bool leave = false;
  // The claim this start holds; none when it leaves, was allowed beside
  // the others, or the system gave no answer.
  std::optional<platform::InstanceClaim> claim;
  // For standard error: why it leaves, or why it runs without a claim;
  // empty when there is nothing to say.
  std::string line;
};

// Claims `name` in `stateFolder` (the user's local state folder, or why
// there is none) unless `allowSecond` says otherwise; asks the holder, if
// another process is it, to bring its window to the front. A claim the
// system cannot answer lets the start run: a second window is better than
// none.
InstanceStart startOneInstance(const std::string& name,
                               const Result<std::filesystem::path>& stateFolder,
                               const std::optional<std::string>& allowSecond);

}  // namespace host
