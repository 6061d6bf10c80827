// The fault and crash tables of an update of two files, on this OS's file operations.

#include "tests/extract/common/commit_tables.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "test_folder.h"

namespace {

// Each entry pairs a label with a routine, and the test runs every routine twice, with and without
// hard links, passing the file operations, a maker of case folders and the reporting callbacks in
// an Env.
struct Table {
  const char* name;
  void (*run)(const commit_tables::Env&, bool hard_links);
};

constexpr Table kTables[] = {
    {"each call fails", commit_tables::RunFailEachCall},
    {"every change fails from each call on", commit_tables::RunFailFromEachCall},
    {"crash at each call", commit_tables::RunCrashAtEachCall},
    {"power cut at each call", commit_tables::RunPowerCutAtEachCall},
    {"power cut damaging a staged file at each call", commit_tables::RunPowerCutDamagingAtEachCall},
};

TEST(CommitTablesTest, BothTargetsOldOrBothNewAfterRecovery) {
  for (const Table& table : kTables) {
    for (bool hard_links : {true, false}) {
      SCOPED_TRACE(std::string(table.name) + (hard_links ? ", hard links" : ", no hard links"));
      // A new root for each combination lets the numbering restart at case1 without meeting
      // folders from an earlier run.
      testing_files::TempFolder root;
      int cases = 0;
      int failures = 0;
      // The callbacks capture root, cases and failures by reference, so env must not be used after
      // this iteration.
      const commit_tables::Env env{
          plat::NativeFileOps(),
          [&] {
            std::string folder = root.path() + "case" + std::to_string(++cases) + "/";
            std::filesystem::create_directory(folder);
            return folder;
          },
          [&](const std::string& what) {
            // The first few say enough; a broken protocol would otherwise print hundreds.
            if (++failures <= 10) ADD_FAILURE() << what;
          },
          [](const std::string& line) { std::printf("%s\n", line.c_str()); },
      };
      table.run(env, hard_links);
      // Counts the unprinted failures too: 25 failures give ten messages, then 25 here.
      EXPECT_EQ(failures, 0);
    }
  }
}

}  // namespace
