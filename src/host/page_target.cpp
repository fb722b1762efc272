#include "host/page_target.hpp"

namespace host {

bool isAppPageTarget(const nlohmann::json& targetInfo, std::string_view appAddress) {
  if (!targetInfo.is_object()) return false;
  const auto type = targetInfo.find("type");
  const auto address = targetInfo.find("url");
  if (type == targetInfo.end() || *type != "page" || address == targetInfo.end() ||
      !address->is_string()) {
    return false;
  }
  const auto& url = address->get_ref<const std::string&>();
  if (url == appAddress) return true;
  return url.size() == appAddress.size() + 1 && url.back() == '/' && url.starts_with(appAddress);
}

}  // namespace host
