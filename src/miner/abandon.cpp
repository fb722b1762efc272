#include "miner/abandon.hpp"

#include <utility>

namespace miner {
namespace {

thread_local AbandonWhen* innermost = nullptr;
thread_local const std::function<bool()>* innermostPredicate = nullptr;

}  // namespace

AbandonWhen::AbandonWhen(std::function<bool()> predicate)
    : predicate_(std::move(predicate)), outer_(innermost) {
  innermost = this;
  innermostPredicate = &predicate_;
}

AbandonWhen::~AbandonWhen() {
  innermost = outer_;
  innermostPredicate = outer_ ? &outer_->predicate_ : nullptr;
}

bool exchangeAbandoned() { return innermostPredicate && (*innermostPredicate)(); }

bool abandonable() { return innermost != nullptr; }

}  // namespace miner
