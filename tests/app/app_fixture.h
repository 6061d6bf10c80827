#pragma once
// The common ground of the app's scenario tests: a fresh headless backend, a game folder on the
// real file system, payload containers built by hand, and ordering helpers over the event log.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/headless/headless.h"

namespace app_test {

using Bytes = std::vector<std::uint8_t>;

// A container whose body stores `data` as single literals, a 00 flag byte before every eight.
Bytes LiteralPayload(const Bytes& data);
// A container with one literal 78 and a far copy of distance 1 and length 4096: 4097 x 78.
Bytes LongRunPayload();

// The digest record of the DAT2 and OGG2 embedded now, as the build writes it: what each one
// decodes to. A payload that does not decode gets an entry of no bytes (its decoding fails before
// the record is consulted); a missing one gets none.
Bytes DigestRecordOfResources();

Bytes ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const Bytes& bytes);
// The names of the entries of `folder`, sorted.
std::vector<std::string> Entries(const std::filesystem::path& folder);

class AppTest : public ::testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;

  // The temporary folder that holds game() and other().
  const std::filesystem::path& root() const { return root_; }
  // A temporary folder holding the game's marker file (no trailing separator).
  const std::filesystem::path& game() const { return game_; }
  // The game folder as the program records it: with its trailing separator.
  std::string GameDirValue() const { return game_.string() + "/"; }
  // A temporary folder without the marker file.
  const std::filesystem::path& other() const { return other_; }

  void SetRecord(const std::string& value);
  std::optional<std::string> Record() const;

  // Embeds DAT2 and OGG2 payloads and their digest record (DigestRecordOfResources), and keeps
  // what they decode to.
  void InstallGoodPayloads();
  Bytes dat2_content_, ogg2_content_;

  // Plays `script` through the program's entry point; returns its exit code.
  int Run(std::vector<headless::Action> script);

 private:
  std::filesystem::path root_, game_, other_;
  std::filesystem::path saved_cwd_;  // restored after each test
};

// True when both events happened and `first` came before `second`.
bool Before(std::size_t first, std::size_t second);

}  // namespace app_test
