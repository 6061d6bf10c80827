/*
 * Makes and recognises the file names of a staged replacement, and turns a list of entries into
 * the text of a commit record and back. FormatRecord escapes names so that blanks and line ends
 * can only be separators; ParseRecord splits on those first and decodes afterwards. Parsing is
 * strict: one bad line rejects the whole record, and staged and backup names must pass IsFreshName
 * for their own target. Apart from the seed and counter behind FreshName, the code keeps no state.
 */
#include "platform/common/commit_record.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <set>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "common/hex.h"

namespace plat::commit {
namespace {

constexpr std::size_t kRandomDigits = 16;
constexpr std::string_view kFirstLine = "staged-files commit 2";
constexpr std::string_view kFirstLineOfFormat1 = "staged-files commit 1";
constexpr std::string_view kLastLine = "end";

std::string Stem(const std::string& target) {
  // Appended rather than added: GCC's -Wrestrict misreads the operator+ form at -O2.
  return std::string(".").append(target);
}

// A fresh number for each call, from any thread: a seed taken once from the OS and the clock,
// and a counter, mixed (splitmix64). Staged files of one update are made on several threads at
// once. Uniqueness is settled by creating names exclusively; this only makes collisions rare.
std::uint64_t RandomNumber() {
  static const std::uint64_t seed = [] {
    std::random_device device;
    const auto ticks = static_cast<std::uint64_t>(
        std::chrono::high_resolution_clock::now().time_since_epoch().count());
    return (std::uint64_t{device()} << 32 | device()) ^ ticks;
  }();
  // Relaxed order is enough because callers need only distinct values, not an order between
  // threads. The multiplier is odd and the mixing steps can be reversed, so numbers within one
  // process differ until the 32-bit counter wraps.
  static std::atomic<std::uint32_t> counter{0};
  std::uint64_t z = seed + (std::uint64_t{counter.fetch_add(1, std::memory_order_relaxed)} + 1) *
                               0x9E3779B97F4A7C15u;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

// Lower case only, as FreshName and the digests are written. HexValue also takes upper case, which
// Escape uses.
bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// "my app%.exe" becomes "my%20app%25.exe". The loop variable is unsigned so that UTF-8 bytes from
// 0x80 up are not seen as negative; they pass through unchanged.
std::string Escape(const std::string& name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : name) {
    if (c < 0x21 || c == 0x7F || c == '%') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::optional<std::string> Unescape(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '%') {
      out += field[i];
      continue;
    }
    if (i + 2 >= field.size()) return std::nullopt;  // "%H" cut short
    const int hi = HexValue(field[i + 1]), lo = HexValue(field[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// The fields of a record's line, separated by single blanks (an empty field where two meet).
std::vector<std::string_view> SplitFields(std::string_view line) {
  // Two blanks in a row yield an extra empty field, so a line with stray blanks fails the field
  // count in ParseRecord.
  std::vector<std::string_view> fields;
  for (;;) {
    const auto blank = line.find(' ');
    fields.push_back(line.substr(0, blank));
    if (blank == std::string_view::npos) return fields;
    line.remove_prefix(blank + 1);
  }
}

// A length as FormatRecord writes it: decimal digits, no leading zero, no more than fits.
std::optional<std::uint64_t> ParseLength(std::string_view field) {
  // The largest 64-bit value has 20 digits.
  if (field.empty() || field.size() > 20 || (field.size() > 1 && field[0] == '0')) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (const char c : field) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since the product could wrap. With value 1844674407370955161,
    // digit 5 gives exactly UINT64_MAX and passes, while digit 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// A digest as FormatRecord writes it: 32 lower-case hexadecimal digits.
std::optional<updater::Digest128> ParseDigest(std::string_view field) {
  updater::Digest128 digest;
  if (field.size() != 2 * digest.size()) return std::nullopt;
  for (std::size_t i = 0; i < digest.size(); ++i) {
    if (!IsHexDigit(field[2 * i]) || !IsHexDigit(field[2 * i + 1])) return std::nullopt;
    digest[i] = static_cast<std::uint8_t>(HexValue(field[2 * i]) * 16 + HexValue(field[2 * i + 1]));
  }
  return digest;
}

// A plain file name: not empty, not "." or "..", no separator of any OS.
bool IsPlainName(const std::string& name) {
  // Checked on the decoded name, because "%2F" or "%00" only turns into a separator or a zero byte
  // there. The explicit length 4 keeps the zero byte in the set.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\:\0", 4)) == std::string::npos;
}

}  // namespace

std::string FreshName(const std::string& target, const char* suffix) {
  std::uint64_t random = RandomNumber();
  std::string digits(kRandomDigits, '0');
  // Fills from the last digit backwards, four bits at a time, so leading zeros stay: 0x1F ends in
  // "001f" and is still 16 digits long.
  for (std::size_t i = kRandomDigits; i-- > 0; random >>= 4) {
    digits[i] = "0123456789abcdef"[random & 0xF];
  }
  return Stem(target) + "." + digits + suffix;
}

bool IsFreshName(const std::string& name, const std::string& target, const char* suffix) {
  const std::string stem = Stem(target) + ".";
  const std::string_view tail(suffix);
  // The exact size comes first: it rules out an overlap of stem and tail and keeps the digit loop
  // in range. For target "a.exe" and ".tmp" it is 7 + 16 + 4 = 27.
  if (name.size() != stem.size() + kRandomDigits + tail.size()) return false;
  if (!name.starts_with(stem) || !name.ends_with(tail)) return false;
  for (std::size_t i = stem.size(); i < stem.size() + kRandomDigits; ++i) {
    if (!IsHexDigit(name[i])) return false;
  }
  return true;
}

std::string RecordName(const std::string& target) { return Stem(target) + ".commit"; }

std::string FormatRecord(const std::vector<Entry>& entries) {
  // The first entry decides the format, and the loop throws if a later one disagrees, as one
  // record cannot mix line shapes.
  const bool checked = !entries.empty() && entries.front().digest.has_value();
  std::string out(checked ? kFirstLine : kFirstLineOfFormat1);
  out += '\n';
  for (const Entry& e : entries) {
    out += Escape(e.target) + ' ' + Escape(e.staged) + ' ' +
           (e.backup.empty() ? std::string("-") : Escape(e.backup));
    if (checked) {
      if (!e.digest) throw std::logic_error("FormatRecord: an entry without a digest");
      out += ' ' + std::to_string(e.length) + ' ' + updater::LowerHex(*e.digest);
    } else if (e.digest) {
      throw std::logic_error("FormatRecord: digests for some entries only");
    }
    out += '\n';
  }
  out += kLastLine;
  out += '\n';
  return out;
}

std::optional<std::vector<Entry>> ParseRecord(const std::string& text) {
  std::vector<std::string_view> lines;
  std::string_view rest(text);
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    if (end == std::string_view::npos) return std::nullopt;  // cut short
    lines.push_back(rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
  // At least one entry is required between the first and last lines. The closing line shows that a
  // record cut at a line boundary is incomplete.
  if (lines.size() < 3 || lines.back() != kLastLine) return std::nullopt;
  const bool checked = lines.front() == kFirstLine;
  if (!checked && lines.front() != kFirstLineOfFormat1) return std::nullopt;
  std::vector<Entry> entries;
  std::set<std::string> targets;
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    const std::vector<std::string_view> fields = SplitFields(lines[i]);
    if (fields.size() != (checked ? 5u : 3u)) return std::nullopt;
    auto target = Unescape(fields[0]);
    auto staged = Unescape(fields[1]);
    auto backup = fields[2] == "-" ? std::optional<std::string>("") : Unescape(fields[2]);
    if (!target || !staged || !backup || !IsPlainName(*target)) return std::nullopt;
    if (target->size() > kMaxTargetName) return std::nullopt;
    // Ties the staged name to this target, so a damaged record cannot point recovery at an
    // unrelated file.
    if (!IsFreshName(*staged, *target, ".tmp")) return std::nullopt;
    if (!backup->empty() && !IsFreshName(*backup, *target, ".bak")) return std::nullopt;
    // The set takes a copy, so this must come before the target is moved into the entry.
    if (!targets.insert(*target).second) return std::nullopt;
    Entry entry{std::move(*target), std::move(*staged), std::move(*backup), 0, std::nullopt};
    if (checked) {
      const auto length = ParseLength(fields[3]);
      const auto digest = ParseDigest(fields[4]);
      if (!length || !digest) return std::nullopt;
      entry.length = *length;
      entry.digest = *digest;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace plat::commit
