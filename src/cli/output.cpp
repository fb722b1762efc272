#include "cli/output.hpp"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>


namespace cli {
namespace {

std::string joined(const std::vector<std::string>& values) {
  std::string out;
  for (const std::string& v : values) {
    if (!out.empty()) out += ';';
    out += v;
  }
  return out;
}

constexpr std::array<std::string_view, 9> kKeys = {"ip",   "miner_type",      "sn",
                                                   "mac",  "version",         "pool",
                                                   "user", "support_protect", "protect_switch"};

std::array<std::string, 9> fields(const scan::MinerRow& row) {
  return {row.Ip,
          row.Ty,
          row.Sn,
          row.Mac,
          row.Ver,
          joined(row.Url),
          joined(row.User),
          row.SupportProtected,
          row.EnableProtected};
}

std::string csvField(const std::string& value);

constexpr std::array<std::string_view, 9> kHeads = {"IP",   "TYPE",    "SN",      "MAC", "VERSION",
                                                    "POOLS", "WORKERS", "PROTECT", "ON"};

// Columns lined up by the widest value, control characters replaced, no
// blanks at a line's end.
std::string alignedTable(std::vector<std::vector<std::string>> lines) {
  for (auto& line : lines) {
    for (std::string& value : line) value = printable(value);
  }
  return alignedColumns(lines);
}

std::string csvLine(const std::vector<std::string>& values) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    out += csvField(values[i]);
    out += i + 1 < values.size() ? "," : "\r\n";
  }
  return out;
}

// An address's status and, for a miner, its fields after the address.
std::vector<std::string> statusFields(const std::string& ip, const scan::ProbeOutcome& outcome) {
  std::vector<std::string> values{ip, scan::statusText(outcome.status)};
  if (outcome.row) {
    auto f = fields(*outcome.row);
    values.insert(values.end(), f.begin() + 1, f.end());
  }
  return values;
}

std::string csvField(const std::string& value) {
  const bool quote = value.find_first_of(",\"\r\n") != std::string::npos ||
                     (!value.empty() && (value.front() == ' ' || value.back() == ' '));
  if (!quote) return value;
  std::string out = "\"";
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string printable(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return out;
}

std::string alignedColumns(const std::vector<std::vector<std::string>>& lines) {
  std::vector<std::size_t> width;
  for (const auto& line : lines) {
    width.resize(std::max(width.size(), line.size()));
    for (std::size_t i = 0; i < line.size(); ++i) width[i] = std::max(width[i], line[i].size());
  }
  std::string out;
  for (const auto& line : lines) {
    std::string text;
    for (std::size_t i = 0; i < line.size(); ++i) {
      text += line[i];
      if (i + 1 < line.size()) text += std::string(width[i] - line[i].size() + 2, ' ');
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out += text + "\n";
  }
  return out;
}

std::string rowsTable(const scan::MinerRows& rows) {
  std::vector<std::vector<std::string>> lines;
  lines.push_back({"IP", "TYPE", "SN", "MAC", "VERSION", "POOLS", "WORKERS", "PROTECT", "ON"});
  for (const scan::MinerRow& row : rows) {
    auto f = fields(row);
    for (std::string& v : f) v = printable(v);
    lines.emplace_back(f.begin(), f.end());
  }
  return alignedColumns(lines);
}

std::string rowsJson(const scan::MinerRows& rows) { return scan::writeRows(rows) + "\n"; }

std::string statusTable(const std::vector<std::string>& addresses,
                        const std::vector<scan::ProbeOutcome>& outcomes) {
  std::vector<std::vector<std::string>> lines;
  std::vector<std::string> heads{"IP", "STATUS"};
  heads.insert(heads.end(), kHeads.begin() + 1, kHeads.end());
  lines.push_back(std::move(heads));
  for (std::size_t i = 0; i < addresses.size(); ++i)
    lines.push_back(statusFields(addresses[i], outcomes[i]));
  return alignedTable(std::move(lines));
}

std::string statusJson(const std::vector<std::string>& addresses,
                       const std::vector<scan::ProbeOutcome>& outcomes) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    nlohmann::ordered_json entry;
    entry["ip"] = addresses[i];
    entry["status"] = scan::statusText(outcomes[i].status);
    if (const auto& row = outcomes[i].row) {
      // The miner's other members as the page receives them.
      const nlohmann::ordered_json members = scan::rowJson(*row);
      for (auto& [key, value] : members.items()) {
        if (key != "ip") entry[key] = value;
      }
    }
    list.push_back(std::move(entry));
  }
  return list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string statusCsv(const std::vector<std::string>& addresses,
                      const std::vector<scan::ProbeOutcome>& outcomes) {
  std::vector<std::string> heads{"ip", "status"};
  heads.insert(heads.end(), kKeys.begin() + 1, kKeys.end());
  std::string out = csvLine(heads);
  for (std::size_t i = 0; i < addresses.size(); ++i) out += csvLine(statusFields(addresses[i], outcomes[i]));
  return out;
}

std::string statusSummary(const std::vector<scan::ProbeOutcome>& outcomes) {
  using scan::AddressStatus;
  std::string line = "addresses " + std::to_string(outcomes.size()) + ":";
  const char* separator = " ";
  for (AddressStatus status :
       {AddressStatus::miner, AddressStatus::refused, AddressStatus::noAnswer,
        AddressStatus::unreachable, AddressStatus::notMiner, AddressStatus::wrongCredentials}) {
    const auto n =
        std::count_if(outcomes.begin(), outcomes.end(),
                      [status](const scan::ProbeOutcome& o) { return o.status == status; });
    line += separator + std::to_string(n) + " " + scan::statusText(status);
    separator = ", ";
  }
  return line + "\n";
}

std::string rowsCsv(const scan::MinerRows& rows) {
  std::string out = csvLine({kKeys.begin(), kKeys.end()});
  for (const scan::MinerRow& row : rows) {
    const auto f = fields(row);
    out += csvLine({f.begin(), f.end()});
  }
  return out;
}

RedrawThrottle::RedrawThrottle(std::chrono::steady_clock::duration interval, Clock clock)
    : interval_(interval), clock_(std::move(clock)) {}

bool RedrawThrottle::due() {
  const auto now = clock_();
  if (last_ && now - *last_ < interval_) return false;
  last_ = now;
  return true;
}

Progress::Progress(Write write, bool terminal, std::size_t total, RedrawThrottle throttle)
    : write_(std::move(write)), terminal_(terminal), total_(total), throttle_(std::move(throttle)) {}

std::string Progress::bar(std::size_t probed, std::size_t found) const {
  constexpr std::size_t kBar = 30;
  const std::size_t filled = total_ == 0 ? kBar : probed * kBar / total_;
  return "\r[" + std::string(filled, '#') + std::string(kBar - filled, '-') + "] " +
         std::to_string(probed) + "/" + std::to_string(total_) + " probed, " +
         std::to_string(found) + " found";
}

void Progress::update(std::size_t probed, std::size_t found) {
  if (terminal_) {
    if (throttle_.due()) write_(bar(probed, found));
  } else if (probed >= nextLine_ && probed < total_) {
    write_(std::to_string(probed) + "/" + std::to_string(total_) + " probed, " +
           std::to_string(found) + " found\n");
    nextLine_ = probed + std::max<std::size_t>(total_ / 10, 1);
  }
}

void Progress::finish(std::size_t found) {
  if (terminal_) {
    write_(bar(total_, found) + "\n");
  } else {
    write_(std::to_string(total_) + "/" + std::to_string(total_) + " probed, " +
           std::to_string(found) + " found\n");
  }
}

std::string resultLine(const MinerResult& r) {
  const auto field = [](const std::string& v) {
    return v.empty() ? std::string("-") : printable(v);
  };
  return field(r.ip) + "\t" + field(r.model) + "\t" + std::string(outcomeWord(r.outcome)) + "\t" +
         field(r.reason) + "\t" + field(r.identity.mac) + "\t" + field(r.identity.serial) + "\n";
}

std::string resultJson(const MinerResult& r) {
  const auto value = [](const std::string& v) {
    return v.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(v);
  };
  const nlohmann::ordered_json line = {{"ip", r.ip},
                                       {"mac", value(r.identity.mac)},
                                       {"sn", value(r.identity.serial)},
                                       {"model", value(r.model)},
                                       {"image", value(r.image)},
                                       {"sha256", value(r.sha256)},
                                       {"outcome", outcomeWord(r.outcome)},
                                       {"reason", r.reason},
                                       {"at", value(r.foundAt)}};
  return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string summaryLine(const std::vector<MinerResult>& results, bool verified) {
  const auto count = [&](Outcome o) {
    return std::to_string(std::count_if(results.begin(), results.end(),
                                        [o](const MinerResult& r) { return r.outcome == o; }));
  };
  const auto counted = [](Outcome o) { return std::string(summaryWords(o)); };
  std::string line = "miners " + std::to_string(results.size()) + ": ";
  if (verified) {
    for (Outcome o : {Outcome::upgraded, Outcome::unchanged, Outcome::notBack})
      line += count(o) + " " + counted(o) + ", ";
  } else {
    line += count(Outcome::success) + " " + counted(Outcome::success) + ", ";
  }
  line += count(Outcome::failed) + " " + counted(Outcome::failed);
  // Named only when there are any, as only a journal or a stop gives them.
  for (Outcome o : {Outcome::alreadyUpgraded, Outcome::repeated, Outcome::unknown,
                    Outcome::notStarted, Outcome::cut}) {
    if (const std::string n = count(o); n != "0") line += ", " + n + " " + counted(o);
  }
  return line + "\n";
}

}  // namespace cli
