#pragma once
// One row of the miner table as a scan builds it, the list of rows with its
// order, and the rows' written form as plain JSON (the page's script-safe
// form is app::rowsLiteral, beside the page view).

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace scan {

// The keys below are what the page reads; they stay as they are.
struct MinerRow {
  std::string Ip;                 // "ip": the probed address, as expanded
  std::string Ty;                 // "miner_type"
  std::string Sn;                 // "sn"
  std::string Mac;                // "mac"
  std::string Ver;                // "version": twelve-digit build stamp
  std::vector<std::string> Url;   // "pool": every pool's URL, in the miner's order
  std::vector<std::string> User;  // "user": every pool's worker name, same order
  std::string SupportProtected;   // "support_protect": "Yes" or "No"
  std::string EnableProtected;    // "protect_switch": "Yes" or "No"
};

// The rows of one scan.
using MinerRows = std::vector<MinerRow>;

// Row order: the address with its points removed, read as a decimal number,
// ascending. Within one range that is the order of the last part; rows of
// different ranges compare by their joined digits. An address whose digits
// do not read as a number sorts first.
bool rowLess(const MinerRow& a, const MinerRow& b);

// Sorts `rows` by rowLess (not stable).
void sortRows(MinerRows& rows);

// The row as a JSON object with the keys above in field order; "pool" and
// "user" are null for a row without pools.
nlohmann::ordered_json rowJson(const MinerRow& row);

// One row's object as JSON text.
using RowWriter = std::string (*)(const nlohmann::ordered_json& row);

// JSON text of `row`, bytes that are not UTF-8 written as U+FFFD.
std::string plainJson(const nlohmann::ordered_json& row);

// The rows as a JSON array of their objects (rowJson), each written by
// `write`; "[]" when there are no rows.
std::string writeRows(const MinerRows& rows, RowWriter write = plainJson);

}  // namespace scan
