// SHA-256 against the standard's examples, fed whole and in pieces that cross block boundaries.

#include "tools/sha256.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Each message is hashed in one call and again through an incremental hasher, and both results
// must equal the same digest, so a mismatch only in pieces points to state carried between
// updates.
struct Vector {
  std::string message;
  const char* digest;
};

TEST(Sha256, StandardExamplesWholeAndInPieces) {
  const std::vector<Vector> vectors = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 56 bytes: the length no longer fits in the first block's padding.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlm"
       "nopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Vector& v : vectors) {
    const std::vector<std::uint8_t> bytes(v.message.begin(), v.message.end());
    EXPECT_EQ(tools::Sha256Hex(bytes), v.digest) << v.message.size() << " bytes whole";
    // Sizes just below, at and above the 64-byte block shift where calls split it: 112 bytes in
    // pieces of 65 arrive as 65 and 47.
    for (std::size_t piece : {1, 3, 55, 63, 64, 65, 1000}) {
      tools::Sha256 h;
      // For the empty message this loop never runs, so finishing without any update is tested too.
      for (std::size_t at = 0; at < bytes.size(); at += piece) {
        // The last piece may be short, and subspan must not reach past the end: 56 bytes by 55
        // leaves 1.
        h.Update(std::span(bytes).subspan(at, std::min(piece, bytes.size() - at)));
      }
      EXPECT_EQ(h.FinishHex(), v.digest) << v.message.size() << " bytes in pieces of " << piece;
    }
  }
}

}  // namespace
