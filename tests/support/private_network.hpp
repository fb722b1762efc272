#pragma once
// A network of the test's own, with addresses where nobody answers: the
// calling process moves into a new network namespace (loopback up, nothing
// else), where iptables rules can drop the SYNs to chosen blocks of 127.X
// addresses as a farm's router drops them to empty addresses. Nothing done
// here is seen outside the process and its children, and it all ends with
// them. Needs root (as CI runs); a test skips itself without it, unless
// NORVYN_REQUIRE_NAMESPACES is set (scripts/test.sh sets it): then the
// missing namespace fails the test, so that the full run never passes with
// these tests left out.
//
// Call enter() before the test starts any thread: a namespace is entered by
// the calling thread, and the threads it starts afterwards inherit it.

#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace testing_support {

class PrivateNetwork {
 public:
  // Moves into a fresh network namespace with loopback up and iptables at
  // hand. False when that cannot be had (not root, no iptables); the caller
  // then skips, and the test fails anyway where namespaces are required.
  static bool enter() {
    const bool entered = geteuid() == 0 && unshare(CLONE_NEWNET) == 0 && run("ip link set lo up") &&
                         run("iptables -L INPUT -n");
    const char* required = std::getenv("NORVYN_REQUIRE_NAMESPACES");
    if (!entered && required && *required && std::string(required) != "0") {
      ADD_FAILURE() << "no network namespace of the test's own (needs root and iptables), "
                       "and NORVYN_REQUIRE_NAMESPACES is set";
    }
    return entered;
  }

  // SYNs to `block` (such as "127.99.0.0/16" or "127.99.1.3") are dropped,
  // or no longer dropped: connection attempts there wait without an answer.
  static bool dropSyns(const std::string& block) { return run(rule("-A", block)); }
  static bool allowSyns(const std::string& block) { return run(rule("-D", block)); }

  // SYNs to `block` are answered "host unreachable", as a router answers for
  // an address it cannot reach.
  static bool answerUnreachable(const std::string& block) {
    return run("iptables -A INPUT -p tcp --syn -d " + block +
               " -j REJECT --reject-with icmp-host-unreachable");
  }

 private:
  static std::string rule(const char* action, const std::string& block) {
    return std::string("iptables ") + action + " INPUT -p tcp --syn -d " + block + " -j DROP";
  }
  static bool run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
  }
};

}  // namespace testing_support
