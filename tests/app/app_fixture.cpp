/*
 * Runs the whole updater against the headless platform inside a temporary folder made for each
 * test. A test sets resources and the recorded folder, calls Run with a script of actions, then
 * examines files, settings and the event log. The helpers build packed payloads whose decoded
 * content is known, and a digest record to match them.
 */
#include "tests/app/app_fixture.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "common/app_error.h"
#include "install/install_folder_record.h"
#include "payload/decoder.h"
#include "payload/payload_digest.h"
#include "payload/streams.h"
#include "platform/entry.h"

namespace app_test {

namespace {

// Lowest byte first, whatever the host's order: 4097 (0x1001) becomes 01 10 00 00.
void PutLe32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Puts a 16-byte header of four little-endian words before the body; the second is the packed
// length, the third the decoded length.
Bytes Container(const Bytes& body, std::uint32_t decoded_length) {
  Bytes out;
  PutLe32(out, 0x12345678);  // signature: not examined
  PutLe32(out, static_cast<std::uint32_t>(body.size()));
  PutLe32(out, decoded_length);
  PutLe32(out, 0);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace

Bytes LiteralPayload(const Bytes& data) {
  Bytes body;
  for (std::size_t i = 0; i < data.size(); ++i) {
    // A zero flag byte goes before each group of up to eight literals, so 9 data bytes make an
    // 11-byte body.
    if (i % 8 == 0) body.push_back(0x00);
    body.push_back(data[i]);
  }
  if (data.empty()) body.push_back(0x00);  // the first flag byte is read even for U = 0
  return Container(body, static_cast<std::uint32_t>(data.size()));
}

// Five packed bytes that stand for 4097 bytes of 0x78, the content InstallGoodPayloads expects.
Bytes LongRunPayload() { return Container({0x40, 0x78, 0xC0, 0x00, 0xFF}, 4097); }

// A file that cannot be opened reads as empty, so check existence separately where it matters.
Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> Entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified; sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

void AppTest::SetUp() {
  headless::Reset();
  saved_cwd_ = std::filesystem::current_path();
  std::string templ = (std::filesystem::temp_directory_path() / "app_test_XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, so templ is the real path only after this call.
  ASSERT_NE(mkdtemp(templ.data()), nullptr);
  root_ = templ;
  game_ = root_ / "ゲーム";
  other_ = root_ / "other";
  std::filesystem::create_directories(game_);
  std::filesystem::create_directories(other_);
  WriteFile(game_ / "zk_data.zvk", Bytes{'Z', 'K'});
}

void AppTest::TearDown() {
  // Must come before Reset, while the log of this test is still there to examine and print.
  EXPECT_EQ(headless::Find(headless::EventKind::ScriptMismatch), headless::kNotFound)
      << headless::DescribeLog();
  headless::Reset();
  std::error_code ec;
  // Leaves the temporary tree before removing it; the error codes keep cleanup from throwing.
  std::filesystem::current_path(saved_cwd_, ec);
  std::filesystem::remove_all(root_, ec);
}

void AppTest::SetRecord(const std::string& value) {
  headless::SetSetting(install::kRecordKey, install::kRecordSection, install::kRecordValue, value);
}

std::optional<std::string> AppTest::Record() const {
  return headless::GetSetting(install::kRecordKey, install::kRecordSection, install::kRecordValue);
}

void AppTest::InstallGoodPayloads() {
  dat2_content_.clear();
  for (int i = 0; i < 1000; ++i) dat2_content_.push_back(static_cast<std::uint8_t>(i * 37 + 11));
  ogg2_content_.assign(4097, 0x78);
  headless::SetResource("DAT2", LiteralPayload(dat2_content_));
  headless::SetResource("OGG2", LongRunPayload());
  // Comes last, since the record is computed from the two resources set above.
  headless::SetResource(payload::kDigestResourceName, DigestRecordOfResources());
}

// Digests cover the decoded bytes. An absent resource gets no entry.
Bytes DigestRecordOfResources() {
  std::vector<payload::DigestEntry> entries;
  for (const char* name : {"DAT2", "OGG2"}) {
    const auto resource = headless::GetResource(name);
    if (!resource) continue;
    payload::MemorySource source(*resource);
    payload::VectorSink sink;
    try {
      payload::DecodePayload(source, sink);
    } catch (const updater::AppError&) {
      // Drops partial output, so a payload that fails to decode is recorded with size 0 and the
      // digest of no bytes.
      sink.bytes.clear();
    }
    entries.push_back({name, sink.bytes.size(), payload::DigestOf(sink.bytes)});
  }
  return payload::SerializeDigestRecord(entries);
}

int AppTest::Run(std::vector<headless::Action> script) {
  headless::SetScript(std::move(script));
  return updater::UpdaterMain();
}

// An event that was not found is in no order, so either one missing gives false.
bool Before(std::size_t first, std::size_t second) {
  return first != headless::kNotFound && second != headless::kNotFound && first < second;
}

}  // namespace app_test
