// payloadtool pack: packs a file of up to 2 GiB with memory bounded whatever its size.
//
// The input is read and packed a few blocks at a time (payload::PackBody); the body goes into
// an anonymous scratch file beside the output, behind a header whose N is written once the
// body is complete. The container is then decoded from the scratch file and compared with the
// input, read again, and only then copied into the staged output file and committed. Memory:
// the packer's (a few tens of MiB), the decoder's 3 MiB and the pages of the mapped container
// that the decoder has not yet passed (see FileView::Release).

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "payload/decoder.h"
#include "payload/packer.h"
#include "payload/payload_header.h"
#include "payload/streams.h"
#include "platform/files.h"
#include "tools/pack_scratch.h"
#include "tools/payload_commands.h"
#include "tools/tool_files.h"
#include "tools/tool_support.h"

namespace tools {
namespace {

constexpr std::size_t kCopyPiece = 1 << 20;

// The input as the packer reads it, passed on to a second sink as well.
class TeeSource final : public payload::ByteSource {
 public:
  TeeSource(payload::ByteSource& from, payload::ByteSink* also) : from_(from), also_(also) {}
  void ReadBuffer(void* dst, std::size_t count) override {
    from_.ReadBuffer(dst, count);
    if (also_) also_->WriteBuffer(dst, count);
  }

 private:
  payload::ByteSource& from_;
  payload::ByteSink* also_;
};

// Compares what the decoder writes with the input file, read again from its start, and gives
// back the container's pages that the decoder has passed.
class ComparingSink final : public payload::ByteSink {
 public:
  ComparingSink(const std::string& input_path, FileView& view, std::uint64_t offset,
                const ScratchContainer& layout, payload::ByteSink* also)
      : input_(input_path), view_(view), offset_(offset), layout_(layout), also_(also) {}

  void WriteBuffer(const void* src, std::size_t count) override {
    const auto* p = static_cast<const std::uint8_t*>(src);
    if (count > input_.size() - written_) matches_ = false;  // more than the input holds
    for (std::size_t at = 0; matches_ && at < count; at += kCopyPiece) {
      const std::size_t n = std::min(kCopyPiece, count - at);
      piece_.resize(n);
      input_.ReadBuffer(piece_.data(), n);
      matches_ = std::memcmp(piece_.data(), p + at, n) == 0;
    }
    if (also_) also_->WriteBuffer(src, count);
    written_ += count;
    const std::uint64_t read = layout_.ReadUpTo(written_, &next_);
    if (read > 0) view_.Release(offset_ + read);
  }
  bool matches() const { return matches_ && written_ == input_.size(); }

 private:
  InputFile input_;
  FileView& view_;
  std::uint64_t offset_;
  const ScratchContainer& layout_;
  payload::ByteSink* also_;
  std::vector<std::uint8_t> piece_;
  std::uint64_t written_ = 0;
  std::size_t next_ = 0;
  bool matches_ = true;
};

// Packing progress on `err` for inputs of kPackProgressMinimum bytes or more: on a terminal a
// percentage rewritten in place, otherwise a line at every tenth.
class PackProgressPrinter {
 public:
  static constexpr std::uint64_t kPackProgressMinimum = 16 << 20;

  PackProgressPrinter(std::ostream& err, std::uint64_t input_size)
      : err_(err),
        active_(input_size >= kPackProgressMinimum),
        terminal_(&err == &std::cerr && StderrIsTerminal()) {}

  void Show(std::uint64_t done, std::uint64_t total) {
    if (!active_ || total == 0) return;
    const int percent = static_cast<int>(done * 100 / total);
    if (terminal_) {
      if (percent == shown_) return;
      err_ << "\rpacking: " << percent << " %" << std::flush;
    } else {
      if (shown_ >= 0 && percent / 10 == shown_ / 10) return;  // (-1 / 10 is 0 too)
      err_ << "packing: " << percent / 10 * 10 << " %\n" << std::flush;
    }
    shown_ = percent;
  }

  // Ends the line on a terminal.
  void Finish() {
    if (active_ && terminal_ && shown_ >= 0) err_ << "\n" << std::flush;
  }

 private:
  std::ostream& err_;
  bool active_;
  bool terminal_;
  int shown_ = -1;
};

}  // namespace

std::uint64_t ScratchContainer::ReadUpTo(std::uint64_t decoded, std::size_t* next) const {
  std::uint64_t read = 0;
  while (*next < ends.size() && ends[*next].input <= decoded) read = ends[(*next)++].end;
  return read;
}

ScratchContainer PackToScratch(const std::string& in_path, const std::string& beside,
                               payload::PackMode mode, std::ostream& err, payload::ByteSink* also) {
  RequireRegularFile(in_path);
  InputFile input(in_path);
  payload::RequirePackableSize(input.size());
  const auto [folder, name] = SplitTarget(beside);
  ScratchContainer out{std::make_unique<ScratchFile>(folder, name), {}};
  ScratchFile& scratch = *out.file;

  payload::PayloadHeader header;
  header.decoded_length = static_cast<std::uint32_t>(input.size());
  scratch.WriteBuffer(header.Serialize().data(), payload::kHeaderSize);  // N comes later
  PackProgressPrinter printer(err, input.size());
  TeeSource source(input, also);
  header.compressed_length = payload::PackBody(source, input.size(), scratch, {.mode = mode},
                                               [&](std::uint64_t done, std::uint64_t total) {
                                                 printer.Show(done, total);
                                                 out.ends.push_back({done, scratch.size()});
                                               });
  printer.Finish();
  scratch.WriteAt(0, header.Serialize().data(), payload::kHeaderSize);
  return out;
}

bool DecodesToFile(FileView& container, std::uint64_t container_offset,
                   const ScratchContainer& layout, const std::string& in_path,
                   payload::ByteSink* also) {
  payload::MemorySource source(container.bytes().subspan(container_offset));
  ComparingSink check(in_path, container, container_offset, layout, also);
  payload::DecodePayload(source, check);
  return check.matches();
}

void PackChecked(const std::string& in_path, const std::string& beside, payload::PackMode mode,
                 std::ostream& err, const ContainerPieces& emit, bool check) {
  const ScratchContainer container = PackToScratch(in_path, beside, mode, err);
  const ScratchFile& scratch = *container.file;
  if (check) {
    FileView view(scratch);
    if (!DecodesToFile(view, 0, container, in_path))
      throw ToolError("internal error: the packed payload does not decode to the input");
  }

  std::vector<std::uint8_t> piece(kCopyPiece);
  for (std::uint64_t at = 0; at < scratch.size(); at += kCopyPiece) {
    const auto n =
        static_cast<std::size_t>(std::min<std::uint64_t>(kCopyPiece, scratch.size() - at));
    scratch.ReadAt(at, piece.data(), n);
    emit(piece.data(), n);
  }
}

int Pack(const std::string& in_path, const std::string& out_path, payload::PackMode mode,
         std::ostream& err) {
  return Guarded("pack", err, [&] {
    const NamedPath input[] = {{"the input", in_path}};
    RefuseOutputOverInput({"the output", out_path}, input);
    RequireRegularFile(in_path);
    RecoverBeside(out_path);
    plat::StagedFile file(out_path);
    PackChecked(in_path, out_path, mode, err,
                [&](const std::uint8_t* piece, std::size_t n) { file.Write(piece, n); });
    plat::StagedFile* files[] = {&file};
    plat::CommitStagedFiles(files);
    return 0;
  });
}

}  // namespace tools
