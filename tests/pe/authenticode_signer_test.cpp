// The signer's name as the Authenticode reader writes it, on signatures built here byte by byte:
// every string type of a certificate's subject, read as what it says it is, and the controls
// that could disguise a name on a terminal escaped.

#include "pe/authenticode_signer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pe/exe_payloads.h"
#include "tests/pe/exe_samples.h"

namespace {

using namespace test_bytes;

// A PE file signed (in form only) by a certificate whose subject is CN = one value of `tag`.
Bytes SignedBy(std::uint8_t tag, const Bytes& value) {
  const Bytes subject =
      Der(0x30, Der(0x31, Der(0x30, Cat({Der(0x06, {0x55, 0x04, 0x03}), Der(tag, value)}))));
  return WithCertificateTable(MakePe({}), UnsignedClaim(subject, Bytes(32)), kOpt + 96 + 32);
}

std::string Signer(const Bytes& file) {
  return pe::AuthenticodeSigner(file, pe::ReadPeImage(file)).value_or("(none)");
}

TEST(AuthenticodeSigner, WritesEachStringTypeAsTheTextItHolds) {
  const struct {
    const char* what;
    std::uint8_t tag;
    Bytes value;
    std::string text;
  } cases[] = {
      {"UTF8String", 0x0C, {'M', 0xC3, 0xA4, 'k'}, "CN = M\xC3\xA4k"},
      {"BMPString, a surrogate pair", 0x1E, {0xD8, 0x3D, 0xDE, 0x00}, "CN = \xF0\x9F\x98\x80"},
      {"BMPString, a lone high surrogate",
       0x1E,
       {0xD8, 0x3D, 0x00, 'a'},
       "CN = \xEF\xBF\xBD"
       "a"},
      {"BMPString, a lone low surrogate", 0x1E, {0xDE, 0x00}, "CN = \xEF\xBF\xBD"},
      {"UniversalString", 0x1C, {0, 1, 0xF6, 0x00}, "CN = \xF0\x9F\x98\x80"},
      {"UniversalString, a surrogate", 0x1C, {0, 0, 0xD8, 0x00}, "CN = \xEF\xBF\xBD"},
      {"UniversalString, past U+10FFFF", 0x1C, {0, 0x11, 0, 0}, "CN = \xEF\xBF\xBD"},
      {"PrintableString of raw bytes", 0x13, {'a', 0xFF, 0xC3}, "CN = a\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"UTF8String, an overlong slash", 0x0C, {0xC0, 0xAF}, "CN = \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"right-to-left override", 0x0C, {'a', 0xE2, 0x80, 0xAE, 'b'}, "CN = a\\E2\\80\\AEb"},
      {"C1 control (CSI)", 0x0C, {'a', 0xC2, 0x9B, '3', '1', 'm'}, "CN = a\\C2\\9B31m"},
      {"C0 control (ESC)", 0x0C, {0x1B, '[', '2', 'J'}, "CN = \\1B[2J"},
      {"BMPString, a bidirectional isolate", 0x1E, {0x20, 0x66, 0, 'x'}, "CN = \\E2\\81\\A6x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Signer(SignedBy(c.tag, c.value)), c.text);
  }
}

}  // namespace
