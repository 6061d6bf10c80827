#include "pe/authenticode_signer.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "common/utf8.h"

namespace pe {
namespace {

using Bytes = std::span<const std::uint8_t>;

[[noreturn]] void Fail(const std::string& what) {
  throw ExeFormatError("the Authenticode signature " + what);
}

// DER tags this reader meets.
constexpr std::uint8_t kInteger = 0x02;
constexpr std::uint8_t kOctetString = 0x04;
constexpr std::uint8_t kOid = 0x06;
constexpr std::uint8_t kSequence = 0x30;
constexpr std::uint8_t kSet = 0x31;
constexpr std::uint8_t kContext0 = 0xA0;  // [0], constructed
constexpr std::uint8_t kContext1 = 0xA1;  // [1], constructed

// One DER element: its tag, its contents, and all of it (tag and length included).
struct Element {
  std::uint8_t tag = 0;
  Bytes contents;
  Bytes whole;
};

// Takes the elements of a constructed element's contents one by one. Every length is checked
// against what is left before it is used, so no read leaves `rest_`.
class DerReader {
 public:
  explicit DerReader(Bytes contents) : rest_(contents) {}

  bool empty() const { return rest_.empty(); }
  std::uint8_t PeekTag() const { return rest_.empty() ? 0 : rest_[0]; }

  Element Next(const char* what) {
    if (rest_.size() < 2) Fail("is damaged: " + std::string(what) + " is cut short");
    if ((rest_[0] & 0x1F) == 0x1F) Fail("is damaged: " + std::string(what) + " has a long tag");
    std::size_t length = rest_[1];
    std::size_t header = 2;
    if (length & 0x80) {
      // Long form, at most four bytes of length; 0x80 alone (BER's "indefinite") is not DER.
      const std::size_t count = length & 0x7F;
      if (count == 0 || count > 4 || rest_.size() - 2 < count)
        Fail("is damaged: " + std::string(what) + " has a bad length");
      length = 0;
      for (std::size_t i = 0; i < count; ++i) length = length << 8 | rest_[2 + i];
      header += count;
    }
    if (length > rest_.size() - header)
      Fail("is damaged: " + std::string(what) + " runs past its end");
    Element e{rest_[0], rest_.subspan(header, length), rest_.first(header + length)};
    rest_ = rest_.subspan(header + length);
    return e;
  }

  Element Expect(std::uint8_t tag, const char* what) {
    const Element e = Next(what);
    if (e.tag != tag) Fail("is damaged: " + std::string(what) + " is missing");
    return e;
  }

 private:
  Bytes rest_;
};

bool Same(Bytes a, Bytes b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

// An object identifier in dotted form ("2.5.4.3").
std::string DottedOid(Bytes oid) {
  std::string out;
  std::uint64_t value = 0;
  bool first = true;
  for (const std::uint8_t b : oid) {
    if (value > (UINT64_MAX >> 7)) return "?";
    value = value << 7 | (b & 0x7F);
    if (b & 0x80) continue;
    if (first) {
      const std::uint64_t top = value < 40 ? 0 : value < 80 ? 1 : 2;
      out = std::to_string(top) + "." + std::to_string(value - 40 * top);
      first = false;
    } else {
      out.append(".").append(std::to_string(value));
    }
    value = 0;
  }
  return out;
}

// The short names OpenSSL gives the attributes that certificates' subjects use.
std::string AttributeName(Bytes oid) {
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"2.5.4.3", "CN"},
      {"2.5.4.4", "SN"},
      {"2.5.4.5", "serialNumber"},
      {"2.5.4.6", "C"},
      {"2.5.4.7", "L"},
      {"2.5.4.8", "ST"},
      {"2.5.4.9", "street"},
      {"2.5.4.10", "O"},
      {"2.5.4.11", "OU"},
      {"2.5.4.12", "title"},
      {"2.5.4.13", "description"},
      {"2.5.4.15", "businessCategory"},
      {"2.5.4.17", "postalCode"},
      {"2.5.4.41", "name"},
      {"2.5.4.42", "GN"},
      {"2.5.4.43", "initials"},
      {"2.5.4.44", "generationQualifier"},
      {"2.5.4.46", "dnQualifier"},
      {"2.5.4.65", "pseudonym"},
      {"2.5.4.97", "organizationIdentifier"},
      {"1.2.840.113549.1.9.1", "emailAddress"},
      {"0.9.2342.19200300.100.1.1", "UID"},
      {"0.9.2342.19200300.100.1.25", "DC"},
      {"1.3.6.1.4.1.311.60.2.1.1", "jurisdictionL"},
      {"1.3.6.1.4.1.311.60.2.1.2", "jurisdictionST"},
      {"1.3.6.1.4.1.311.60.2.1.3", "jurisdictionC"},
  };
  std::string dotted = DottedOid(oid);
  for (const auto& [number, name] : kNames)
    if (dotted == number) return std::string(name);
  return dotted;
}

// An attribute value as text: the string types as UTF-8; anything else as OpenSSL dumps an
// unknown value, '#' and the hexadecimal of its whole DER element.
std::string ValueText(const Element& value) {
  std::string text;
  const Bytes b = value.contents;
  switch (value.tag) {
    case 0x0C:  // UTF8String
    case 0x12:  // NumericString
    case 0x13:  // PrintableString
    case 0x16:  // IA5String
    case 0x1A:  // VisibleString: all read as UTF-8, what is not sound becoming U+FFFD
      return updater::ValidUtf8(
          std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
    case 0x14:  // T61String: read as Latin-1, as OpenSSL does
      for (const std::uint8_t c : b) updater::AppendUtf8(text, c);
      return text;
    case 0x1E:  // BMPString: UTF-16BE, read in pairs; a lone surrogate becomes U+FFFD
      for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
        std::uint32_t c = std::uint32_t{b[i]} << 8 | b[i + 1];
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < b.size()) {
          const std::uint32_t low = std::uint32_t{b[i + 2]} << 8 | b[i + 3];
          if (low >= 0xDC00 && low < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
          }
        }
        updater::AppendUtf8(text, c >= 0xD800 && c < 0xE000 ? 0xFFFD : c);
      }
      return text;
    case 0x1C:  // UniversalString: UTF-32BE; a surrogate or a number past U+10FFFF is U+FFFD
      for (std::size_t i = 0; i + 3 < b.size(); i += 4) {
        const std::uint32_t c =
            std::uint32_t{b[i]} << 24 | b[i + 1] << 16 | b[i + 2] << 8 | b[i + 3];
        updater::AppendUtf8(text, c > 0x10FFFF || (c >= 0xD800 && c < 0xE000) ? 0xFFFD : c);
      }
      return text;
    default: {
      static constexpr char kHex[] = "0123456789ABCDEF";
      text = "#";
      for (const std::uint8_t c : value.whole) {
        text += kHex[c >> 4];
        text += kHex[c & 15];
      }
      return text;
    }
  }
}

// The value as `-nameopt oneline` shows it: backslashes escaped, every control (C0, C1 and
// the bidirectional ones, updater::IsControl) as the \XX of each of its UTF-8 bytes, and in
// quotes when it holds a character that would otherwise end or split it. `text` is sound UTF-8.
std::string Quoted(const std::string& text) {
  bool quote = !text.empty() && (text.front() == '#' || text.front() == ' ' || text.back() == ' ');
  std::string out;
  updater::ForEachCodePoint(text, [&](std::uint32_t c) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (updater::IsControl(c)) {
      updater::AppendEscapedBytes(out, c);
    } else {
      quote = quote || (c < 0x80 && std::string_view(",+<>;").find(static_cast<char>(c)) !=
                                        std::string_view::npos);
      updater::AppendUtf8(out, c);
    }
  });
  return quote ? "\"" + out + "\"" : out;
}

// A Name (a sequence of sets of type and value) as one line.
std::string NameText(Bytes name) {
  std::string out;
  DerReader rdns(name);
  while (!rdns.empty()) {
    DerReader set(rdns.Expect(kSet, "a name's part").contents);
    bool first_in_set = true;
    while (!set.empty()) {
      DerReader pair(set.Expect(kSequence, "a name's attribute").contents);
      const Element type = pair.Expect(kOid, "a name attribute's type");
      const Element value = pair.Next("a name attribute's value");
      out += out.empty() ? "" : first_in_set ? ", " : " + ";
      out += AttributeName(type.contents) + " = " + Quoted(ValueText(value));
      first_in_set = false;
    }
  }
  return out;
}

// 1.2.840.113549.1.7.2, PKCS#7 signed data.
constexpr std::uint8_t kSignedDataOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
// 1.2.840.113549.1.9.4, the signed attribute that holds the digest of the signed content.
constexpr std::uint8_t kMessageDigestOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x04};
// 1.3.6.1.4.1.311.2.1.4, Authenticode's SPC_INDIRECT_DATA: the signed content holds the file's
// digest.
constexpr std::uint8_t kIndirectDataOid[] = {0x2B, 0x06, 0x01, 0x04, 0x01,
                                             0x82, 0x37, 0x02, 0x01, 0x04};

// The certificate table's first entry: WIN_CERTIFICATE (length, revision, type) and its bytes.
Bytes SignedDataOf(std::span<const std::uint8_t> file, const PeDataDirectory& table) {
  constexpr std::uint16_t kPkcsSignedData = 2;
  const std::uint64_t at = table.rva;  // a file offset, for this directory
  if (at > file.size() || table.size > file.size() - at || table.size < 8)
    Fail("table (" + std::to_string(table.size) + " bytes at file offset " + std::to_string(at) +
         ") lies outside the file");
  const Bytes entry = file.subspan(at, table.size);
  const std::uint32_t length =
      entry[0] | entry[1] << 8 | entry[2] << 16 | std::uint32_t{entry[3]} << 24;
  const std::uint16_t type = static_cast<std::uint16_t>(entry[6] | entry[7] << 8);
  if (length < 8 || length > entry.size()) Fail("table's first entry has a bad length");
  if (type != kPkcsSignedData)
    Fail("is not PKCS#7 signed data (type " + std::to_string(type) + ")");
  return entry.subspan(8, length - 8);
}

}  // namespace

std::optional<std::string> AuthenticodeSigner(std::span<const std::uint8_t> file,
                                              const PeImage& image) {
  const std::optional<AuthenticodeSignature> signature = ReadAuthenticodeSignature(file, image);
  if (!signature) return std::nullopt;
  return signature->signer;
}

std::optional<AuthenticodeSignature> ReadAuthenticodeSignature(std::span<const std::uint8_t> file,
                                                               const PeImage& image) {
  constexpr std::size_t kSecurityDirectory = 4;
  if (image.directories.size() <= kSecurityDirectory) return std::nullopt;
  const PeDataDirectory& table = image.directories[kSecurityDirectory];
  if (table.size == 0) return std::nullopt;

  AuthenticodeSignature out;
  DerReader outer(SignedDataOf(file, table));
  const Element pkcs7 = outer.Expect(kSequence, "its content");
  out.pkcs7 = pkcs7.whole;
  DerReader content_info(pkcs7.contents);
  if (!Same(content_info.Expect(kOid, "its content type").contents, kSignedDataOid))
    Fail("is not PKCS#7 signed data");
  DerReader explicit_content(content_info.Expect(kContext0, "its signed data").contents);
  DerReader signed_data(explicit_content.Expect(kSequence, "its signed data").contents);
  signed_data.Expect(kInteger, "the signed data's version");
  signed_data.Expect(kSet, "the digest algorithms");
  {
    // ContentInfo { SPC_INDIRECT_DATA, [0] SpcIndirectDataContent { data, DigestInfo } }.
    DerReader content(signed_data.Expect(kSequence, "the signed content").contents);
    if (!Same(content.Expect(kOid, "the signed content's type").contents, kIndirectDataOid))
      Fail("does not sign a file digest (its content is not Authenticode's indirect data)");
    DerReader wrapped(content.Expect(kContext0, "the signed file digest").contents);
    const Element indirect = wrapped.Expect(kSequence, "the signed file digest");
    out.signed_content = indirect.contents;
    DerReader fields(indirect.contents);
    fields.Expect(kSequence, "the signed content's data");
    DerReader digest_info(fields.Expect(kSequence, "the signed file digest").contents);
    DerReader algorithm(digest_info.Expect(kSequence, "the file digest's algorithm").contents);
    out.digest_algorithm =
        DottedOid(algorithm.Expect(kOid, "the file digest's algorithm").contents);
    out.file_digest = digest_info.Expect(kOctetString, "the file digest").contents;
  }
  Bytes certificates;
  if (signed_data.PeekTag() == kContext0) certificates = signed_data.Next("").contents;
  if (signed_data.PeekTag() == kContext1) signed_data.Next("the revocation lists");
  DerReader signer_infos(signed_data.Expect(kSet, "the signer infos").contents);
  DerReader signer(signer_infos.Expect(kSequence, "the signer info").contents);
  signer.Expect(kInteger, "the signer info's version");
  // Authenticode names the signer by issuer and serial number (never by key identifier).
  DerReader issuer_serial(signer.Expect(kSequence, "the signer's issuer and serial").contents);
  const Element issuer = issuer_serial.Expect(kSequence, "the signer's issuer");
  const Element serial = issuer_serial.Expect(kInteger, "the signer's serial number");
  // The signer's digest algorithm and, among its signed attributes, its message digest.
  if (!signer.empty()) {
    DerReader algorithm(signer.Expect(kSequence, "the signer's digest algorithm").contents);
    out.content_digest_algorithm =
        DottedOid(algorithm.Expect(kOid, "the signer's digest algorithm").contents);
    if (signer.PeekTag() == kContext0) {
      DerReader attributes(signer.Next("the signed attributes").contents);
      while (!attributes.empty()) {
        DerReader attribute(attributes.Expect(kSequence, "a signed attribute").contents);
        const Element type = attribute.Expect(kOid, "a signed attribute's type");
        DerReader values(attribute.Expect(kSet, "a signed attribute's values").contents);
        if (Same(type.contents, kMessageDigestOid) && !out.content_digest)
          out.content_digest = values.Expect(kOctetString, "the message digest").contents;
      }
    }
  }

  DerReader certs(certificates);
  while (!certs.empty()) {
    const Element cert = certs.Next("a certificate");
    if (cert.tag != kSequence) continue;  // an attribute certificate or another choice
    DerReader fields(DerReader(cert.contents).Expect(kSequence, "a certificate's body").contents);
    if (fields.PeekTag() == kContext0) fields.Next("a certificate's version");
    const Element cert_serial = fields.Expect(kInteger, "a certificate's serial number");
    fields.Expect(kSequence, "a certificate's algorithm");
    const Element cert_issuer = fields.Expect(kSequence, "a certificate's issuer");
    fields.Expect(kSequence, "a certificate's validity");
    const Element subject = fields.Expect(kSequence, "a certificate's subject");
    if (Same(cert_serial.contents, serial.contents) && Same(cert_issuer.whole, issuer.whole)) {
      out.signer_certificate = cert.whole;
      out.signer = NameText(subject.contents);
      return out;
    }
  }
  Fail("does not hold its signer's certificate");
}

std::vector<std::span<const std::uint8_t>> AuthenticodeDigestedParts(
    std::span<const std::uint8_t> file, const PeImage& image) {
  constexpr std::size_t kSecurityDirectory = 4;
  const PeDataDirectory& table = image.directories.at(kSecurityDirectory);
  // Left out, in file order: the checksum (4 bytes, 64 into the optional header), the security
  // directory's entry (8 bytes) and the table; each lies inside the file and after the last.
  const std::pair<std::uint64_t, std::uint64_t> skipped[] = {
      {image.optional_offset + 64, 4},
      {image.directories_offset + kSecurityDirectory * 8, 8},
      {table.rva, table.size},
  };
  std::vector<std::span<const std::uint8_t>> parts;
  std::uint64_t at = 0;
  for (const auto& [from, length] : skipped) {
    if (from < at || from > file.size() || length > file.size() - from)
      Fail("table or the header fields it leaves out lie outside the file");
    parts.push_back(file.subspan(at, from - at));
    at = from + length;
  }
  parts.push_back(file.subspan(at));
  return parts;
}

}  // namespace pe
