#pragma once
// The reply records of a miner's web interface and the one set of rules by
// which every reply body is decoded into them.
//
// Decoding rules, the same for every record:
// - the body is one JSON object, optionally surrounded by white space; a bare
//   null counts as an object with no members;
// - keys match the record's JSON keys without regard to letter case; keys the
//   record lacks are ignored, whatever their value;
// - a missing key, or a null value, leaves the field empty;
// - a value of another JSON type where text, a list or a record is expected,
//   a body that is not JSON, and anything but white space after the object
//   fail with the JSON reader's error. Fields decoded before such a failure
//   keep their values;
// - inside strings (keys and values), bytes that are not UTF-8 and escapes
//   of half a surrogate pair ("\ud800" without its low half, a lone
//   "\udc00") are taken as U+FFFD, so that one name in GBK does not cost the
//   whole reply. Ill-formed UTF-8 is replaced by maximal subparts, as the
//   Unicode standard and browsers do: one U+FFFD for a sequence cut short,
//   one per byte of an overlong form, an encoded surrogate or a code point
//   above U+10FFFF. The reader's error positions count the replaced text.
// The system only reads these records; it never writes them.
//
// Plain values; decoding is thread-safe.

#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace miner {

// The miner's system information (get_system_info.cgi).
struct SystemInfo {
  std::string MinerType;                // "minertype"
  std::string NetType;                  // "nettype"
  std::string NetDevice;                // "netdevice"
  std::string MacAddr;                  // "macaddr"
  std::string HostName;                 // "hostname"
  std::string IpAddress;                // "ipaddress"
  std::string NetMask;                  // "netmask"
  std::string Gateway;                  // "gateway"
  std::string DnsServers;               // "dnsservers"
  std::string SystemMode;               // "system_mode"
  std::string SystemKernelVersion;      // "system_kernel_version"
  std::string SystemFilesystemVersion;  // "system_filesystem_version"
  std::string FirmwareType;             // "firmware_type"
  std::string Sn;                       // "serinum"
};

// One pool entry of a configuration.
struct Pool {
  std::string Url;   // "url"
  std::string User;  // "user" (worker name)
  std::string Pass;  // "pass"
};

// The miner's pool configuration (get_miner_conf.cgi).
struct Conf {
  std::vector<Pool> Pools;  // "pools", in the miner's order
};

// The "data" member of the pool-protection state.
struct ProtectData {
  std::vector<Pool> Pools;  // "pools"
  std::string Status;       // "status"
  std::string Id;           // "id"
  std::string Timestamp;    // "timestamp"
  std::string Sn;           // "sn"
  std::string Ty;           // "type"
};

// The miner's pool-protection state (pool_protect.cgi).
struct ProtectInfo {
  std::string Status;   // "status": "success" = switched on, "error" = not supported
  std::string Message;  // "message"
  ProtectData Data;     // "data"
};

// The miner's model as the firmware upload needs it (miner_type.cgi).
struct mtype {
  std::string MinerType;  // "miner_type"
  std::string Subtype;    // "subtype"
};

// The miner's answer to a firmware upload.
struct CgiRespond {
  std::string Stats;  // "stats"
  std::string Code;   // "code"
  std::string Msg;    // "msg"
};

// Decodes `body` into `out` by the rules above. `out` should be a fresh
// record; on failure it holds what was decoded before the failure.
// Defined for every record above.
template <class Record>
Status decode(std::string_view body, Record& out);

}  // namespace miner
