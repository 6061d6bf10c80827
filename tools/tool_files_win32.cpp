// The payloadtool's file access on Windows (tool_files.h), through the wide APIs.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// after windows.h
#include <io.h>

#include <algorithm>
#include <cstdio>

#include "platform/file_ops.h"
#include "platform/win32/utf16.h"
#include "tools/tool_files.h"
#include "tools/tool_messages.h"
#include "tools/tool_support.h"

namespace tools {
namespace {

// GetLastError is overwritten by later API calls, so this is called before any cleanup.
std::string Reason() { return plat::OsErrorText(static_cast<int>(::GetLastError())); }

// A handle closed when it goes.
class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  ~Handle() {
    // Both values have to be tested: CreateFileW reports failure with INVALID_HANDLE_VALUE,
    // CreateFileMappingW with null.
    if (h_ != INVALID_HANDLE_VALUE && h_ != nullptr) ::CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }

 private:
  HANDLE h_;
};

HANDLE OpenForReading(const std::string& path) {
  // Sharing is for reading only: the open fails while another process has the file open for
  // writing, and no one can open it for writing while this handle lives.
  const HANDLE h = ::CreateFileW(plat::Utf8ToUtf16(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw ToolError(Say(Msg::kCannotOpen, {path, Reason()}));
  return h;
}

std::uint64_t SizeOf(HANDLE h, const std::string& path) {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(h, &size)) throw ToolError(Say(Msg::kCannotRead, {path}) + ": " + Reason());
  return static_cast<std::uint64_t>(size.QuadPart);
}

// Gives ReadFile and WriteFile their position. The handles here are opened without
// FILE_FLAG_OVERLAPPED, so the calls still finish before they return. An offset of 6 GiB,
// 0x180000000, splits into Offset 0x80000000 and OffsetHigh 1.
OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED o{};
  o.Offset = static_cast<DWORD>(offset);
  o.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return o;
}

// The first `size` bytes of the open file `h`, mapped read-only.
std::span<const std::uint8_t> Map(HANDLE h, std::uint64_t size, const std::string& what) {
  // CreateFileMappingW fails on an empty file, so the empty span is returned without asking;
  // ~FileView then has nothing to unmap.
  if (size == 0) return {};
  // Can be true only where size_t is narrower than 64 bits; there the casts below would cut the
  // size and map too little.
  if (size > SIZE_MAX) throw ToolError(Say(Msg::kCannotMap, {what, Say(Msg::kTooLargeToMap)}));
  // The handle closes on return, but the view keeps the mapping alive until UnmapViewOfFile.
  const Handle mapping(::CreateFileMappingW(h, nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!mapping.valid()) throw ToolError(Say(Msg::kCannotMap, {what, Reason()}));
  void* p = ::MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(size));
  if (p == nullptr) throw ToolError(Say(Msg::kCannotMap, {what, Reason()}));
  return {static_cast<const std::uint8_t*>(p), static_cast<std::size_t>(size)};
}

}  // namespace

std::filesystem::path PathOf(const std::string& path) {
  return std::filesystem::path(plat::Utf8ToUtf16(path));
}

std::optional<FileIdentity> IdentityOf(const std::string& path) {
  // No access asked for: only the file's attributes are read, whoever holds it open. Backup
  // semantics let a folder be opened too.
  const Handle h(::CreateFileW(plat::Utf8ToUtf16(path).c_str(), 0,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid()) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h.get(), &info)) return std::nullopt;
  // Volume serial and file index together name the file, whatever path led to it. The high half is
  // widened before the shift, since shifting a 32-bit value by 32 is undefined.
  return FileIdentity{info.dwVolumeSerialNumber,
                      std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
}

bool StderrIsTerminal() { return ::_isatty(::_fileno(stderr)) != 0; }

struct InputFile::Impl {
  explicit Impl(HANDLE h) : file(h) {}
  Handle file;
};

InputFile::InputFile(const std::string& path)
    : path_(path), impl_(std::make_unique<Impl>(OpenForReading(path))) {
  size_ = SizeOf(impl_->file.get(), path);
}

InputFile::~InputFile() = default;

std::size_t InputFile::ReadSome(void* dst, std::size_t count) {
  // ReadFile takes a 32-bit count. Uncapped, a request for 4 GiB would turn into 0 and its result
  // would look like the end of the file; capped, it reads at most 1 GiB and the caller asks again.
  const auto want = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
  DWORD n = 0;
  if (!::ReadFile(impl_->file.get(), dst, want, &n, nullptr))
    throw ToolError(Say(Msg::kCannotRead, {path_}) + ": " + Reason());
  return n;
}

struct ScratchFile::Impl {
  explicit Impl(HANDLE h) : file(h) {}
  Handle file;
};

// A hidden file of a name no other run takes, deleted when its handle closes.
std::unique_ptr<ScratchFile::Impl, ScratchFile::Close> ScratchFile::Open(
    const std::string& /*folder*/, const std::string& stem, std::string* reason) {
  LARGE_INTEGER counter{};
  ::QueryPerformanceCounter(&counter);
  // Mixing in the process id keeps two runs that read the same counter value apart.
  auto unique = static_cast<std::uint64_t>(counter.QuadPart) ^ ::GetCurrentProcessId();
  // The step is odd and the sum wraps at 64 bits, so the hundred attempts all try different names.
  for (int attempt = 0; attempt < 100; ++attempt, unique += 0x9E3779B97F4A7C15u) {
    // Sixteen hex digits and the closing zero.
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(unique));
    // CREATE_NEW fails rather than open a file that is already there. Share mode 0 keeps others
    // from opening this one, and deletion on close needs the DELETE access asked for here.
    const HANDLE h = ::CreateFileW(
        plat::Utf8ToUtf16(stem + suffix).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
        CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE,
        nullptr);
    if (h != INVALID_HANDLE_VALUE) return std::unique_ptr<Impl, Close>(new Impl(h));
    // Only a name already taken is worth another try; a missing folder or denied access would fail
    // the same way each time.
    if (::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  *reason = Reason();
  return nullptr;
}

ScratchFile::~ScratchFile() = default;

void ScratchFile::Close::operator()(Impl* impl) const { delete impl; }

std::size_t ScratchFile::WriteSome(std::uint64_t offset, const void* src, std::size_t count) {
  const auto want = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
  OVERLAPPED o = At(offset);
  DWORD n = 0;
  // With an explicit offset the handle's own file position does not matter. Writing nothing is a
  // failure, so that a looping caller cannot spin.
  if (!::WriteFile(impl_->file.get(), src, want, &n, &o) || n == 0)
    throw ToolError(Say(Msg::kCannotWriteScratch, {Reason()}));
  return n;
}

std::size_t ScratchFile::ReadSome(std::uint64_t offset, void* dst, std::size_t count) const {
  const auto want = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
  OVERLAPPED o = At(offset);
  DWORD n = 0;
  // Unlike InputFile::ReadSome, reaching the end is an error here: callers are to ask only for
  // bytes that were written.
  if (!::ReadFile(impl_->file.get(), dst, want, &n, &o) || n == 0)
    throw ToolError(Say(Msg::kCannotReadScratch, {Reason()}));
  return n;
}

FileView::FileView(const ScratchFile& file)
    : bytes_(Map(file.impl().file.get(), file.size(), Say(Msg::kTheScratchFile))) {}

FileView::FileView(const std::string& path) {
  const Handle file(OpenForReading(path));
  // The file handle closes after this line, and the view stays valid without it.
  bytes_ = Map(file.get(), SizeOf(file.get(), path), "'" + path + "'");
}

FileView::~FileView() {
  // Windows needs only the start address; the size of the view is known to the system.
  if (!bytes_.empty()) ::UnmapViewOfFile(bytes_.data());
}

void FileView::Release(std::uint64_t upto) {
  // Unlocking pages that are not locked takes them out of the working set; the view stays.
  static const std::uint64_t page = [] {
    SYSTEM_INFO info{};
    ::GetSystemInfo(&info);
    return std::uint64_t{info.dwPageSize};
  }();
  // Rounded down to whole pages, so a page still partly in use is kept. In a view of 10000 bytes
  // with 4096-byte pages, releasing everything stops at 8192; the last 1808 bytes stay until the
  // view is unmapped.
  upto = std::min<std::uint64_t>(upto, bytes_.size()) / page * page;
  if (upto <= released_) return;
  ::VirtualUnlock(const_cast<std::uint8_t*>(bytes_.data()) + released_,
                  static_cast<SIZE_T>(upto - released_));
  released_ = upto;
}

}  // namespace tools
