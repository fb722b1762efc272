#include "miner/records.hpp"

#include <gtest/gtest.h>

#include <variant>

namespace miner {
namespace {

// Every record written out as "Field=value" for its non-empty fields, so one
// table can hold the cases of all records.
std::string show(const Pool& p) {
  return "{Url=" + p.Url + " User=" + p.User + " Pass=" + p.Pass + "}";
}
std::string show(const std::vector<Pool>& pools) {
  std::string out = "[";
  for (const Pool& p : pools) out += show(p);
  return out + "]";
}
std::string show(const SystemInfo& s) {
  return "MinerType=" + s.MinerType + " NetType=" + s.NetType + " NetDevice=" + s.NetDevice +
         " MacAddr=" + s.MacAddr + " HostName=" + s.HostName + " IpAddress=" + s.IpAddress +
         " NetMask=" + s.NetMask + " Gateway=" + s.Gateway + " DnsServers=" + s.DnsServers +
         " SystemMode=" + s.SystemMode + " SystemKernelVersion=" + s.SystemKernelVersion +
         " SystemFilesystemVersion=" + s.SystemFilesystemVersion +
         " FirmwareType=" + s.FirmwareType + " Sn=" + s.Sn;
}
std::string show(const Conf& c) { return "Pools=" + show(c.Pools); }
std::string show(const ProtectInfo& p) {
  return "Status=" + p.Status + " Message=" + p.Message + " Data={Pools=" + show(p.Data.Pools) +
         " Status=" + p.Data.Status + " Id=" + p.Data.Id + " Timestamp=" + p.Data.Timestamp +
         " Sn=" + p.Data.Sn + " Ty=" + p.Data.Ty + "}";
}
std::string show(const mtype& m) { return "MinerType=" + m.MinerType + " Subtype=" + m.Subtype; }
std::string show(const CgiRespond& c) {
  return "Stats=" + c.Stats + " Code=" + c.Code + " Msg=" + c.Msg;
}

using AnyRecord = std::variant<SystemInfo, Conf, ProtectInfo, mtype, CgiRespond>;

struct Case {
  AnyRecord record;  // which record to decode into (fresh)
  const char* body;
  const char* fields;  // the record after decoding, failure or not
  const char* error = nullptr;
};

constexpr char emptySystemInfo[] =
    "MinerType= NetType= NetDevice= MacAddr= HostName= IpAddress= NetMask= Gateway= "
    "DnsServers= SystemMode= SystemKernelVersion= SystemFilesystemVersion= FirmwareType= Sn=";

const Case cases[] = {
    {SystemInfo{},
     R"({"minertype":"S1","nettype":"DHCP","netdevice":"eth0","macaddr":"02:00","hostname":"h",
         "ipaddress":"10.0.0.2","netmask":"255.0.0.0","gateway":"10.0.0.1","dnsservers":"10.0.0.1",
         "system_mode":"GNU/Linux","system_kernel_version":"4.9","system_filesystem_version":
         "Fri Nov 17 17:37:49 CST 2023","firmware_type":"Release","serinum":"SN1",
         "extra":{"deep":[1,2,{"x":null}]},"more":12.5,"flag":true})",
     "MinerType=S1 NetType=DHCP NetDevice=eth0 MacAddr=02:00 HostName=h IpAddress=10.0.0.2 "
     "NetMask=255.0.0.0 Gateway=10.0.0.1 DnsServers=10.0.0.1 SystemMode=GNU/Linux "
     "SystemKernelVersion=4.9 SystemFilesystemVersion=Fri Nov 17 17:37:49 CST 2023 "
     "FirmwareType=Release Sn=SN1"},
    {SystemInfo{}, R"({"MINERTYPE":"S1","MacAddr":"aa","SeriNum":"x","System_Mode":"m"})",
     "MinerType=S1 NetType= NetDevice= MacAddr=aa HostName= IpAddress= NetMask= Gateway= "
     "DnsServers= SystemMode=m SystemKernelVersion= SystemFilesystemVersion= FirmwareType= Sn=x"},
    {SystemInfo{}, "null", emptySystemInfo},
    {SystemInfo{}, " \r\n\t{\"minertype\":null,\"macaddr\":\"aa\"} \n",
     "MinerType= NetType= NetDevice= MacAddr=aa HostName= IpAddress= NetMask= Gateway= "
     "DnsServers= SystemMode= SystemKernelVersion= SystemFilesystemVersion= FirmwareType= Sn="},
    {SystemInfo{}, R"({"macaddr":"aa","minertype":5,"serinum":"x"})",
     "MinerType= NetType= NetDevice= MacAddr=aa HostName= IpAddress= NetMask= Gateway= "
     "DnsServers= SystemMode= SystemKernelVersion= SystemFilesystemVersion= FirmwareType= Sn=",
     "[json.exception.type_error.302] type must be string, but is number"},
    {SystemInfo{}, R"({"minertype":["S1"]})", emptySystemInfo,
     "[json.exception.type_error.302] type must be string, but is array"},
    {SystemInfo{}, R"({"minertype":"S1"} x)", emptySystemInfo,
     "[json.exception.parse_error.101] parse error at line 1, column 20: syntax error while "
     "parsing value - invalid literal; last read: '\"S1\"} x'; expected end of input"},
    {SystemInfo{}, R"({"minertype":"S1"}{})", emptySystemInfo,
     "[json.exception.parse_error.101] parse error at line 1, column 19: syntax error while "
     "parsing value - unexpected '{'; expected end of input"},
    {SystemInfo{}, "<html><body>404 Not Found</body></html>", emptySystemInfo,
     "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while "
     "parsing value - invalid literal; last read: '<'"},
    {SystemInfo{}, "", emptySystemInfo,
     "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while "
     "parsing value - unexpected end of input; expected '[', '{', or a literal"},
    {SystemInfo{}, "[]", emptySystemInfo,
     "[json.exception.type_error.302] type must be object, but is array"},
    {SystemInfo{}, R"("text")", emptySystemInfo,
     "[json.exception.type_error.302] type must be object, but is string"},
    {Conf{}, R"({"status":"ok"})", "Pools=[]"},
    {Conf{}, R"({"pools":null})", "Pools=[]"},
    {Conf{}, R"({"Pools":[{"url":"u1","USER":"w1","pass":"p1"},null,{"url":"u3"}]})",
     "Pools=[{Url=u1 User=w1 Pass=p1}{Url= User= Pass=}{Url=u3 User= Pass=}]"},
    {Conf{}, R"({"pools":[{"url":"u1"},{"url":2}]})", "Pools=[{Url=u1 User= Pass=}]",
     "[json.exception.type_error.302] type must be string, but is number"},
    {Conf{}, R"({"pools":[{"url":"u1"},"u2"]})", "Pools=[{Url=u1 User= Pass=}]",
     "[json.exception.type_error.302] type must be object, but is string"},
    {Conf{}, R"({"pools":{"url":"u1"}})", "Pools=[]",
     "[json.exception.type_error.302] type must be array, but is object"},
    {ProtectInfo{},
     R"({"status":"success","message":"m","data":{"pools":[{"url":"u"}],"status":"on",
         "id":"7","timestamp":"1700000000","sn":"S","type":"t"}})",
     "Status=success Message=m Data={Pools=[{Url=u User= Pass=}] Status=on Id=7 "
     "Timestamp=1700000000 Sn=S Ty=t}"},
    {ProtectInfo{}, R"({"status":"error","data":null})",
     "Status=error Message= Data={Pools=[] Status= Id= Timestamp= Sn= Ty=}"},
    {ProtectInfo{}, R"({"status":"error","data":"none"})",
     "Status=error Message= Data={Pools=[] Status= Id= Timestamp= Sn= Ty=}",
     "[json.exception.type_error.302] type must be object, but is string"},
    {mtype{}, R"({"miner_type":"S1","SubType":"CB1","minertype":"other"})",
     "MinerType=S1 Subtype=CB1"},
    {mtype{}, R"({"type":"S1"})", "MinerType= Subtype="},
    {CgiRespond{}, R"({"stats":"success","code":"U000","msg":"started"})",
     "Stats=success Code=U000 Msg=started"},
    {CgiRespond{}, R"({"stats":"success","code":0})", "Stats=success Code= Msg=",
     "[json.exception.type_error.302] type must be string, but is number"},
};

TEST(Records, DecodingRules) {
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("body: ") + c.body);
    AnyRecord record = c.record;
    const auto [status, fields] = std::visit(
        [&](auto& r) {
          Status s = decode(c.body, r);
          return std::pair(s, show(r));
        },
        record);
    if (c.error) {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().message, c.error);
    } else {
      EXPECT_TRUE(status) << status.error().message;
    }
    EXPECT_EQ(fields, c.fields);
  }
}

// Text from miners is often not Unicode (GBK from a Chinese firmware) or holds
// half of an escaped surrogate pair. Such text is taken with every bad
// sequence replaced by U+FFFD, as a browser decodes it; the rest of the reply
// is decoded as always.
const std::string kFFFD = "\xEF\xBF\xBD";  // U+FFFD
const std::string kGbkMiner = "\xBF\xF3\xBB\xFA";
const std::string kGbkUpgraded = "\xC9\xFD\xBC\xB6";

struct TextCase {
  AnyRecord record;
  std::string body;
  std::string fields;
  std::string error = {};  // empty: decoding succeeds
};

std::string msg(const std::string& text) {
  return R"({"stats":"success","code":"U000","msg":")" + text + R"("})";
}
std::string shownMsg(const std::string& text) { return "Stats=success Code=U000 Msg=" + text; }

const TextCase textCases[] = {
    // Bytes that are not UTF-8, in each place the scan and the upload read.
    {Conf{}, R"({"pools":[{"url":"u","user":")" + kGbkMiner + R"(.1","pass":"x"}]})",
     "Pools=[{Url=u User=" + kFFFD + kFFFD + kFFFD + ".1 Pass=x}]"},
    {SystemInfo{}, R"({"minertype":"S1","hostname":")" + kGbkMiner + R"("})",
     "MinerType=S1 NetType= NetDevice= MacAddr= HostName=" + kFFFD + kFFFD + kFFFD +
         " IpAddress= NetMask= Gateway= DnsServers= SystemMode= SystemKernelVersion= "
         "SystemFilesystemVersion= FirmwareType= Sn="},
    {CgiRespond{}, msg(kGbkUpgraded), shownMsg(kFFFD + kFFFD + kFFFD + kFFFD)},
    {CgiRespond{}, R"({"stats":"success","code":"U000",")" + kGbkMiner + R"(":"x"})", shownMsg("")},
    // Escapes of half a surrogate pair.
    {CgiRespond{}, msg(R"(a\ud800b)"), shownMsg("a" + kFFFD + "b")},
    {CgiRespond{}, msg(R"(a\uD800)"), shownMsg("a" + kFFFD)},
    {CgiRespond{}, msg(R"(\udc00x)"), shownMsg(kFFFD + "x")},
    {CgiRespond{}, msg(R"(\ud800\u0041)"), shownMsg(kFFFD + "A")},
    {CgiRespond{}, msg(R"(\ud800\ud800)"), shownMsg(kFFFD + kFFFD)},
    {CgiRespond{}, msg(R"(\ude00\ud83d)"), shownMsg(kFFFD + kFFFD)},
    {CgiRespond{}, msg(R"(\ud800\ud83d\ude00)"), shownMsg(kFFFD + "\xF0\x9F\x98\x80")},
    {CgiRespond{}, R"({"\ud800":"x","msg":"m"})", "Stats= Code= Msg=m"},
    // What stays as it was.
    {CgiRespond{}, msg(R"(\ud83d\ude00\uD83D\uDE00)"),
     shownMsg("\xF0\x9F\x98\x80\xF0\x9F\x98\x80")},
    {CgiRespond{}, msg(R"(\\ud800)"), shownMsg(R"(\ud800)")},
    {CgiRespond{}, msg(R"(\\\ud800)"), shownMsg("\\" + kFFFD)},
    {CgiRespond{}, msg("\xE7\x9F\xBF\xE6\x9C\xBA \xED\x9F\xBF \xF4\x8F\xBF\xBF"),
     shownMsg("\xE7\x9F\xBF\xE6\x9C\xBA \xED\x9F\xBF \xF4\x8F\xBF\xBF")},
    // Sequences cut short: one U+FFFD for the part that began well.
    {CgiRespond{}, msg("ok\xE4\xB8"), shownMsg("ok" + kFFFD)},
    {CgiRespond{}, msg("\xF0\x9F\x98"), shownMsg(kFFFD)},
    {CgiRespond{},
     msg("\xE4"
         "a\xF3\xBB"
         "b"),
     shownMsg(kFFFD + "a" + kFFFD + "b")},
    // Overlong forms, surrogates and code points above U+10FFFF written in
    // UTF-8: a U+FFFD for every byte.
    {CgiRespond{}, msg("\xC0\xAF"), shownMsg(kFFFD + kFFFD)},
    {CgiRespond{}, msg("\xC1\xBF"), shownMsg(kFFFD + kFFFD)},
    {CgiRespond{}, msg("\xE0\x80\xAF"), shownMsg(kFFFD + kFFFD + kFFFD)},
    {CgiRespond{}, msg("\xF0\x80\x80\xAF"), shownMsg(kFFFD + kFFFD + kFFFD + kFFFD)},
    {CgiRespond{}, msg("\xED\xA0\x80\xED\xBF\xBF"),
     shownMsg(kFFFD + kFFFD + kFFFD + kFFFD + kFFFD + kFFFD)},
    {CgiRespond{}, msg("\xF4\x90\x80\x80"), shownMsg(kFFFD + kFFFD + kFFFD + kFFFD)},
    {CgiRespond{}, msg("\xF5\x80\x80\x80\xFF"), shownMsg(kFFFD + kFFFD + kFFFD + kFFFD + kFFFD)},
    // A reply that is not JSON fails as before, however it is encoded; bytes
    // outside strings are left for the reader to refuse. Columns count the
    // text with its replacements.
    {CgiRespond{}, "<html>" + kGbkUpgraded + "</html>", "Stats= Code= Msg=",
     "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while "
     "parsing value - invalid literal; last read: '<'"},
    {CgiRespond{}, R"({"stats":"success"})" + kGbkMiner, "Stats= Code= Msg=",
     "[json.exception.parse_error.101] parse error at line 1, column 20: syntax error while "
     "parsing value - invalid literal; last read: '\"success\"}\xBF'; expected end of input"},
    {CgiRespond{}, msg("\xBF") + "x", "Stats= Code= Msg=",
     "[json.exception.parse_error.101] parse error at line 1, column 46: syntax error while "
     "parsing value - invalid literal; last read: '\"" +
         kFFFD + "\"}x'; expected end of input"},
    {CgiRespond{}, R"({"msg":5,"code":")" + kGbkMiner + R"("})",
     "Stats= Code= Msg=", "[json.exception.type_error.302] type must be string, but is number"},
};

TEST(Records, TextThatIsNotUnicodeIsReplaced) {
  for (const TextCase& c : textCases) {
    SCOPED_TRACE("body: " + c.body);
    AnyRecord record = c.record;
    const auto [status, fields] = std::visit(
        [&](auto& r) {
          Status s = decode(c.body, r);
          return std::pair(s, show(r));
        },
        record);
    if (c.error.empty()) {
      EXPECT_TRUE(status) << status.error().message;
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().message, c.error);
    }
    EXPECT_EQ(fields, c.fields);
  }
}

}  // namespace
}  // namespace miner
