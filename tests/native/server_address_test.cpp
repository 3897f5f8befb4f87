#include "server_address.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

namespace corvalen {
namespace {

using namespace std::string_view_literals;

constexpr std::string_view kNotAUrl = "Adresse du serveur invalide.";
constexpr std::string_view kNotAServer =
    "Utilisez l’adresse HTTPS du serveur, sans chemin. HTTP est accepté uniquement sur cet "
    "ordinateur.";

struct Case {
  std::string_view input;
  std::string_view expected;  // the origin, or one of the two messages
};

std::string printable(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void expect_answers(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE("address: \"" + printable(c.input) + "\"");
    const Outcome<std::string> result = valid_server(c.input);
    EXPECT_EQ(result ? *result : result.error(), c.expected);
  }
}

TEST(ValidServer, AcceptsServerAddressesAndAnswersTheBareOrigin) {
  expect_answers({
      {"HTTPS://Example.COM:443/", "https://example.com"},
      {"https://example.com", "https://example.com"},
      {"https://time.example.org:8443/", "https://time.example.org:8443"},
      {"http://LOCALHOST:8080", "http://localhost:8080"},
      {"http://localhost", "http://localhost"},
      {"http://[::1]:3000", "http://[::1]:3000"},
      {"http://127.1", "http://127.0.0.1"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"https://192.168.1.10", "https://192.168.1.10"},
  });
}

TEST(ValidServer, RefusesUrlsThatAreNotAServerAddress) {
  expect_answers({
      // plain HTTP away from this computer, also on the local network
      {"http://example.com", kNotAServer},
      {"http://192.168.1.10:8080", kNotAServer},
      {"http://127.0.0.2", kNotAServer},
      {"http://localhost.", kNotAServer},
      {"http://[::ffff:127.0.0.1]", kNotAServer},
      // a path beyond "/"
      {"https://example.com/api", kNotAServer},
      {"https://example.com//", kNotAServer},
      {"https://example.com\\\\", kNotAServer},
      {"http://localhost:8080/app", kNotAServer},
      // a query or a fragment, also an empty one
      {"https://example.com?", kNotAServer},
      {"https://example.com/#", kNotAServer},
      {"https://example.com?#", kNotAServer},
      {"https://example.com?a=1", kNotAServer},
      {"https://example.com#top", kNotAServer},
      // other schemes, which are URLs all the same
      {"ftp://example.com", kNotAServer},
      {"wss://example.com", kNotAServer},
      {"file:///etc/passwd", kNotAServer},
      {"mailto:someone@example.com", kNotAServer},
      {"foo:", kNotAServer},
      {"localhost:8080", kNotAServer},  // scheme "localhost"
  });
}

TEST(ValidServer, AnswersInvalidForTextsThatAreNotAbsoluteUrls) {
  expect_answers({
      {"", kNotAUrl},
      {"example.com", kNotAUrl},
      {"//example.com", kNotAUrl},
      {"/path", kNotAUrl},
      {"1https://example.com", kNotAUrl},
      {"https", kNotAUrl},
      {"https:", kNotAUrl},
      {"https://", kNotAUrl},
      {"https:///", kNotAUrl},
      {"https://user@", kNotAUrl},
      {"https://:8080", kNotAUrl},
      {"https://exa mple.com", kNotAUrl},
      {"https://[example.com]", kNotAUrl},
      {"file://exa mple.com/x", kNotAUrl},
  });
}

TEST(ValidServer, StripsSurroundingControlsAndSpacesAndDropsTabsAndNewlines) {
  expect_answers({
      {"  https://example.com  ", "https://example.com"},
      {"\x01https://example.com\x1f", "https://example.com"},
      {"\0https://example.com\0"sv, "https://example.com"},
      {"https://exa\tmple.com", "https://example.com"},
      {"https://exa\nmple.com:84\r\n43", "https://example.com:8443"},
      {"ht\ntps://example.com", "https://example.com"},
      // only C0 controls and space count as surroundings
      {"\x7fhttps://example.com", kNotAUrl},
      {"https://example.com\u00a0", kNotAUrl},
      // inside the address they stay
      {"https://exa\0mple.com"sv, kNotAUrl},
      {"https://example.com /", kNotAUrl},
      {"https://example.com/\x7f", kNotAServer},
  });
}

TEST(ValidServer, ReadsSlashesAndBackslashesAsSpecialUrlsDo) {
  expect_answers({
      {"https:example.com", "https://example.com"},
      {"https:/example.com", "https://example.com"},
      {"https:///example.com", "https://example.com"},
      {"https:\\\\example.com\\", "https://example.com"},
      {"https://example.com/./", "https://example.com"},
      {"https://example.com/a/..", "https://example.com"},
      {"https://example.com/%2E%2e/", "https://example.com"},
      {"https://example.com/%20", kNotAServer},
  });
}

TEST(ValidServer, KeepsOnlyPortsThatAreNotTheDefault) {
  expect_answers({
      {"https://example.com:443", "https://example.com"},
      {"https://example.com:0443", "https://example.com"},
      {"http://localhost:80", "http://localhost"},
      {"https://example.com:80", "https://example.com:80"},
      {"https://example.com:8080", "https://example.com:8080"},
      {"https://example.com:0", "https://example.com:0"},
      {"https://example.com:65535", "https://example.com:65535"},
      {"https://example.com:", "https://example.com"},
      {"https://example.com:65536", kNotAUrl},
      {"https://example.com:99999999999999999999", kNotAUrl},
      {"https://example.com:8a", kNotAUrl},
      {"https://example.com:+8080", kNotAUrl},
      {"https://example.com:-1", kNotAUrl},
  });
}

// An empty user name and password are no credentials: the URL Standard
// serialises "https://:@host" as "https://host/", with no "@" at all.
TEST(ValidServer, RefusesUserInfoUnlessBothPartsAreEmpty) {
  expect_answers({
      {"https://user@example.com", kNotAServer},
      {"https://user:secret@example.com", kNotAServer},
      {"https://:secret@example.com", kNotAServer},
      {"https://user:@example.com", kNotAServer},
      {"https://a@b@example.com", kNotAServer},
      {"https://:@example.com", "https://example.com"},
      {"https://@example.com", "https://example.com"},
      {"http://:@localhost:8080", "http://localhost:8080"},
  });
}

TEST(ValidServer, NormalisesIpv4FormsToDottedDecimal) {
  expect_answers({
      {"https://127.0.0.1.", "https://127.0.0.1"},
      {"https://0x7f.0.0.1", "https://127.0.0.1"},
      {"https://0X7F.1", "https://127.0.0.1"},
      {"https://0177.0.0.1", "https://127.0.0.1"},
      {"https://2130706433", "https://127.0.0.1"},
      {"https://0x7f000001", "https://127.0.0.1"},
      {"https://127.0.1", "https://127.0.0.1"},
      {"https://1.2.65535", "https://1.2.255.255"},
      {"https://4294967295", "https://255.255.255.255"},
      {"https://0x", "https://0.0.0.0"},
      {"https://1.0x", "https://1.0.0.0"},
      {"http://0x7f.1:8080", "http://127.0.0.1:8080"},
      // too large, too many parts, bad digits
      {"https://4294967296", kNotAUrl},
      {"https://0x100000000", kNotAUrl},
      {"https://256.0.0.1", kNotAUrl},
      {"https://1.2.65536", kNotAUrl},
      {"https://1.2.3.4.5", kNotAUrl},
      {"https://09.1", kNotAUrl},
      {"https://0xg.1", kNotAUrl},
      {"https://1..2", kNotAUrl},
      // a name whose last label is a number must be an address
      {"https://example.1", kNotAUrl},
      {"https://example.0x1", kNotAUrl},
      {"https://1.example", "https://1.example"},
  });
}

TEST(ValidServer, CompressesIpv6AddressesAsTheStandardDoes) {
  expect_answers({
      {"https://[0:0::1]", "https://[::1]"},
      {"https://[0:0:0:0:0:0:0:1]", "https://[::1]"},
      {"http://[0:0:0:0:0:0:0:1]:8080", "http://[::1]:8080"},
      {"https://[::ffff:127.0.0.1]", "https://[::ffff:7f00:1]"},
      {"https://[2001:DB8::1]", "https://[2001:db8::1]"},
      {"https://[2001:0db8:0000:0000:0000:0000:0000:0001]", "https://[2001:db8::1]"},
      // the first of the longest runs of zeros; a single zero stays
      {"https://[1:0:0:2:0:0:0:3]", "https://[1:0:0:2::3]"},
      {"https://[1:0:0:2:0:0:3:4]", "https://[1::2:0:0:3:4]"},
      {"https://[1:2:3:4:5:6:0:8]", "https://[1:2:3:4:5:6:0:8]"},
      {"https://[1::]", "https://[1::]"},
      {"https://[::]", "https://[::]"},
      {"https://[::1]:443", "https://[::1]"},
      {"https://[1:2:3:4:5:6:7:8:9]", kNotAUrl},
      {"https://[1::2::3]", kNotAUrl},
      {"https://[::1", kNotAUrl},
      {"https://[:1]", kNotAUrl},
      {"https://[::1.2.3]", kNotAUrl},
      {"https://[::01.2.3.4]", kNotAUrl},
      {"https://[12345::]", kNotAUrl},
      {"https://[fe80::1%25eth0]", kNotAUrl},
  });
}

TEST(ValidServer, TurnsInternationalNamesIntoTheirAsciiForm) {
  expect_answers({
      {"https://Bücher.DE", "https://xn--bcher-kva.de"},
      {"https://XN--BCHER-KVA.DE", "https://xn--bcher-kva.de"},
      {"https://faß.de", "https://xn--fa-hia.de"},  // no transitional "ss"
      {"https://ΕΛΛΗΝΙΚΆ.gr", "https://xn--hxargifdar.gr"},
      {"https://ΣΊΣΥΦΟΣ.gr", "https://xn--kxa6akbbkh.gr"},
      {"https://россия.рф", "https://xn--h1alffa9f.xn--p1ai"},
      {"https://مثال.إختبار", "https://xn--mgbh0fb.xn--kgbechtv"},
      {"https://ｅｘａｍｐｌｅ．ｃｏｍ", "https://example.com"},
      {"https://bücher。de", "https://xn--bcher-kva.de"},
      {"https://１２７.0.0.1", "https://127.0.0.1"},
      {"https://™.com", "https://tm.com"},
      {"https://a\u00adb.com", "https://ab.com"},  // soft hyphen maps to nothing
      {"https://\ufeffexample.com", "https://example.com"},
      {"https://e\u0301.com", "https://xn--9ca.com"},  // normalised to é
      // hyphens are free, in ASCII and international labels alike
      {"https://-example.com", "https://-example.com"},
      {"https://ab--cd.example", "https://ab--cd.example"},
      {"https://-ü.de", "https://xn----eha.de"},
      {"https://ü-.de", "https://xn----dha.de"},
      {"https://ab--ü.de", "https://xn--ab---3ra.de"},
      {"https://xn----eha.de", "https://xn----eha.de"},
      {"https://-\u0308e.de", "https://xn---e-uub.de"},
      {"https://a_b.example", "https://a_b.example"},
      // symbols and emoji are valid in UTS #46, as in the browser
      {"https://☃.net", "https://xn--n3h.net"},
      {"https://I♥NY.example", "https://xn--iny-zx5a.example"},
      {"https://βόλος.com", "https://xn--nxasmm1c.com"},  // final sigma kept
  });
  // No DNS length limit: a 70-letter label is kept.
  const std::string long_name = "https://" + std::string(70, 'a') + ".com";
  expect_answers({{long_name, long_name}});
}

TEST(ValidServer, RefusesInvalidInternationalNames) {
  expect_answers({
      {"https://\u00ad", kNotAUrl},        // maps to nothing at all
      {"https://\u0301e.com", kNotAUrl},   // begins with a combining mark
      {"https://a\u200cb.com", kNotAUrl},  // joiner without context
      {"https://xn--a.de", kNotAUrl},      // bad Punycode
      {"https://xn--.de", kNotAUrl},
      {"https://xn--ü.de", kNotAUrl},
      {"https://％41.com", kNotAUrl},      // maps to a forbidden "%"
      {"https://١٢٣.com", kNotAUrl},       // bidi: starts with Arabic digits
      {"https://א1١.com", kNotAUrl},       // bidi: European and Arabic digits
      {"https://ث-\u094d.com", kNotAUrl},  // bidi: ends in hyphen and mark
      {"https://-مثال.com", kNotAUrl},     // bidi: starts with a hyphen
      {"https://ü.\x01.de", kNotAUrl},
  });
}

TEST(ValidServer, DecodesPercentEscapesInTheHostBeforeCheckingIt) {
  expect_answers({
      {"https://%65xample.com", "https://example.com"},
      {"https://ex%2Eample.com", "https://ex.ample.com"},
      {"https://b%C3%BCcher.de", "https://xn--bcher-kva.de"},
      {"https://%ef%bc%a5xample.com", "https://example.com"},
      {"http://%6c%6f%63%61%6c%68%6f%73%74:8080", "http://localhost:8080"},
      {"http://%31%32%37.0.0.1", "http://127.0.0.1"},
      {"https://exa%20mple.com", kNotAUrl},
      {"https://exa%00mple.com", kNotAUrl},
      {"https://exa%25mple.com", kNotAUrl},
      {"https://exa%2Fmple.com", kNotAUrl},
      {"https://%ff.com", kNotAUrl},        // not UTF-8
      {"https://%ed%a0%80.com", kNotAUrl},  // an encoded surrogate
      {"https://ex%.com", kNotAUrl},
      {"https://%zz.com", kNotAUrl},
  });
}

TEST(ValidServer, KeepsEmptyLabelsAndTheFinalDot) {
  expect_answers({
      {"https://example.com.", "https://example.com."},
      {"https://example.com..", "https://example.com.."},
      {"https://bücher.de.", "https://xn--bcher-kva.de."},
      {"https://a..b", "https://a..b"},
      {"https://.", "https://."},
  });
}

TEST(ValidServer, TreatsMalformedUtf8AsReplacementCharacters) {
  expect_answers({
      {"https://\xff.com", kNotAUrl},
      {"https://b\xc3.de", kNotAUrl},
      {"https://example.com/\xff", kNotAServer},
      {"https://example.com:443\xc0\xaf", kNotAUrl},
  });
}

}  // namespace
}  // namespace corvalen
