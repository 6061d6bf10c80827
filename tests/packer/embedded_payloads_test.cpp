// The payloads linked into the Linux executable are the packed payload sources.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include "payload/decoder.h"
#include "payload/payload_header.h"
#include "payload/streams.h"
#include "platform/resources.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A path that cannot be opened gives an empty vector, not an error, so the caller has to check for
// that.
Bytes ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Embedded {
  // Both the resource name looked up and the suffix of the test's name, so it may hold only
  // letters, digits and underscores and must be unique in the suite.
  const char* name;
  const char* source;
};

class EmbeddedPayload : public ::testing::TestWithParam<Embedded> {};

TEST_P(EmbeddedPayload, IsAWholeContainerDecodingToItsSource) {
  const auto resource = plat::FindRawResource(GetParam().name);
  ASSERT_TRUE(resource.has_value());
  // The fixed-size span below needs this many bytes behind its pointer, so a shorter resource has
  // to end the test here.
  ASSERT_GE(resource->size(), payload::kHeaderSize);
  const auto header = payload::PayloadHeader::Parse(
      std::span<const std::uint8_t, payload::kHeaderSize>(resource->data(), payload::kHeaderSize));
  // Nothing precedes or follows the container.
  EXPECT_EQ(resource->size(), payload::kHeaderSize + header.compressed_length);
  EXPECT_EQ(header.signature, payload::kSignature);

  const Bytes source = ReadFile(GetParam().source);
  // Stops an unreadable source from being compared as if it were empty data.
  ASSERT_FALSE(source.empty());
  payload::MemorySource in(*resource);
  payload::VectorSink out;
  payload::DecodePayload(in, out);
  EXPECT_TRUE(out.bytes == source)
      << GetParam().name << " does not decode to " << GetParam().source;
}

INSTANTIATE_TEST_SUITE_P(Payloads, EmbeddedPayload,
                         ::testing::Values(Embedded{"DAT2", UPDATER_DAT2_SOURCE},
                                           Embedded{"OGG2", UPDATER_OGG2_SOURCE}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EmbeddedResources, UnknownNamesAreNotFound) {
  // "DAT" and "DAT2 " are each one character away from "DAT2": a lookup that matched prefixes or
  // trimmed spaces would fail here.
  for (const char* name : {"", "DAT", "DAT2 ", "OGG3", "MAINICON", "zk_data2.zvk"}) {
    EXPECT_FALSE(plat::FindRawResource(name).has_value()) << '"' << name << '"';
  }
}

}  // namespace
