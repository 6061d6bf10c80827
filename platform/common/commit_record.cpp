#include "platform/common/commit_record.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <set>
#include <string_view>

namespace plat::commit {
namespace {

// Longest piece of a target's name kept in the names of its files, so that the decorations
// cannot push a long name over the file systems' limit of 255 bytes (or UTF-16 units).
constexpr std::size_t kMaxNameInDecorated = 200;
constexpr std::size_t kRandomDigits = 16;
constexpr std::string_view kFirstLine = "staged-files commit 1";
constexpr std::string_view kLastLine = "end";

std::string Stem(const std::string& target) {
  // Appended rather than added: GCC's -Wrestrict misreads the operator+ form at -O2.
  return std::string(".").append(target, 0, kMaxNameInDecorated);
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
  static std::atomic<std::uint32_t> counter{0};
  std::uint64_t z = seed + (std::uint64_t{counter.fetch_add(1, std::memory_order_relaxed)} + 1) *
                               0x9E3779B97F4A7C15u;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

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

// A plain file name: not empty, not "." or "..", no separator of any OS.
bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\:\0", 4)) == std::string::npos;
}

}  // namespace

std::string FreshName(const std::string& target, const char* suffix) {
  std::uint64_t random = RandomNumber();
  std::string digits(kRandomDigits, '0');
  for (std::size_t i = kRandomDigits; i-- > 0; random >>= 4) {
    digits[i] = "0123456789abcdef"[random & 0xF];
  }
  return Stem(target) + "." + digits + suffix;
}

bool IsFreshName(const std::string& name, const std::string& target, const char* suffix) {
  const std::string stem = Stem(target) + ".";
  const std::string_view tail(suffix);
  if (name.size() != stem.size() + kRandomDigits + tail.size()) return false;
  if (!name.starts_with(stem) || !name.ends_with(tail)) return false;
  for (std::size_t i = stem.size(); i < stem.size() + kRandomDigits; ++i) {
    if (!IsHexDigit(name[i])) return false;
  }
  return true;
}

std::string RecordName(const std::string& target) { return Stem(target) + ".commit"; }

std::string FormatRecord(const std::vector<Entry>& entries) {
  std::string out(kFirstLine);
  out += '\n';
  for (const Entry& e : entries) {
    out += Escape(e.target) + ' ' + Escape(e.staged) + ' ' +
           (e.backup.empty() ? std::string("-") : Escape(e.backup)) + '\n';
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
  if (lines.size() < 3 || lines.front() != kFirstLine || lines.back() != kLastLine) {
    return std::nullopt;
  }
  std::vector<Entry> entries;
  std::set<std::string> targets;
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    std::string_view line = lines[i];
    const auto first = line.find(' ');
    const auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) {
      return std::nullopt;
    }
    auto target = Unescape(line.substr(0, first));
    auto staged = Unescape(line.substr(first + 1, second - first - 1));
    const std::string_view backup_field = line.substr(second + 1);
    auto backup = backup_field == "-" ? std::optional<std::string>("") : Unescape(backup_field);
    if (!target || !staged || !backup || !IsPlainName(*target)) return std::nullopt;
    if (!IsFreshName(*staged, *target, ".tmp")) return std::nullopt;
    if (!backup->empty() && !IsFreshName(*backup, *target, ".bak")) return std::nullopt;
    if (!targets.insert(*target).second) return std::nullopt;
    entries.push_back(Entry{std::move(*target), std::move(*staged), std::move(*backup)});
  }
  return entries;
}

}  // namespace plat::commit
