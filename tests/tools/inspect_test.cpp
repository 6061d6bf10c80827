// payloadtool inspect / extract / digests run as a user would, on the small real executables of
// tests/fuzz/corpus_exe_payloads, the Linux updater of this build and changed copies of them.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "payload/packer.h"
#include "payload/payload_digest.h"
#include "pe/authenticode_signer.h"
#include "pe/exe_payloads.h"
#include "tests/pe/exe_samples.h"
#include "tools/sha256.h"

namespace {

namespace fs = std::filesystem;
using namespace test_bytes;
using pe::ReadExePayloads;

// ---------------------------------------------------------------------------------------------
// payloadtool inspect / extract, run as a separate process.

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct Result {
  int exit_code;
  std::string out;
  std::string err;
};

class InspectCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "inspect_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    work_ = dir_ / "work";
    fs::create_directory(work_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  Result Run(const std::vector<std::string>& args) {
    std::string cmd = Quote(PAYLOADTOOL);
    for (const auto& a : args) cmd += " " + Quote(a);
    cmd += " >" + Quote((dir_ / "stdout").string()) + " 2>" + Quote((dir_ / "stderr").string());
    const int status = std::system(cmd.c_str());
    const Bytes out = ReadFile(dir_ / "stdout");
    const Bytes err = ReadFile(dir_ / "stderr");
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(out.begin(), out.end()),
            std::string(err.begin(), err.end())};
  }

  std::set<std::string> WorkFiles() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(work_)) names.insert(e.path().filename().string());
    return names;
  }

  std::string In(const char* name) const { return (work_ / name).string(); }

  fs::path dir_;
  fs::path work_;
};

// What a python3 program prints about the JSON text `json`, parsed into `r`.
std::string JsonQuery(const std::string& json, const std::string& program) {
  char path[] = "/tmp/inspect_json.XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "mkstemp failed";
  ::close(fd);
  WriteFile(path, Bytes(json.begin(), json.end()));
  const std::string cmd = "python3 -c " +
                          Quote("import json, sys\nr = json.load(open(sys.argv[1]))\n" + program) +
                          " " + path + " 2>&1";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  std::remove(path);
  return out;
}

TEST_F(InspectCommand, ListsBothPayloadsWithSizesAndDigests) {
  const Bytes dat2 = SeedDat2();
  const Bytes ogg2 = SeedOgg2();
  for (const char* name : kSeeds) {
    SCOPED_TRACE(name);
    const Result r = Run({"inspect", Seed(name).string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const Bytes file = ReadFile(Seed(name));
    for (const std::string& line :
         {"sha256:            " + tools::Sha256Hex(file),
          "  decoded length:    " + std::to_string(dat2.size()),
          "  body:              decodes cleanly to " + std::to_string(dat2.size()) + " bytes",
          "  decoded sha256:    " + tools::Sha256Hex(dat2),
          "  decoded length:    " + std::to_string(ogg2.size()),
          "  decoded sha256:    " + tools::Sha256Hex(ogg2)}) {
      EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << "missing: " << line << "\nin:\n"
                                                            << r.out;
    }
  }
}

// inspect --json, read by a real JSON parser (python3, as the scripts read it): the facts of the
// text report, one line per payload.
TEST_F(InspectCommand, JsonGivesTheFactsOfTheTextReport) {
  const Bytes dat2 = SeedDat2();
  const Bytes ogg2 = SeedOgg2();
  for (const char* name : kSeeds) {
    SCOPED_TRACE(name);
    const Result r = Run({"inspect", "--json", Seed(name).string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const bool windows = std::string(name).find(".exe") != std::string::npos;
    const std::string expected =
        std::string(windows ? "windows" : "linux") + " " + tools::Sha256Hex(ReadFile(Seed(name))) +
        " None None True\n" + "DAT2 True True " + std::to_string(dat2.size()) + " " +
        tools::Sha256Hex(dat2) + " None\n" + "OGG2 True True " + std::to_string(ogg2.size()) + " " +
        tools::Sha256Hex(ogg2) + " None\n";
    EXPECT_EQ(JsonQuery(r.out,
                        "print(r['kind'], r['sha256'], r['signer'], r['version'], r['ok'])\n"
                        "for p in r['payloads']:\n"
                        "  print(p['name'], p['decodes'], p['sound'], p['decoded_size'],"
                        " p['sha256'], p['digest_matches'])"),
              expected);
  }
  // An unsound payload and a missing one: the same exit code as the text, and why.
  const Bytes corrupt = {'Z', 'A', 'P', '2', 5, 0,    0,   0,    100,  0,   0,
                         0,   0,   0,   0,   0, 0x40, 'y', 0xC0, 0x10, 0x60};
  WriteFile(In("one.exe"), MakePe(corrupt));
  const Result r = Run({"inspect", "--json", In("one.exe")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(JsonQuery(r.out,
                      "print(r['ok'], r['missing'], [(p['name'], p['decodes'],"
                      " 'error' in p) for p in r['payloads']])"),
            "False ['OGG2'] [('DAT2', False, True)]\n");
}

// The signer's name, as the signing scripts learn it from OpenSSL, in the text and in the JSON,
// for subjects with the characters that need quoting, several parts in one name and Japanese
// text. The seed is signed here with certificates made for the test.
TEST_F(InspectCommand, NamesTheSignerAsOpenSslWritesTheSubject) {
  if (std::system("command -v openssl >/dev/null && command -v osslsigncode >/dev/null") != 0)
    GTEST_SKIP() << "needs openssl and osslsigncode (scripts/setup.sh windows)";
  const std::string seed = Seed("pe32.exe").string();
  const std::vector<std::string> subjects = {
      "/CN=Updater Release Test",
      "/C=JP/ST=Tokyo/O=Maker, Inc./CN=ゲーム アップデーター",
      "/CN=a+O=b/OU=x\"y\\\\z",
      "/CN= leading space/O=#hash/L=semi;colon",
      "/emailAddress=a@b.example/DC=example/UID=u1/CN=x<y>",
  };
  for (const std::string& subject : subjects) {
    SCOPED_TRACE(subject);
    const std::string w = Quote(work_.string());
    const std::string make =
        "cd " + w + " && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem" +
        " -days 2 -utf8 -multivalue-rdn -subj " + Quote(subject) + " >/dev/null 2>&1" +
        " && openssl pkcs12 -export -inkey key.pem -in cert.pem -out key.pfx -passout pass:" +
        " && rm -f signed.exe && osslsigncode sign -pkcs12 key.pfx -pass '' -h sha256 -in " +
        Quote(seed) + " -out signed.exe >/dev/null" +
        " && openssl x509 -noout -subject -nameopt oneline,-esc_msb -in cert.pem" +
        " | sed 's/^subject= *//' >subject.txt" +
        " && openssl x509 -noout -serial -in cert.pem | sed 's/^serial=//' >serial.txt";
    ASSERT_EQ(std::system(make.c_str()), 0);
    const Bytes subject_line = ReadFile(work_ / "subject.txt");
    const std::string want(subject_line.begin(), subject_line.end());  // with its newline
    const Result text = Run({"inspect", In("signed.exe")});
    EXPECT_EQ(text.exit_code, 0) << text.err;
    EXPECT_NE(text.out.find("signed by:         " + want), std::string::npos) << text.out;
    const Result json = Run({"inspect", "--json", In("signed.exe")});
    EXPECT_EQ(json.exit_code, 0) << json.err;
    EXPECT_EQ(JsonQuery(json.out, "print(r['signer'])"), want);
  }
  const Result unsigned_text = Run({"inspect", seed});
  EXPECT_NE(unsigned_text.out.find("signed by:         (not signed)\n"), std::string::npos);

  // A damaged certificate table or signature: inspect fails and says what is wrong.
  const Bytes good = ReadFile(In("signed.exe"));
  const std::size_t pe = Get(good, 0x3C, 4);
  const std::size_t table_entry = pe + 24 + 96 + 4 * 8;  // PE32: the security directory
  const std::size_t table = Get(good, table_entry, 4);
  const std::size_t table_size = Get(good, table_entry + 4, 4);
  // The signer info, after the certificates, names the signer by the certificate's serial: its
  // last occurrence in the file.
  const Bytes serial_hex = ReadFile(work_ / "serial.txt");
  Bytes serial;
  for (std::size_t i = 0; i + 1 < serial_hex.size(); i += 2)
    serial.push_back(static_cast<std::uint8_t>(
        std::stoi(std::string(serial_hex.begin() + i, serial_hex.begin() + i + 2), nullptr, 16)));
  const auto found = std::find_end(good.begin(), good.end(), serial.begin(), serial.end());
  ASSERT_NE(found, good.end());
  const std::size_t signer_serial =
      static_cast<std::size_t>(found - good.begin()) + serial.size() - 1;
  struct Damage {
    const char* what;
    std::function<void(Bytes&)> apply;
    std::string message;
  };
  const std::vector<Damage> damages = {
      {"table past the end of the file",
       [&](Bytes& b) { Put32(b, table_entry + 4, static_cast<std::uint32_t>(table_size + 1)); },
       "table (" + std::to_string(table_size + 1) + " bytes at file offset " +
           std::to_string(table) + ") lies outside the file"},
      {"not PKCS#7", [&](Bytes& b) { Put16(b, table + 6, 1); }, "is not PKCS#7 signed data"},
      {"signature cut short",
       [&](Bytes& b) { Put32(b, table, static_cast<std::uint32_t>(table_size / 2)); },
       "is damaged"},
      {"signer named by another serial number", [&](Bytes& b) { b[signer_serial] ^= 1; },
       "does not hold its signer's certificate"},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    Bytes b = good;
    d.apply(b);
    WriteFile(In("damaged.exe"), b);
    const Result r = Run({"inspect", In("damaged.exe")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("'" + In("damaged.exe") + "': the Authenticode signature " + d.message),
              std::string::npos)
        << r.err;
  }
}

// inspect names a signer only for a signature that verifies: a made updater signed here with a
// test certificate does; the same file with one payload byte changed, with one byte of the
// signature's value or of the signed content changed, and a file whose certificate table claims
// the same signer (and the file's true digest) without any signature do not, and none of them
// shows the name.
TEST_F(InspectCommand, NamesASignerOnlyForASignatureThatVerifies) {
  if (std::system("command -v openssl >/dev/null && command -v osslsigncode >/dev/null") != 0)
    GTEST_SKIP() << "needs openssl and osslsigncode (scripts/setup.sh windows)";
  WriteFile(In("dat2"), SeedDat2());
  WriteFile(In("ogg2"), SeedOgg2());
  const std::string w = Quote(work_.string());
  const std::string make =
      "cd " + w + " && " + Quote(PAYLOADTOOL) + " make-updater --stub " +
      Quote(Seed("pe32.exe").string()) + " --dat2 dat2 --ogg2 ogg2 --out made.exe >/dev/null 2>&1" +
      " && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2" +
      " -subj '/O=Maker/CN=Maker Code Signing' >/dev/null 2>&1" +
      " && openssl pkcs12 -export -inkey key.pem -in cert.pem -out key.pfx -passout pass:" +
      " && osslsigncode sign -pkcs12 key.pfx -pass '' -h sha256 -in made.exe -out signed.exe" +
      " >/dev/null";
  ASSERT_EQ(std::system(make.c_str()), 0);
  const Bytes signed_exe = ReadFile(In("signed.exe"));
  const std::string signer = "O = Maker, CN = Maker Code Signing";

  // The made updater with a certificate table that claims the signer and the file's digest.
  const Bytes made = ReadFile(In("made.exe"));
  const std::size_t security_entry = pe::ReadPeImage(made).directories_offset + 4 * 8;
  const Bytes subject = Der(
      0x30, Cat({Der(0x31, Der(0x30, Cat({Der(0x06, {0x55, 0x04, 0x0A}),
                                          Der(0x0C, {'M', 'a', 'k', 'e', 'r'})}))),
                 Der(0x31, Der(0x30, Cat({Der(0x06, {0x55, 0x04, 0x03}),
                                          Der(0x0C, Bytes(signer.end() - 18, signer.end()))})))}));
  const auto unsigned_claim = [&] {
    const Bytes unfilled =
        WithCertificateTable(made, UnsignedClaim(subject, Bytes(32)), security_entry);
    tools::Sha256 digest;
    for (const auto part : pe::AuthenticodeDigestedParts(unfilled, pe::ReadPeImage(unfilled)))
      digest.Update(part);
    const auto value = digest.Finish();
    return WithCertificateTable(made, UnsignedClaim(subject, Bytes(value.begin(), value.end())),
                                security_entry);
  };
  // The signer's RSA signature: the last 256-byte OCTET STRING of the file.
  const Bytes rsa_value = {0x04, 0x82, 0x01, 0x00};
  const std::size_t signature_value = static_cast<std::size_t>(
      std::find_end(signed_exe.begin(), signed_exe.end(), rsa_value.begin(), rsa_value.end()) -
      signed_exe.begin());
  ASSERT_LT(signature_value, signed_exe.size());
  // "<<<Obsolete>>>" (UTF-16BE), in the signed content.
  const Bytes obsolete_text = {0, '<', 0, '<', 0, '<', 0, 'O'};
  const std::size_t obsolete =
      static_cast<std::size_t>(std::search(signed_exe.begin(), signed_exe.end(),
                                           obsolete_text.begin(), obsolete_text.end()) -
                               signed_exe.begin());
  ASSERT_LT(obsolete, signed_exe.size());
  const pe::ExeContents contents = ReadExePayloads(signed_exe);
  const std::size_t payload_byte =
      static_cast<std::size_t>(contents.payloads.at(0).bytes.data() - signed_exe.data()) + 20;

  const struct {
    const char* what;
    std::function<Bytes()> file;
    bool verifies;
    std::string problem;  // part of the text's reason
  } cases[] = {
      {"signed by osslsigncode", [&] { return Bytes(signed_exe); }, true, ""},
      {"a payload byte changed after signing",
       [&] {
         Bytes b = signed_exe;
         b[payload_byte] ^= 0x01;
         return b;
       },
       false, "the file's digest differs from the one that was signed"},
      {"a byte of the signature's value changed",
       [&] {
         Bytes b = signed_exe;
         b[signature_value + 4 + 100] ^= 0x01;
         return b;
       },
       false, "the signer's signature does not verify with its certificate"},
      {"a byte of the signed content changed (the program name osslsigncode puts in it)",
       [&] {
         Bytes b = signed_exe;
         b[obsolete + 7] ^= 0x01;
         return b;
       },
       false, "the signed content differs from the digest the signer signed"},
      {"a signer claimed with no signature at all", unsigned_claim, false,
       "the signer signed no digest of the signed content"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(In("checked.exe"), c.file());
    const Result text = Run({"inspect", In("checked.exe")});
    const Result json = Run({"inspect", "--json", In("checked.exe")});
    const std::string facts =
        JsonQuery(json.out,
                  "print(r['signed'], r['signer'], r['signature'], r['chain_trusted'],"
                  " r['chain_problem'], r['signature_problem'] is not None)");
    if (c.verifies) {
      EXPECT_EQ(text.exit_code, 0) << text.err;
      EXPECT_NE(text.out.find("signed by:         " + signer +
                              "\n"
                              "signature:         verifies"),
                std::string::npos)
          << text.out;
      EXPECT_NE(text.out.find("certificate chain: NOT TRUSTED: self-signed certificate"),
                std::string::npos)
          << text.out;
      EXPECT_EQ(facts, "True " + signer + " verifies False self-signed certificate False\n");
    } else {
      EXPECT_NE(text.out.find("signed by:         (no one: the signature does not verify)\n"
                              "signature:         DOES NOT VERIFY: " +
                              c.problem),
                std::string::npos)
          << text.out;
      EXPECT_EQ(text.out.find("Maker Code Signing"), std::string::npos) << text.out;
      EXPECT_EQ(text.out.find("certificate chain:"), std::string::npos) << text.out;
      EXPECT_EQ(facts, "False None does not verify None None True\n");
      EXPECT_EQ(json.out.find("Maker Code Signing"), std::string::npos) << json.out;
    }
  }
}

// Hostile signer names through inspect, on a signature that verifies: the made updater is signed
// with a test certificate whose subject is a placeholder, and the placeholder in the
// certificate's subject is then replaced by a value of another string type and the same length.
// The certificate table is not digested and the signer is found by issuer and serial number, so
// the signature still verifies; the certificate's subject is no longer its issuer, so the chain
// is not trusted. Every name is shown as sound UTF-8 with its controls escaped, as the signer's
// name is written (tests/pe/authenticode_signer_test.cpp); valid UTF-8 in the JSON too. OpenSSL
// cannot read a certificate whose subject has a BMPString with a surrogate in it (it takes
// BMPString as UCS-2, where surrogates are no characters): on Linux such a signature cannot be
// read and no name is shown, though the name it claims is sound (the Windows build's CryptoAPI
// check, under Wine, reads it and shows that name).
TEST_F(InspectCommand, ShowsHostileSignerNamesEscapedOnASignatureThatVerifies) {
  if (std::system("command -v openssl >/dev/null && command -v osslsigncode >/dev/null") != 0)
    GTEST_SKIP() << "needs openssl and osslsigncode (scripts/setup.sh windows)";
  WriteFile(In("dat2"), SeedDat2());
  WriteFile(In("ogg2"), SeedOgg2());
  const std::string placeholder(16, 'Q');
  const std::string make =
      "cd " + Quote(work_.string()) + " && " + Quote(PAYLOADTOOL) + " make-updater --stub " +
      Quote(Seed("pe32.exe").string()) + " --dat2 dat2 --ogg2 ogg2 --out made.exe >/dev/null 2>&1" +
      " && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2" +
      " -subj /CN=" + placeholder + " >/dev/null 2>&1" +
      " && openssl pkcs12 -export -inkey key.pem -in cert.pem -out key.pfx -passout pass:" +
      " && osslsigncode sign -pkcs12 key.pfx -pass '' -h sha256 -in made.exe -out signed.exe" +
      " >/dev/null";
  ASSERT_EQ(std::system(make.c_str()), 0);
  const Bytes signed_exe = ReadFile(In("signed.exe"));
  // The placeholder is the certificate's issuer, its subject, and the signer info's issuer.
  std::vector<std::size_t> at;
  for (auto it = signed_exe.begin(); (it = std::search(it, signed_exe.end(), placeholder.begin(),
                                                       placeholder.end())) != signed_exe.end();
       ++it)
    at.push_back(static_cast<std::size_t>(it - signed_exe.begin()));
  ASSERT_EQ(at.size(), 3u);
  const std::size_t subject = at[1];
  ASSERT_EQ(Get(signed_exe, subject - 2, 1), 0x0Cu);  // UTF8String
  ASSERT_EQ(Get(signed_exe, subject - 1, 1), placeholder.size());

  const struct {
    const char* what;
    std::uint8_t tag;
    Bytes value;       // as many bytes as the placeholder
    std::string name;  // the signer's name the certificate gives
    bool verifies;
  } cases[] = {
      {"BMPString, a right-to-left override and a bidirectional isolate",
       0x1E,
       {0, 'a', 0x20, 0x2E, 0, 'b', 0x20, 0x66, 0, 'c', 0, 'd', 0, 'e', 0, 'f'},
       "CN = a\\E2\\80\\AEb\\E2\\81\\A6cdef",
       true},
      {"BMPString, a surrogate pair (U+1F600) and a right-to-left override",
       0x1E,
       {0, 'a', 0xD8, 0x3D, 0xDE, 0x00, 0x20, 0x2E, 0, 'b', 0, 'c', 0, 'd', 0, 'e'},
       "CN = a\xF0\x9F\x98\x80\\E2\\80\\AEbcde",
       false},
      {"BMPString, a lone high surrogate",
       0x1E,
       {0, 'a', 0xD8, 0x3D, 0, 'b', 0, 'c', 0, 'd', 0, 'e', 0, 'f', 0, 'g'},
       "CN = a\xEF\xBF\xBD"
       "bcdefg",
       false},
      {"PrintableString of raw bytes",
       0x13,
       {'a', 0xFF, 0xC3, 'b', 0x9B, 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm'},
       "CN = a\xEF\xBF\xBD\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"
       "cdefghijklm",
       true},
      {"T61String of the same bytes, read as Latin-1: 0x9B is the C1 control CSI",
       0x14,
       {'a', 0xFF, 0xC3, 'b', 0x9B, 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm'},
       "CN = a\xC3\xBF\xC3\x83"
       "b\\C2\\9Bcdefghijklm",
       true},
      {"UTF8String, a right-to-left override, CSI and ESC",
       0x0C,
       {'a', 0xE2, 0x80, 0xAE, 0xC2, 0x9B, '3', '1', 'm', 0x1B, '[', '2', 'J', 'x', 'y', 'z'},
       "CN = a\\E2\\80\\AE\\C2\\9B31m\\1B[2Jxyz",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.value.size(), placeholder.size());
    Bytes b = signed_exe;
    b[subject - 2] = c.tag;
    std::copy(c.value.begin(), c.value.end(), b.begin() + static_cast<std::ptrdiff_t>(subject));
    EXPECT_EQ(pe::AuthenticodeSigner(b, pe::ReadPeImage(b)), c.name);
    WriteFile(In("checked.exe"), b);
    const Result text = Run({"inspect", In("checked.exe")});
    const Result json = Run({"inspect", "--json", In("checked.exe")});
    // Read strictly as UTF-8 first: bytes that are not sound fail the decode.
    const std::string facts =
        JsonQuery(json.out,
                  "r = json.loads(open(sys.argv[1], 'rb').read().decode('utf-8'))\n"
                  "sys.stdout.buffer.write(('%s|%s|%s|%s\\n' % (r['signature'], r['signer'],"
                  " r['chain_trusted'], r['chain_problem'])).encode('utf-8'))");
    if (c.verifies) {
      EXPECT_EQ(text.exit_code, 0) << text.err;
      EXPECT_NE(text.out.find("signed by:         " + c.name +
                              "\n"
                              "signature:         verifies (the file's digest is the signed one"),
                std::string::npos)
          << text.out;
      EXPECT_NE(text.out.find("certificate chain: NOT TRUSTED: unable to get local issuer "
                              "certificate"),
                std::string::npos)
          << text.out;
      EXPECT_EQ(facts, "verifies|" + c.name + "|False|unable to get local issuer certificate\n");
    } else {
      EXPECT_NE(text.out.find("signed by:         (no one: the signature does not verify)\n"
                              "signature:         DOES NOT VERIFY: its PKCS#7 structure cannot "
                              "be read"),
                std::string::npos)
          << text.out;
      EXPECT_EQ(facts, "does not verify|None|None|None\n");
    }
  }
}

TEST_F(InspectCommand, ExtractWritesTheDecodedPayload) {
  for (const char* name : kSeeds) {
    SCOPED_TRACE(name);
    Result r = Run({"extract", Seed(name).string(), "DAT2", In("dat2")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(ReadFile(In("dat2")) == SeedDat2());
    r = Run({"extract", Seed(name).string(), "OGG2", "-"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(Bytes(r.out.begin(), r.out.end()) == SeedOgg2());
    EXPECT_EQ(WorkFiles(), std::set<std::string>{"dat2"});
  }
}

TEST_F(InspectCommand, AnUnsoundPayloadFailsInspect) {
  // One payload only, and a corrupt one: a copy from before the first byte.
  const Bytes corrupt = {'Z', 'A', 'P', '2', 5, 0,    0,   0,    100,  0,   0,
                         0,   0,   0,   0,   0, 0x40, 'y', 0xC0, 0x10, 0x60};
  WriteFile(In("one.exe"), MakePe(corrupt));
  const Result r = Run({"inspect", In("one.exe")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("  body:              does not decode: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("payload OGG2: missing\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("carries no payload OGG2"), std::string::npos) << r.err;
}

// Damaged executables: exit code 1, one clear line on standard error naming the file, and for
// extract no output file at all.
TEST_F(InspectCommand, DamagedExecutablesFailCleanlyAndWriteNothing) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::string message;
  };
  std::vector<Case> cases;
  for (const char* seed : kSeeds) {
    const Bytes file = ReadFile(Seed(seed));
    for (std::size_t n :
         {std::size_t{0}, std::size_t{1}, std::size_t{63}, file.size() / 2, file.size() - 1}) {
      cases.push_back({"truncated",
                       Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n)),
                       n < 4 ? "neither a PE file nor an ELF file" : "outside the file"});
    }
  }
  Bytes loop = MakePe(payload::PackPayload(Bytes(10, 'a')));
  Put32(loop, kRsrc + 0x2C, 0x80000000u | 0x18);
  cases.push_back({"loop", loop, "the resource tree has a loop"});
  Bytes outside = MakePe(payload::PackPayload(Bytes(10, 'a')));
  Put32(outside, kRsrc + 0x14, 0x80000000u | 0x7FFF0);
  cases.push_back({"outside", outside, "lies outside the file"});

  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.bytes.size()));
    WriteFile(In("updater.exe"), c.bytes);
    const std::string prefix = "'" + In("updater.exe") + "': ";
    const Result i = Run({"inspect", In("updater.exe")});
    EXPECT_EQ(i.exit_code, 1);
    EXPECT_EQ(i.err.rfind("payloadtool inspect: " + prefix, 0), 0u) << i.err;
    EXPECT_NE(i.err.find(c.message), std::string::npos) << i.err;
    EXPECT_EQ(std::count(i.err.begin(), i.err.end(), '\n'), 1) << i.err;
    const Result x = Run({"extract", In("updater.exe"), "DAT2", In("out")});
    EXPECT_EQ(x.exit_code, 1);
    EXPECT_EQ(x.err.rfind("payloadtool extract: " + prefix, 0), 0u) << x.err;
    EXPECT_EQ(WorkFiles(), std::set<std::string>{"updater.exe"});
  }
}

// The digest record of the Linux updater of this build. payloadtool inspect checks every payload
// against it, and extract writes nothing that differs; a copy of the updater with one changed
// byte (a literal in DAT2's body, a decoded length, the record itself) shows where.
class DigestCheck : public InspectCommand {
 protected:
  void SetUp() override {
    if (std::string(LINUX_UPDATER).empty()) GTEST_SKIP() << "this build has no Linux updater";
    InspectCommand::SetUp();
    exe_ = ReadFile(LINUX_UPDATER);
    const pe::ExeContents contents = ReadExePayloads(exe_);
    for (const pe::ExePayload& p : contents.payloads)
      offsets_[p.name] = {p.file_offset, p.bytes.size()};
  }

  // The offset in the file of a DAT2 body byte whose change still decodes cleanly to the same
  // length: a literal. Found by trying, from the body's middle on.
  std::size_t LiteralOffset() const {
    const auto [at, size] = offsets_.at("DAT2");
    const Bytes original(exe_.begin() + static_cast<std::ptrdiff_t>(at),
                         exe_.begin() + static_cast<std::ptrdiff_t>(at + size));
    const Bytes decoded = Decode(original);
    for (std::size_t i = size / 2; i < size; ++i) {
      Bytes changed = original;
      changed[i] ^= 0x20;
      try {
        const Bytes out = Decode(changed);
        if (out.size() == decoded.size() && out != decoded) return at + i;
      } catch (const std::exception&) {
      }
    }
    ADD_FAILURE() << "no literal found in DAT2";
    return at;
  }

  Bytes exe_;
  std::map<std::string, std::pair<std::size_t, std::size_t>> offsets_;
};

TEST_F(DigestCheck, InspectShowsTheStoredDigestsAndThatTheyMatch) {
  const Result r = Run({"inspect", LINUX_UPDATER});
  EXPECT_EQ(r.exit_code, 0) << r.err << r.out;
  EXPECT_EQ(r.err, "");
  const std::string stored = "  stored digest:     " +
                             payload::DigestHex(payload::DigestOf(ReadFile(UPDATER_DAT2_SOURCE)));
  EXPECT_NE(r.out.find(stored), std::string::npos) << r.out;
  std::size_t matches = 0;
  for (std::size_t at = 0;
       (at = r.out.find("digest check:      the decoded bytes match\n", at)) != std::string::npos;
       ++at)
    ++matches;
  EXPECT_EQ(matches, 2u) << r.out;
}

TEST_F(DigestCheck, ChangedCopiesAreReportedAndNotExtracted) {
  struct Case {
    const char* name;
    std::function<void(Bytes&)> change;
    std::string inspect_line;  // what inspect shows
    std::string refused;       // what extract of DAT2 says
  };
  const std::size_t record = offsets_.at(payload::kDigestResourceName).first;
  const std::size_t dat2 = offsets_.at("DAT2").first;
  const std::vector<Case> cases = {
      {"literal", [&](Bytes& b) { b[LiteralOffset()] ^= 0x20; },
       "  digest check:      MISMATCH: the decoded bytes differ\n",
       "DAT2 の圧縮データが壊れています"},
      // The decoded length 256 bytes shorter: the decoder stops there, cleanly, with a file of
      // that length.
      {"decoded length", [&](Bytes& b) { b[dat2 + 9] -= 1; },
       "  digest check:      MISMATCH: the decoded bytes differ\n",
       "DAT2 の圧縮データが壊れています"},
      {"record magic", [&](Bytes& b) { b[record] ^= 0xFF; },
       "  damaged: not a sound digest record\n", "DIGESTS の圧縮データが壊れています"},
      {"record names another payload", [&](Bytes& b) { b[record + 8 + 3] = '3'; },
       " (no such payload)\n", "DIGESTS の圧縮データが壊れています"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes changed = exe_;
    c.change(changed);
    WriteFile(dir_ / "updater", changed);
    const std::string exe = (dir_ / "updater").string();
    const Result i = Run({"inspect", exe});
    EXPECT_EQ(i.exit_code, 1);
    EXPECT_NE(i.out.find(c.inspect_line), std::string::npos) << i.out;
    const Result x = Run({"extract", exe, "DAT2", In("zk_data2.zvk")});
    EXPECT_EQ(x.exit_code, 1);
    EXPECT_NE(x.err.find(c.refused), std::string::npos) << x.err;
    const Result o = Run({"extract", exe, "DAT2", "-"});
    EXPECT_EQ(o.exit_code, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(WorkFiles().empty());
  }
}

TEST_F(DigestCheck, DigestsCommandWritesTheRecordTheBuildEmbeds) {
  const auto [dat2_at, dat2_size] = offsets_.at("DAT2");
  const auto [ogg2_at, ogg2_size] = offsets_.at("OGG2");
  const auto [record_at, record_size] = offsets_.at(payload::kDigestResourceName);
  const auto slice = [&](std::size_t at, std::size_t size) {
    return Bytes(exe_.begin() + static_cast<std::ptrdiff_t>(at),
                 exe_.begin() + static_cast<std::ptrdiff_t>(at + size));
  };
  WriteFile(In("DAT2"), slice(dat2_at, dat2_size));
  WriteFile(In("OGG2"), slice(ogg2_at, ogg2_size));
  Result r = Run({"digests", In("record"), "DAT2=" + In("DAT2"), "OGG2=" + In("OGG2")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(ReadFile(In("record")) == slice(record_at, record_size));

  // A container that does not decode gives no record.
  Bytes broken = slice(dat2_at, dat2_size);
  broken.resize(broken.size() - 1);
  WriteFile(In("DAT2"), broken);
  r = Run({"digests", In("record2"), "DAT2=" + In("DAT2"), "OGG2=" + In("OGG2")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("payloadtool digests: '" + In("DAT2") + "'"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(In("record2")));
}

TEST_F(InspectCommand, ExtractRefusesWhatItCannotDo) {
  const std::string seed = Seed("pe32.exe").string();
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"extract", seed, "XYZ", In("out")}, "carries no payload XYZ (it has: DAT2, OGG2)"},
      {{"extract", In("absent.exe"), "DAT2", In("out")}, "absent.exe"},
      {{"extract", work_.string(), "DAT2", In("out")}, "not a regular file"},
      {{"extract", seed, "DAT2", In("no_such_folder") + "/out"}, "を作成できません"},
      // sysfs: a folder where nobody, root included, creates a file.
      {{"extract", seed, "DAT2", "/sys/out"},
       ".tmp': " + std::string(std::strerror(EACCES)) + " (error " + std::to_string(EACCES) + ")"},
      {{"inspect", In("absent.exe")}, "absent.exe"},
      {{"inspect", "/dev/zero"}, "not a regular file"},
  };
  for (const Case& c : cases) {
    const Result r = Run(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.args[2];
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(WorkFiles().empty());
  }
}

}  // namespace
