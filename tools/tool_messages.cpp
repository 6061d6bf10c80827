/*
 * Keeps the tool's texts in a table built at compile time and turns a key and its arguments into a
 * finished message. The key's number is the index into the table, so lookup needs no search; a
 * compile-time check holds table and enum together. One language setting, shared by the whole
 * program, is chosen from the locale variables and stored before messages are made. From then on
 * Say fetches the text in that language and fills in its numbered marks, while Template gives the
 * raw text in whichever language the caller names.
 */
#include "tools/tool_messages.h"

#include <array>
#include <cstring>

namespace tools {
namespace {

// One message in both languages. The two texts share one argument list, so a mark such as {2} must
// mean the same thing in both, though it may stand elsewhere or appear twice: kOptionNeedsValue
// uses {1} two times. The compile-time check covers only keys and their order, so keeping the
// marks in step is up to whoever edits a text.
struct Entry {
  Msg key;
  const char* english;
  const char* japanese;
};

// In the order of Msg (checked below).
constexpr Entry kCatalogue[] = {
    {Msg::kUsage,
     "usage: payloadtool pack IN OUT [--fast]   pack file IN into container OUT\n"
     "       payloadtool unpack IN OUT          decode container IN into OUT ('-': standard "
     "output)\n"
     "       payloadtool info IN                describe container IN; exit 0 only when its body\n"
     "                                          decodes to exactly its decoded length\n"
     "       payloadtool digests OUT NAME=IN... write the digest record of containers IN (the\n"
     "                                          decoded length and XXH3-128 of each) into OUT\n"
     "       payloadtool inspect [--json] EXE   list the payloads of updater EXE (Windows or\n"
     "                                          Linux): container fields, sizes, SHA-256 of the\n"
     "                                          decoded bytes, the stored digest; exit 0 only "
     "when\n"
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
     "Output files are written completely or not at all.\n",
     "使い方: payloadtool pack IN OUT [--fast]\n"
     "          ファイル IN をコンテナ OUT に圧縮します\n"
     "        payloadtool unpack IN OUT\n"
     "          コンテナ IN を展開して OUT に書きます（'-': 標準出力）\n"
     "        payloadtool info IN\n"
     "          コンテナ IN の内容を表示します。本体がちょうど展開後の長さに展開できるときだけ\n"
     "          終了コード 0\n"
     "        payloadtool digests OUT NAME=IN...\n"
     "          コンテナ IN のダイジェスト記録（それぞれの展開後の長さと XXH3-128）を OUT に\n"
     "          書きます\n"
     "        payloadtool inspect [--json] EXE\n"
     "          アップデーター EXE（Windows または Linux）のペイロードを一覧にします: コンテナの\n"
     "          各欄、サイズ、展開したバイト列の SHA-256、記録されたダイジェスト。DAT2 と OGG2 が\n"
     "          あり、正しく展開でき、（EXE にあれば）ダイジェスト記録と一致するときだけ終了コード "
     "0\n"
     "        payloadtool extract EXE NAME OUT\n"
     "          アップデーター EXE のペイロード NAME を展開して OUT に書きます（'-': 標準出力）。\n"
     "          ダイジェスト記録と一致しないときは何も書かずに拒否します\n"
     "        payloadtool make-updater --stub STUB --dat2 FILE --ogg2 FILE --out EXE\n"
     "                                 [--version X.Y.Z] [--allow-empty]\n"
     "          署名前のアップデーター STUB からアップデーター EXE を作ります: 二つのファイルを\n"
     "          DAT2 と OGG2 として圧縮してダイジェスト記録とともに入れ、指定があればファイル\n"
     "          バージョンと製品バージョンを X.Y.Z.0 にします。EXE は書き込む前に読み戻して\n"
     "          確かめます。空の FILE は --allow-empty がなければ拒否します（お客様のファイルが\n"
     "          空になるため）。署名はこの後で行ってください\n"
     "pack は形式上もっとも小さい本体を書きます。--fast はサイズより速さを優先します。\n"
     "出力ファイルは完全に書かれるか、まったく書かれないかのどちらかです。\n"},
    {Msg::kOptionNeedsValue, "{1} needs a value: {1} {2}", "{1} に値がありません: {1} {2}"},
    {Msg::kOptionMissing, "{1} {2} is required", "{1} {2} を指定してください"},
    {Msg::kOptionTwice, "{1} is given twice", "{1} が二回指定されています"},
    {Msg::kBadVersion,
     "--version '{1}' is not X.Y.Z (three numbers from 0 to 65535, no leading zeros)",
     "--version '{1}' は X.Y.Z（0 から 65535 までの三つの数、先頭に 0 を付けない）ではありません"},
    {Msg::kCannotOpen, "cannot open '{1}': {2}", "'{1}' を開けません: {2}"},
    {Msg::kNotRegularFile, "'{1}' is not a regular file", "'{1}' は通常のファイルではありません"},
    {Msg::kCannotRead, "cannot read '{1}'", "'{1}' を読み込めません"},
    {Msg::kShrankWhilePacking, "it became shorter while packing", "圧縮中に短くなりました"},
    {Msg::kCannotCreateScratch, "cannot create a scratch file beside '{1}': {2}",
     "'{1}' の隣に作業ファイルを作成できません: {2}"},
    {Msg::kCannotWriteScratch, "cannot write the scratch file: {1}",
     "作業ファイルに書き込めません: {1}"},
    {Msg::kCannotReadScratch, "cannot read the scratch file: {1}",
     "作業ファイルを読み込めません: {1}"},
    {Msg::kCannotMap, "cannot map {1}: {2}", "{1} をメモリに割り当てられません: {2}"},
    {Msg::kTooLargeToMap, "too large for this process", "このプロセスには大きすぎます"},
    {Msg::kTheScratchFile, "the scratch file", "作業ファイル"},
    {Msg::kCannotWriteStdout, "cannot write to standard output", "標準出力に書き込めません"},
    {Msg::kSameFile,
     "{1} '{2}' is the same file as {3} '{4}': writing it would destroy {3}; nothing was written",
     "{1} '{2}' は {3} '{4}' と同じファイルです: 書き込むと {3} が失われます。何も書き込んで"
     "いません"},
    {Msg::kTheInput, "the input", "入力"},
    {Msg::kTheOutput, "the output", "出力"},
    {Msg::kTheUpdater, "the updater", "アップデーター"},
    {Msg::kTheContainer, "the container", "コンテナ"},
    {Msg::kTooLargeForPayload, "'{1}' is {2} bytes; a payload holds at most 2147483647 bytes",
     "'{1}' は {2} バイトです。ペイロードに入るのは 2147483647 バイトまでです"},
    {Msg::kEmptyRefused,
     "'{1}' is empty: the updater would make every customer's {2} an empty file; give "
     "--allow-empty if that is meant",
     "'{1}' は空です: アップデーターがすべてのお客様の {2} を空のファイルにします。それが"
     "意図どおりなら --allow-empty を指定してください"},
    {Msg::kEmptyNote,
     "note: {1} '{2}' is empty: the updater will make every customer's {3} an empty file",
     "注意: {1} '{2}' は空です: アップデーターはすべてのお客様の {3} を空のファイルにします"},
    {Msg::kOutIsFolder, "'{1}' is a folder; give the updater's file name",
     "'{1}' はフォルダーです。アップデーターのファイル名を指定してください"},
    {Msg::kNoFolder, "there is no folder '{1}'; create it, or give --out in an existing folder",
     "フォルダー '{1}' がありません。作成するか、既存のフォルダー内の --out を指定してください"},
    {Msg::kCannotWriteInFolder, "cannot write in the folder '{1}': {2}",
     "フォルダー '{1}' に書き込めません: {2}"},
    {Msg::kNoRoom,
     "the folder '{1}' has {2} MiB free; making the updater there may need up to {3} MiB "
     "(scratch files and the output)",
     "フォルダー '{1}' の空き容量は {2} MiB です。そこでアップデーターを作るには最大 {3} MiB"
     "（作業ファイルと出力）が必要になることがあります"},
    {Msg::kStubVersionDamaged, "stub '{1}': {2}", "スタブ '{1}': {2}"},
    {Msg::kStubHasNoVersion, "stub '{1}' has no version record to set the version in",
     "スタブ '{1}' にはバージョンを設定するバージョン情報がありません"},
    {Msg::kStubUnusable, "stub '{1}' cannot be made into an updater: {2}",
     "スタブ '{1}' からはアップデーターを作れません: {2}"},
    {Msg::kCannotMakeUpdater, "cannot make the updater: {1}", "アップデーターを作れません: {1}"},
    {Msg::kPackingStep, "packing", "圧縮中"},
    {Msg::kCheckingStep, "checking", "確認中"},
    {Msg::kPackingPayload, "packing {1} from '{2}'", "{1} を '{2}' から圧縮しています"},
    {Msg::kCheckingPayload, "checking {1} in the made updater against '{2}'",
     "作成したアップデーターの {1} を '{2}' と照合しています"},
    {Msg::kSecondsLeft, "about {1} s left", "残り約 {1} 秒"},
    {Msg::kMinutesLeft, "about {1} min left", "残り約 {1} 分"},
    {Msg::kMade, "made '{1}' ({2} bytes); after the update every customer has:",
     "'{1}' を作成しました（{2} バイト）。アップデート後、すべてのお客様のファイルは次のとおり"
     "です:"},
    {Msg::kMadeEntry, "{1} bytes, from '{2}'", "{1} バイト、元のファイル '{2}'"},
    {Msg::kNotReadBack, "internal error: the made updater cannot be read back: {1}",
     "内部エラー: 作成したアップデーターを読み戻せません: {1}"},
    {Msg::kMadeLacksPayload, "internal error: the made updater carries no {1}",
     "内部エラー: 作成したアップデーターに {1} がありません"},
    {Msg::kMadeRecordUnsound, "internal error: the made updater's digest record is not sound",
     "内部エラー: 作成したアップデーターのダイジェスト記録が正しくありません"},
    {Msg::kMadeDoesNotDecode,
     "internal error: payload {1} of the made updater does not decode: {2}",
     "内部エラー: 作成したアップデーターのペイロード {1} を展開できません: {2}"},
    {Msg::kMadeDiffers, "internal error: payload {1} of the made updater does not decode to '{2}'",
     "内部エラー: 作成したアップデーターのペイロード {1} を展開しても '{2}' になりません"},
    {Msg::kPackedDiffers, "internal error: the packed payload does not decode to the input",
     "内部エラー: 圧縮したペイロードを展開しても入力と同じになりません"},
    {Msg::kShorterThanHeader, "'{1}' is {2} bytes, shorter than the 16-byte header",
     "'{1}' は {2} バイトで、16 バイトのヘッダーより短いです"},
    {Msg::kNoSuchPayload, "'{1}' carries no payload {2}", "'{1}' にはペイロード {2} がありません"},
    {Msg::kItHas, "(it has: {1})", "（あるのは: {1}）"},
    {Msg::kNone, "none", "なし"},
    {Msg::kNotEverySound, "'{1}': not every payload is sound",
     "'{1}': 正しくないペイロードがあります"},
    {Msg::kExpectedNameContainer, "'{1}': expected NAME=CONTAINER",
     "'{1}': NAME=CONTAINER の形で指定してください"},
};

// Proves at compile time that entry i has key i, which Template relies on when it indexes without
// a check. Swapping the entries of kOptionMissing and kOptionTwice, for example, would make each
// print the other's text; here it stops the build instead. A new key therefore needs its enum line
// and its entry at the same position.
constexpr bool InOrder() {
  // kCount comes last in Msg, so its value is the number of real keys. The table's length is
  // deduced from its entries, which makes a forgotten one show up as a difference here. Comparing
  // lengths first also covers an entry missing at the very end, which the loop alone would not
  // notice.
  if (std::size(kCatalogue) != static_cast<std::size_t>(Msg::kCount)) return false;
  for (std::size_t i = 0; i < std::size(kCatalogue); ++i)
    if (kCatalogue[i].key != static_cast<Msg>(i)) return false;
  return true;
}
static_assert(InOrder(), "one entry per key, in the order of Msg");

// Shared by every caller of Say and not guarded by a lock, so it is to be set before other threads
// start making messages.
Language current = Language::kEnglish;

}  // namespace

// The first variable with a value decides alone, even when it is not Japanese: LC_ALL=en_US.UTF-8
// with LANG=ja_JP.UTF-8 gives English, while an empty LC_ALL is passed over and LANG=ja_JP.UTF-8
// gives Japanese. Only the first two letters count, and their case matters, so "ja" and
// "ja_JP.eucJP" match but "JA" does not.
Language LanguageFromLocale(const char* lc_all, const char* lc_messages, const char* lang) {
  for (const char* value : {lc_all, lc_messages, lang}) {
    if (value && *value)
      return std::strncmp(value, "ja", 2) == 0 ? Language::kJapanese : Language::kEnglish;
  }
  // Reached only when all three are null or empty.
  return Language::kEnglish;
}

void SetLanguage(Language language) { current = language; }
Language CurrentLanguage() { return current; }

// The key must be a real one: kCount has no entry, and using it would read past the table. The
// view points at a string literal, so it stays valid for the whole run, even after the language
// changes.
std::string_view Template(Msg key, Language language) {
  const Entry& e = kCatalogue[static_cast<std::size_t>(key)];
  return language == Language::kJapanese ? e.japanese : e.english;
}

// Copies the text byte by byte and puts an argument in place of each mark. With "a.bin" and
// "denied", kCannotOpen's "cannot open '{1}': {2}" becomes "cannot open 'a.bin': denied". The
// arguments are views that need to live only until the call returns, so callers can pass
// temporaries such as the result of another Say; the returned string owns its bytes.
std::string Say(Msg key, std::initializer_list<std::string_view> args) {
  const std::string_view text = Template(key, current);
  std::string out;
  // Room for the text and some arguments, to save reallocations; longer results simply grow.
  out.reserve(text.size() + 64);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // n is the index of the argument a mark asks for: '{', one character, '}' gives 0 for {1} and
    // 8 for {9}. Anything else gets args.size(), which means "no mark here". A character below '1'
    // makes the difference negative, and the cast turns that into a huge number, so {0} fails the
    // test below as well. Writing i + 2 < text.size() keeps the look ahead inside the text without
    // a subtraction that could wrap on short texts.
    const std::size_t n = i + 2 < text.size() && text[i] == '{' && text[i + 2] == '}'
                              ? static_cast<std::size_t>(text[i + 1] - '1')
                              : args.size();
    if (n < args.size()) {
      // The argument goes straight to the output and is not searched for marks, so a file named
      // "{2}" is shown as it is.
      out += args.begin()[n];
      // Together with the loop's own ++i this passes the three characters of the mark.
      i += 2;
    } else {
      // Also the way for a mark that has no argument: it stays visible in the message, as {3}
      // would with two arguments. In UTF-8 no byte of a Japanese character equals '{' or '}', so
      // copying single bytes cannot mistake part of one for a mark.
      out += text[i];
    }
  }
  return out;
}

}  // namespace tools
