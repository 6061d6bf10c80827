// payloadtool pack: packs a file of up to 2 GiB with memory bounded whatever its size.
//
// The input is read and packed a few blocks at a time (payload::PackBody); the body goes into
// an anonymous scratch file beside the output, behind a header whose N is written once the
// body is complete. The container is then decoded from the scratch file and compared with the
// input, read again, and only then copied into the staged output file and committed. Memory:
// the packer's (a few tens of MiB), the decoder's 3 MiB and the pages of the mapped container
// that the decoder has not yet passed (see FileView::Release).

#include <algorithm>
#include <chrono>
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
#include "tools/tool_messages.h"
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
                const ScratchContainer& layout, payload::ByteSink* also, Progress* progress)
      : input_(input_path),
        view_(view),
        offset_(offset),
        layout_(layout),
        also_(also),
        progress_(progress) {}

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
    if (progress_) progress_->Show(written_, input_.size());
  }
  bool matches() const { return matches_ && written_ == input_.size(); }

 private:
  InputFile input_;
  FileView& view_;
  std::uint64_t offset_;
  const ScratchContainer& layout_;
  payload::ByteSink* also_;
  Progress* progress_;
  std::vector<std::uint8_t> piece_;
  std::uint64_t written_ = 0;
  std::size_t next_ = 0;
  bool matches_ = true;
};

// "about 40 s left", "about 3 min left": rounded up, in steps a reader takes in at a glance.
std::string TimeLeft(double seconds) {
  if (seconds < 60)
    return Say(Msg::kSecondsLeft, {std::to_string((static_cast<int>(seconds) / 5 + 1) * 5)});
  return Say(Msg::kMinutesLeft, {std::to_string(static_cast<int>(seconds / 60) + 1)});
}

}  // namespace

Progress::Progress(std::ostream& err, std::string step, std::uint64_t size)
    : err_(err),
      step_(std::move(step)),
      active_(size >= kMinimum),
      terminal_(&err == &std::cerr && StderrIsTerminal()),
      start_(std::chrono::steady_clock::now()) {}

void Progress::Show(std::uint64_t done, std::uint64_t total) {
  if (!active_ || total == 0) return;
  const int percent = static_cast<int>(done * 100 / total);
  if (percent == shown_ || (!terminal_ && shown_ >= 0 && percent / 10 == shown_ / 10)) return;
  shown_ = percent;
  std::string line = step_ + ": " + std::to_string(terminal_ ? percent : percent / 10 * 10) + " %";
  // The time left, from the pace so far, once there is a pace to go by.
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  if (done > 0 && done < total && elapsed >= 2)
    line +=
        ", " + TimeLeft(elapsed * static_cast<double>(total - done) / static_cast<double>(done));
  if (!terminal_) {
    err_ << line << "\n" << std::flush;
    return;
  }
  // Rewritten in place; blanks wipe out the end of a longer line before it.
  const std::size_t length = line.size();
  if (line.size() < width_) line.append(width_ - line.size(), ' ');
  width_ = length;
  err_ << "\r" << line << std::flush;
}

void Progress::Finish() {
  if (active_ && terminal_ && shown_ >= 0) err_ << "\n" << std::flush;
}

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
  Progress printer(err, Say(Msg::kPackingStep), input.size());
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
                   payload::ByteSink* also, Progress* progress) {
  payload::MemorySource source(container.bytes().subspan(container_offset));
  ComparingSink check(in_path, container, container_offset, layout, also, progress);
  payload::DecodePayload(source, check);
  if (progress) progress->Finish();
  return check.matches();
}

void PackChecked(const std::string& in_path, const std::string& beside, payload::PackMode mode,
                 std::ostream& err, const ContainerPieces& emit, bool check) {
  const ScratchContainer container = PackToScratch(in_path, beside, mode, err);
  const ScratchFile& scratch = *container.file;
  if (check) {
    FileView view(scratch);
    Progress progress(err, Say(Msg::kCheckingStep),
                      container.ends.empty() ? 0 : container.ends.back().input);
    if (!DecodesToFile(view, 0, container, in_path, nullptr, &progress))
      throw ToolError(Say(Msg::kPackedDiffers));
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
    const NamedPath input[] = {{Say(Msg::kTheInput), in_path}};
    RefuseOutputOverInput({Say(Msg::kTheOutput), out_path}, input);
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
