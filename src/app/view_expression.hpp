#pragma once
// The pieces of the script expressions that PageView (page_view.hpp), and
// nothing else, evaluates in the page. Every expression reaches the upgrade
// view through one fixed path;
// display texts are built in the page from message keys with the view's
// translation function, so native code holds no display text. Every text
// from outside the page (file names, values read from miners) enters an
// expression only as a JSON string literal, and numbers only in decimal.
// All functions are pure and thread-safe.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "scan/miner_row.hpp"

namespace app {

// Path from the page's global root object to the upgrade view.
inline constexpr std::string_view kView = "window.miner_app.$children[0].upgradeComponent";

// "<view>.<field> = <value>", with `value` already written as script.
std::string assign(std::string_view field, std::string_view value);

// "<view>.$t('message.<key>')": the key's text in the page's current language.
std::string translated(std::string_view key);

// "<view>.dialog_text = <view>.$t('message.<key>')".
std::string showText(std::string_view key);

// JSON text of `value` that is safe inside any script: strings are quoted and
// escaped, "<", ">", "&", U+2028 and U+2029 are written as \u escapes, and
// bytes that are not UTF-8 become U+FFFD instead of failing.
std::string scriptLiteral(const nlohmann::ordered_json& value);

// `text` as a JSON string literal, by the rules of scriptLiteral.
std::string stringLiteral(std::string_view text);

// The rows as the miner table takes them: the rows' JSON array
// (scan::writeRows) written by the rules of scriptLiteral, and null when
// there are no rows.
std::string rowsLiteral(const scan::MinerRows& rows);

}  // namespace app
