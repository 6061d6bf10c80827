// payloadtool: packs files into payload containers, unpacks them and describes them, and reads
// the payloads of a built updater executable.

#include "tools/payloadtool_main.h"

#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/inspect_commands.h"
#include "tools/make_updater_command.h"
#include "tools/payload_commands.h"
#include "tools/tool_messages.h"

namespace {

// Prints the help text to standard error and returns 2, so that a misused command line can be told
// from a command that ran and failed with 1. The help command prints the same text to standard
// output and returns 0.
int Usage() {
  std::cerr << tools::Say(tools::Msg::kUsage);
  return 2;
}

// A misuse of make-updater named in one line.
int Misuse(const std::string& problem) {
  std::cerr << "payloadtool make-updater: " << problem << "\n";
  return 2;
}

// make-updater's options, each once. Returns "" when they are sound, a one-line reason for a
// value left out, an option given twice or a bad version, and "usage" for anything else.
std::string ParseMakeUpdater(const std::vector<std::string>& args, tools::MakeUpdaterOptions& o) {
  using tools::Msg;
  using tools::Say;
  // Kept as text until every word has been read. Its address also marks the one table entry that
  // may be left out.
  std::string version;
  const struct {
    const char* option;
    const char* value;
    std::string* slot;
  } options[] = {{"--stub", "STUB", &o.stub},
                 {"--dat2", "FILE", &o.dat2},
                 {"--ogg2", "FILE", &o.ogg2},
                 {"--out", "EXE", &o.out},
                 {"--version", "X.Y.Z", &version}};
  // Returns a pointer into the table itself, so that subtracting the table's start gives the
  // option's index in `seen`; for --out that is 3. Null for a word the table lacks, --allow-empty
  // among them.
  const auto find = [&](const std::string& word) -> decltype(&options[0]) {
    for (const auto& option : options)
      if (word == option.option) return &option;
    return nullptr;
  };
  bool seen[std::size(options)] = {};
  for (std::size_t i = 1; i < args.size(); ++i) {
    // Takes no value, so it is handled before the table. The flag itself records that the option
    // was seen, which needs `o` to arrive with it false.
    if (args[i] == "--allow-empty") {
      if (o.allow_empty) return Say(Msg::kOptionTwice, {args[i]});
      o.allow_empty = true;
      continue;
    }
    const auto* option = find(args[i]);
    if (!option) return "usage";
    bool& was_seen = seen[static_cast<std::size_t>(option - options)];
    if (was_seen) return Say(Msg::kOptionTwice, {option->option});
    was_seen = true;
    // The last word, an empty word or the next option where the value belongs: left out.
    if (i + 1 >= args.size() || args[i + 1].empty() || find(args[i + 1]) ||
        args[i + 1] == "--allow-empty")
      return Say(Msg::kOptionNeedsValue, {option->option, option->value});
    *option->slot = args[++i];
  }
  for (const auto& option : options) {
    // A value taken above is never empty, so an empty slot means that the option did not appear.
    // The first one missing in table order is reported.
    if (option.slot != &version && option.slot->empty())
      return Say(Msg::kOptionMissing, {option.option, option.value});
  }
  // The last entry of `seen` belongs to --version, so that option has to stay last in the table.
  if (seen[std::size(options) - 1]) {
    o.version = tools::ParseVersion(version);
    if (!o.version) return Say(Msg::kBadVersion, {version});
  }
  return "";
}

}  // namespace

int tools::PayloadToolMain(const std::vector<std::string>& args) {
  if (args.empty()) return Usage();
  const std::string& cmd = args[0];
  // The number of words must match exactly: a fourth word other than --fast fits no branch and
  // ends in the usage text.
  if (cmd == "pack" && (args.size() == 3 || (args.size() == 4 && args[3] == "--fast"))) {
    const auto mode = args.size() == 4 ? payload::PackMode::Fast : payload::PackMode::Optimal;
    return tools::Pack(args[1], args[2], mode, std::cerr);
  }
  if (cmd == "unpack" && args.size() == 3) {
    // Must come before anything is written to the standard streams, as its effect afterwards is
    // not defined by the standard. Unpack may then write the decoded bytes to std::cout.
    std::ios::sync_with_stdio(false);
    return tools::Unpack(args[1], args[2], std::cout, std::cerr);
  }
  if (cmd == "info" && args.size() == 2) return tools::Info(args[1], std::cout, std::cerr);
  if (cmd == "digests" && args.size() >= 3)
    return tools::Digests(args[1], std::vector<std::string>(args.begin() + 2, args.end()),
                          std::cerr);
  if (cmd == "inspect" && args.size() == 2) return tools::Inspect(args[1], std::cout, std::cerr);
  if (cmd == "inspect" && args.size() == 3 && args[1] == "--json")
    return tools::Inspect(args[2], std::cout, std::cerr, true);
  if (cmd == "extract" && args.size() == 4) {
    std::ios::sync_with_stdio(false);
    return tools::Extract(args[1], args[2], args[3], std::cout, std::cerr);
  }
  if (cmd == "make-updater") {
    tools::MakeUpdaterOptions options;
    const std::string problem = ParseMakeUpdater(args, options);
    // "usage" is a marker rather than a reason to print, so it is tested before the general case.
    if (problem == "usage") return Usage();
    if (!problem.empty()) return Misuse(problem);
    return tools::MakeUpdater(options, std::cerr);
  }
  if (cmd == "--help" || cmd == "-h" || cmd == "help") {
    std::cout << tools::Say(tools::Msg::kUsage);
    return 0;
  }
  return Usage();
}
