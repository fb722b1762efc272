#pragma once
// What the page handlers need of the browser window: run an expression in
// the page and know whether the window is still there. The window host
// implements it; tests use a recording stand-in.

#include <nlohmann/json.hpp>
#include <string>

#include "error.hpp"

namespace host {

class Page {
 public:
  virtual ~Page() = default;

  // Runs `expression` in the page's document and waits for the browser's
  // answer: the value as JSON, or an error carrying the exception's text or
  // the protocol's message. Safe to call from many threads at once. Once the
  // window is gone it returns an error at once.
  virtual Result<nlohmann::json> evaluate(const std::string& expression) = 0;

  // evaluate() for an expression whose value nobody reads, only whether it
  // threw: a push of a whole table of rows gets that table back as its
  // value, which need not be kept.
  virtual Status push(std::string expression) {
    auto value = evaluate(expression);
    if (!value) return std::unexpected(value.error());
    return {};
  }

  // True once the browser has exited: handlers start no new work then.
  virtual bool gone() const = 0;
};

}  // namespace host
