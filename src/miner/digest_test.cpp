#include "miner/digest.hpp"

#include <gtest/gtest.h>

#include <set>

namespace miner {
namespace {

// Expected responses were computed apart from this code, with md5sum and
// sha256sum over the RFC 2617 formulas (the first two are the worked
// examples of RFC 2617 and RFC 7616, and match their published values).
struct Case {
  const char* name;
  const char* challenge;
  const char* method;
  const char* uri;
  const char* body;
  const char* user;
  const char* password;
  const char* cnonce;
  const char* expected;  // header value, or the error text
  bool fails = false;
};

const Case cases[] = {
    {"rfc2617 worked example",
     R"(Digest realm="testrealm@host.com", qop="auth", nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093", opaque="5ccc069c403ebaf9f0171e9517f40e41")",
     "GET", "/dir/index.html", "", "Mufasa", "Circle Of Life", "0a4f113b",
     R"(Digest username="Mufasa", realm="testrealm@host.com", nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093", uri="/dir/index.html", response="6629fae49393a05397450978507c4ef1", cnonce="0a4f113b", opaque="5ccc069c403ebaf9f0171e9517f40e41", qop=auth, nc=00000001)"},
    {"rfc7616 SHA-256 example",
     R"(Digest realm="http-auth@example.org", qop="auth", algorithm="SHA-256", nonce="7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v", opaque="FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS")",
     "GET", "/dir/index.html", "", "Mufasa", "Circle of Life",
     "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ",
     R"(Digest username="Mufasa", realm="http-auth@example.org", nonce="7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v", uri="/dir/index.html", response="753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1", algorithm=SHA-256, cnonce="f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ", opaque="FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS", qop=auth, nc=00000001)"},
    {"SHA-256-sess, qop list with auth-int hashes the body",
     R"(Digest realm="miner", nonce="n1", qop="auth,auth-int", algorithm="SHA-256-sess")", "POST",
     "/cgi-bin/upgrade.cgi", "hello", "root", "wuzo", "c1",
     R"(Digest username="root", realm="miner", nonce="n1", uri="/cgi-bin/upgrade.cgi", response="34258f35aff4efc3183eb64618a4da06f884cdac7b0a49423fe5c28f4b2f516b", algorithm=SHA-256-sess, cnonce="c1", qop=auth-int, nc=00000001)"},
    {"auth-int without a body hashes the empty text",
     R"(Digest realm="miner", nonce="n1", qop="auth-int")", "GET", "/cgi-bin/get_system_info.cgi",
     "", "root", "wuzo", "c1",
     R"(Digest username="root", realm="miner", nonce="n1", uri="/cgi-bin/get_system_info.cgi", response="e5bc9c573b8068b7c97922a2d21ba4ef", cnonce="c1", qop=auth-int, nc=00000001)"},
    {"unquoted algorithm=MD5 counts as absent: MD5, no algorithm parameter",
     R"(Digest realm="miner", nonce="n1", qop="auth", algorithm=MD5)", "GET",
     "/cgi-bin/get_system_info.cgi", "", "root", "wuzo", "c1",
     R"(Digest username="root", realm="miner", nonce="n1", uri="/cgi-bin/get_system_info.cgi", response="0e216663c867b5c073faeef3ac9f22f3", cnonce="c1", qop=auth, nc=00000001)"},
    {"quoted MD5 is echoed", R"(Digest realm="miner", nonce="n1", qop="auth", algorithm="MD5")",
     "GET", "/cgi-bin/get_system_info.cgi", "", "root", "wuzo", "c1",
     R"(Digest username="root", realm="miner", nonce="n1", uri="/cgi-bin/get_system_info.cgi", response="0e216663c867b5c073faeef3ac9f22f3", algorithm=MD5, cnonce="c1", qop=auth, nc=00000001)"},
    {"no qop is still answered with qop auth, cnonce and nc", R"(Digest realm="miner", nonce="n1")",
     "GET", "/cgi-bin/get_system_info.cgi", "", "root", "wuzo", "c1",
     R"(Digest username="root", realm="miner", nonce="n1", uri="/cgi-bin/get_system_info.cgi", response="0e216663c867b5c073faeef3ac9f22f3", cnonce="c1", qop=auth, nc=00000001)"},
    {"qop auth,auth-conf is answered with auth",
     R"(Digest realm="miner", nonce="n1", qop="auth,auth-conf")", "GET",
     "/cgi-bin/get_system_info.cgi", "", "root", "wuzo", "c1",
     R"(Digest username="root", realm="miner", nonce="n1", uri="/cgi-bin/get_system_info.cgi", response="0e216663c867b5c073faeef3ac9f22f3", cnonce="c1", qop=auth, nc=00000001)"},
    {"MD5-sess in any letter case, echoed as received",
     R"(Digest realm="miner", nonce="n1", qop="auth", algorithm="md5-SESS")", "GET",
     "/cgi-bin/get_system_info.cgi", "", "root", "wuzo", "c1",
     R"(Digest username="root", realm="miner", nonce="n1", uri="/cgi-bin/get_system_info.cgi", response="9e5cbfe5d38dbe747b470e8cd9d83550", algorithm=md5-SESS, cnonce="c1", qop=auth, nc=00000001)"},
    {"first occurrence counts, anywhere in the value; uri keeps the query",
     R"(Basic xrealm="miner", nonce="n1", realm="other", algorithm="sha-256", nonce="n2", opaque=unquoted)",
     "GET", "/a/b.cgi?x=1&y=2", "", "root", "wuzo", "c1",
     R"(Digest username="root", realm="miner", nonce="n1", uri="/a/b.cgi?x=1&y=2", response="0d470a9468a80b476806e3db65a41d8087a615098d2c9f9256442b2235267bf2", algorithm=sha-256, cnonce="c1", qop=auth, nc=00000001)"},
    {"qop offering neither auth nor auth-int fails",
     R"(Digest realm="miner", nonce="n1", qop="auth-conf")", "GET", "/", "", "root", "wuzo", "c1",
     R"(unsupported digest qop "auth-conf")", true},
    {"unknown algorithm fails", R"(Digest realm="miner", nonce="n1", algorithm="SHA-512-256")",
     "GET", "/", "", "root", "wuzo", "c1", R"(unsupported digest algorithm "SHA-512-256")", true},
};

TEST(Digest, AnswersChallenges) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto header = authorization(parseChallenge(c.challenge), {c.method, c.uri, c.body},
                                      c.user, c.password, c.cnonce);
    if (c.fails) {
      ASSERT_FALSE(header);
      EXPECT_EQ(header.error().message, c.expected);
    } else {
      ASSERT_TRUE(header) << header.error().message;
      EXPECT_EQ(*header, c.expected);
    }
  }
}

TEST(Digest, EmptyQuotedValuesCountAsAbsent) {
  const Challenge c = parseChallenge(R"(Digest realm="", nonce="n1", opaque="", qop="")");
  EXPECT_EQ(c.realm, "");
  EXPECT_EQ(c.nonce, "n1");
  EXPECT_EQ(c.opaque, "");
  EXPECT_EQ(c.qop, "");
}

TEST(Digest, FreshClientNonceEveryTime) {
  const Challenge c = parseChallenge(R"(Digest realm="miner", nonce="n1", algorithm="SHA-256")");
  std::set<std::string> seen;
  for (int i = 0; i < 3; ++i) {
    const auto header = authorization(c, {"GET", "/", ""}, "root", "wuzo");
    ASSERT_TRUE(header);
    const size_t at = header->find("cnonce=\"") + 8;
    const std::string cnonce = header->substr(at, header->find('"', at) - at);
    EXPECT_EQ(cnonce.size(), 64u) << "SHA-256 hex of time and user";
    seen.insert(cnonce);
  }
  EXPECT_EQ(seen.size(), 3u);
}

// A session answers its miner's last challenge again with the nonce count
// raised, written in hexadecimal and covered by the response; a new
// challenge starts the count anew.
TEST(Digest, ASessionAnswersItsLastChallengeWithTheCountRaised) {
  DigestSession session;
  EXPECT_FALSE(session.next()) << "nothing before a challenge was kept";
  session.keep(parseChallenge(R"(Digest realm="miner", nonce="n1", qop="auth")"));
  for (std::uint32_t expected : {2u, 3u}) {
    const auto next = session.next();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->challenge.nonce, "n1");
    EXPECT_EQ(next->nonceCount, expected);
  }
  session.keep(parseChallenge(R"(Digest realm="miner", nonce="n2")"));
  EXPECT_EQ(session.next()->nonceCount, 2u);

  const Challenge c = parseChallenge(R"(Digest realm="miner", nonce="n1", qop="auth")");
  const auto first = authorization(c, {"POST", "/u", "x"}, "root", "wuzo", "c1");
  const auto later = authorization(c, {"POST", "/u", "x"}, "root", "wuzo", "c1", 26);
  ASSERT_TRUE(first && later);
  EXPECT_NE(first->find(", nc=00000001"), std::string::npos) << *first;
  EXPECT_NE(later->find(", nc=0000001a"), std::string::npos) << *later;
  const auto response = [](const std::string& header) {
    const size_t at = header.find("response=\"") + 10;
    return header.substr(at, header.find('"', at) - at);
  };
  EXPECT_NE(response(*first), response(*later));
}

TEST(Digest, HashOfPiecesIsTheHashOfTheirJoin) {
  const std::vector<std::string_view> pieces = {"ab", "", "c", std::string_view("d\0e", 3)};
  const std::string joined("abcd\0e", 6);
  for (DigestHash hash : {DigestHash::md5, DigestHash::sha256}) {
    EXPECT_EQ(hexDigest(hash, pieces), hexDigest(hash, joined));
  }
  EXPECT_EQ(hexDigest(DigestHash::md5, std::span<const std::string_view>{}),
            "d41d8cd98f00b204e9800998ecf8427e");
}

}  // namespace
}  // namespace miner
