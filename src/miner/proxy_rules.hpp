#pragma once
// The proxy the requests to miners go through, as the environment names it,
// and the addresses it excepts.
//
// HTTP_PROXY (else http_proxy) names the proxy, NO_PROXY (else no_proxy) its
// exceptions; a variable that is set, even to the empty text, wins over its
// lower-case twin. Both are read anew at every call, so that each exchange
// follows the environment as it is then. libcurl is handed both texts as they
// stand and does the proxying itself (miner/http.hpp); proxyInForce reads the
// exceptions as libcurl reads them, for the callers that must know before any
// request whether it goes to the miner itself.
//
// Thread-safe as the environment reads are (platform/environment.hpp).

#include <string>
#include <string_view>

namespace miner {

struct ProxySettings {
  std::string proxy;       // empty: no proxy
  std::string exceptions;  // NO_PROXY's text as written
};

// What the environment names now.
ProxySettings proxySettings();

// A proxy carries the requests to the miner at `ip` (a dotted IPv4
// address): `settings` name a proxy and their exceptions do not except the
// address. The exceptions are read as libcurl reads them for an address:
// "*" excepts every one; otherwise a comma-separated list whose entries
// (blanks around them ignored) are addresses, compared whole, or address
// blocks written ADDRESS/BITS.
bool proxyInForce(const ProxySettings& settings, std::string_view ip);

// The same for the settings the environment names now.
bool proxyInForce(const std::string& ip);

}  // namespace miner
