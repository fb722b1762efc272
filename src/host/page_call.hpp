#pragma once
// Turns a native handler into something a page call can run: the call's
// arguments arrive as a JSON array and are decoded into the handler's
// parameter types before it runs.
//
// Rules, in order: the number of arguments must equal the number of
// parameters ("function arguments mismatch"); each argument is decoded by
// nlohmann's rules into a fresh value of its parameter's type, where a JSON
// null leaves the empty value (empty string, empty list, false); the first
// argument that does not decode fails the call with the decoder's message.
// In every failing case the handler does not run.

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "error.hpp"

namespace host {

// Runs one page call with its decoded arguments; the error is the text the
// page's promise is rejected with.
using PageCall = std::function<Status(const std::vector<nlohmann::json>& args)>;

namespace detail {

template <class T>
bool decodeArgument(const nlohmann::json& arg, T& value, Error& error) {
  if (arg.is_null()) return true;
  try {
    arg.get_to(value);
    return true;
  } catch (const nlohmann::json::exception& e) {
    error.message = e.what();
    return false;
  }
}

}  // namespace detail

template <class... Args>
PageCall makePageCall(std::function<void(Args...)> handler) {
  return [handler = std::move(handler)](const std::vector<nlohmann::json>& args) -> Status {
    if (args.size() != sizeof...(Args)) return fail("function arguments mismatch");
    std::tuple<std::remove_cvref_t<Args>...> values;
    Error error;
    bool decoded = std::apply(
        [&](auto&... value) {
          std::size_t i = 0;
          return (detail::decodeArgument(args[i++], value, error) && ...);
        },
        values);
    if (!decoded) return std::unexpected(std::move(error));
    std::apply(handler, values);
    return {};
  };
}

}  // namespace host
