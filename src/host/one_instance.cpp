#include "host/one_instance.hpp"

namespace host {

bool secondStartAllowed(const std::optional<std::string>& value) {
  return value && *value == "1";
}

InstanceStart startOneInstance(const std::string& name,
                               const Result<std::filesystem::path>& stateFolder,
                               const std::optional<std::string>& allowSecond) {
  InstanceStart start;
  if (secondStartAllowed(allowSecond)) return start;
  // Windows keeps the claim in the session, not in the folder: a missing
  // folder there costs nothing.
  auto claim = platform::InstanceClaim::claim(name, stateFolder.value_or(std::filesystem::path()));
  if (!claim) {
    start.line = "cannot make sure that norvyn runs only once: " +
                 (stateFolder ? claim.error().message : stateFolder.error().message);
    return start;
  }
  if (claim->held()) {
    start.claim = std::move(*claim);
    return start;
  }
  start.leave = true;
  if (auto asked = claim->askToFront(); !asked) {
    start.line = "norvyn is already running; its window could not be brought to the front: " +
                 asked.error().message;
  } else {
    start.line = "norvyn is already running: its window is brought to the front";
  }
  return start;
}

}  // namespace host
