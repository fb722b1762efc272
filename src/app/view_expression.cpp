#include "app/view_expression.hpp"

namespace app {

std::string assign(std::string_view field, std::string_view value) {
  std::string out(kView);
  out += '.';
  out += field;
  out += " = ";
  out += value;
  return out;
}

std::string translated(std::string_view key) {
  std::string out(kView);
  out += ".$t('message.";
  out += key;
  out += "')";
  return out;
}

std::string showText(std::string_view key) { return assign("dialog_text", translated(key)); }

std::string scriptLiteral(const nlohmann::ordered_json& value) {
  std::string json = value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  // These characters only ever occur inside string values of the dump, so
  // escaping them here keeps every string's meaning.
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    char c = json[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
               (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
      out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string stringLiteral(std::string_view text) {
  return scriptLiteral(nlohmann::ordered_json(std::string(text)));
}

std::string rowsLiteral(const scan::MinerRows& rows) {
  if (rows.empty()) return "null";
  return scan::writeRows(rows, scriptLiteral);
}

}  // namespace app
