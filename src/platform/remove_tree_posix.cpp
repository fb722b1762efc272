#include "platform/remove_tree.hpp"

#include <filesystem>
#include <system_error>

namespace platform {

// libstdc++ removes a symbolic link with unlink() and never descends
// through it, so the library's walk already has the shape the contract
// asks for.
Status removeTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return fail("remove " + path + ": " + ec.message());
  return {};
}

}  // namespace platform
