// payloadtool: packs files into payload containers, unpacks them and describes them, and reads
// the payloads of a built updater executable.

#include "tools/payloadtool_main.h"

#include <iostream>
#include <string>
#include <vector>

#include "tools/inspect_commands.h"
#include "tools/make_updater_command.h"
#include "tools/payload_commands.h"

namespace {

constexpr const char* kUsage =
    "usage: payloadtool pack IN OUT [--fast]   pack file IN into container OUT\n"
    "       payloadtool unpack IN OUT          decode container IN into OUT ('-': standard "
    "output)\n"
    "       payloadtool info IN                describe container IN; exit 0 only when its body\n"
    "                                          decodes to exactly its decoded length\n"
    "       payloadtool digests OUT NAME=IN... write the digest record of containers IN (the\n"
    "                                          decoded length and XXH3-128 of each) into OUT\n"
    "       payloadtool inspect [--json] EXE   list the payloads of updater EXE (Windows or\n"
    "                                          Linux): container fields, sizes, SHA-256 of the\n"
    "                                          decoded bytes, the stored digest; exit 0 only when\n"
    "                                          DAT2 and OGG2 are there, decode cleanly and match\n"
    "                                          the digest record (when EXE has one)\n"
    "       payloadtool extract EXE NAME OUT   decode payload NAME of updater EXE into OUT ('-':\n"
    "                                          standard output); refused, with nothing written,\n"
    "                                          when it does not match the digest record\n"
    "       payloadtool make-updater --stub STUB --dat2 FILE --ogg2 FILE --out EXE\n"
    "                          [--version X.Y.Z] [--allow-empty]\n"
    "                                          make updater EXE from the unsigned updater STUB:\n"
    "                                          both files packed as DAT2 and OGG2 with their\n"
    "                                          digest record, the file and product version set\n"
    "                                          to X.Y.Z.0 when given; EXE is read back and\n"
    "                                          checked before it is written. An empty FILE is\n"
    "                                          refused unless --allow-empty: it would empty the\n"
    "                                          customer's file. Sign it afterwards\n"
    "pack writes the smallest body the format allows; --fast trades size for speed.\n"
    "Output files are written completely or not at all.\n";

int Usage() {
  std::cerr << kUsage;
  return 2;
}

}  // namespace

// make-updater's options, each once; false on anything else.
bool ParseMakeUpdater(const std::vector<std::string>& args, tools::MakeUpdaterOptions& o) {
  std::string version;
  for (std::size_t i = 1; i < args.size(); i += 2) {
    if (args[i] == "--allow-empty" && !o.allow_empty) {
      o.allow_empty = true;
      --i;
      continue;
    }
    if (i + 1 >= args.size()) return false;
    std::string* slot = args[i] == "--stub"      ? &o.stub
                        : args[i] == "--dat2"    ? &o.dat2
                        : args[i] == "--ogg2"    ? &o.ogg2
                        : args[i] == "--out"     ? &o.out
                        : args[i] == "--version" ? &version
                                                 : nullptr;
    if (!slot || !slot->empty() || args[i + 1].empty()) return false;
    *slot = args[i + 1];
  }
  if (o.stub.empty() || o.dat2.empty() || o.ogg2.empty() || o.out.empty()) return false;
  if (!version.empty()) {
    o.version = tools::ParseVersion(version);
    if (!o.version) {
      std::cerr << "payloadtool make-updater: --version '" << version
                << "' is not X.Y.Z (three numbers from 0 to 65535, no leading zeros)\n";
      return false;
    }
  }
  return true;
}

int tools::PayloadToolMain(const std::vector<std::string>& args) {
  if (args.empty()) return Usage();
  const std::string& cmd = args[0];
  if (cmd == "pack" && (args.size() == 3 || (args.size() == 4 && args[3] == "--fast"))) {
    const auto mode = args.size() == 4 ? payload::PackMode::Fast : payload::PackMode::Optimal;
    return tools::Pack(args[1], args[2], mode, std::cerr);
  }
  if (cmd == "unpack" && args.size() == 3) {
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
    if (!ParseMakeUpdater(args, options)) return Usage();
    return tools::MakeUpdater(options, std::cerr);
  }
  if (cmd == "--help" || cmd == "-h" || cmd == "help") {
    std::cout << kUsage;
    return 0;
  }
  return Usage();
}
