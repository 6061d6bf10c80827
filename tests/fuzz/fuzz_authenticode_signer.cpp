// Reads the signer's name from arbitrary certificate tables, as `payloadtool inspect` does for a
// signed PE file. The input is the whole file; its first 8 bytes are the security directory
// (file offset and size, little-endian), so that tables outside the file are tried as well.
// The seeds (corpus_authenticode_signer/, made by make_signer_seeds.sh) point it at the
// WIN_CERTIFICATE that follows: PKCS#7 signed data made by openssl for certificates with
// names of several kinds.
//
// The reader must give a name or throw ExeFormatError, nothing else; nullopt only for a
// directory of size 0. A name is sound UTF-8 with every control escaped (no C0 or C1 control,
// DEL or bidirectional control left in it), and the same name on a second read.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>

#include "pe/authenticode_signer.h"
#include "pe/exe_payloads.h"

namespace {

// Checked here without the library's own UTF-8 reader, which the name is made with: every
// sequence shortest, no surrogate, nothing past U+10FFFF; and no control of any kind.
bool SoundEscapedText(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n;) {
    std::uint32_t c = p[i];
    std::size_t len = 1;
    if (c >= 0x80) {
      if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        c &= 0x1F;
      } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        c &= 0x0F;
      } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        c &= 0x07;
      } else {
        return false;
      }
      if (n - i < len) return false;
      for (std::size_t k = 1; k < len; ++k) {
        if ((p[i + k] & 0xC0) != 0x80) return false;
        c = c << 6 | (p[i + k] & 0x3F);
      }
      if ((len == 3 && c < 0x800) || (len == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
          (c >= 0xD800 && c <= 0xDFFF)) {
        return false;
      }
    }
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E ||
                         c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
                         (c >= 0x2066 && c <= 0x2069);
    if (control) return false;
    i += len;
  }
  return true;
}

std::optional<std::string> Signer(std::span<const std::uint8_t> file, const pe::PeImage& image) {
  try {
    return pe::AuthenticodeSigner(file, image);
  } catch (const pe::ExeFormatError&) {
    return "refused";  // not a name the reader can give: no control, sound
  } catch (...) {
    std::abort();  // anything but the documented refusal
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  const std::span<const std::uint8_t> file(data, size);
  pe::PeImage image;
  image.directories.resize(16);
  image.directories[4].rva = data[0] | data[1] << 8 | data[2] << 16 | std::uint32_t{data[3]} << 24;
  image.directories[4].size = data[4] | data[5] << 8 | data[6] << 16 | std::uint32_t{data[7]} << 24;

  const std::optional<std::string> name = Signer(file, image);
  if (name.has_value() != (image.directories[4].size != 0)) std::abort();
  if (!name) return 0;
  if (!SoundEscapedText(*name)) std::abort();
  if (Signer(file, image) != name) std::abort();
  return 0;
}
