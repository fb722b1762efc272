#include "scan/miner_row.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

namespace scan {
namespace {

std::optional<double> addressNumber(const std::string& ip) {
  std::string digits;
  for (char c : ip) {
    if (c != '.') digits += c;
  }
  if (digits.empty()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

nlohmann::ordered_json listOrNull(const std::vector<std::string>& values) {
  if (values.empty()) return nullptr;
  return values;
}

}  // namespace

bool rowLess(const MinerRow& a, const MinerRow& b) {
  // A failed reading counts as below every number, which keeps the order a
  // strict weak one whatever the addresses hold.
  auto x = addressNumber(a.Ip);
  auto y = addressNumber(b.Ip);
  if (!y) return false;
  if (!x) return true;
  return *x < *y;
}

void sortRows(MinerRows& rows) { std::sort(rows.begin(), rows.end(), rowLess); }

nlohmann::ordered_json rowJson(const MinerRow& row) {
  nlohmann::ordered_json object;
  object["ip"] = row.Ip;
  object["miner_type"] = row.Ty;
  object["sn"] = row.Sn;
  object["mac"] = row.Mac;
  object["version"] = row.Ver;
  object["pool"] = listOrNull(row.Url);
  object["user"] = listOrNull(row.User);
  object["support_protect"] = row.SupportProtected;
  object["protect_switch"] = row.EnableProtected;
  return object;
}

std::string plainJson(const nlohmann::ordered_json& row) {
  return row.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Written row by row: a farm's rows held as one JSON value first would take
// several times the room of the text itself.
std::string writeRows(const MinerRows& rows, RowWriter write) {
  std::string text = "[";
  for (const MinerRow& row : rows) {
    if (text.size() > 1) text += ',';
    text += write(rowJson(row));
  }
  text += ']';
  return text;
}

}  // namespace scan
