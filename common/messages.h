#pragma once
// Every text the program shows or stores, in UTF-8, byte for byte as the program uses them.
// "%s" marks where msg::Format puts its argument.

#include <string>
#include <string_view>

namespace msg {

// Streams and files.
inline constexpr const char* kStreamReadError = "ストリームからの読み込みエラー";
inline constexpr const char* kStreamWriteError = "ストリームへの書き込みエラー";
inline constexpr const char* kResourceNotFound = "%s リソースが見つかりません";
inline constexpr const char* kCannotCreateFile = "ファイル %s を作成できません";

// The install folder record.
inline constexpr const char* kInvalidDataType = "'%s' のデータ型が不正です";
inline constexpr const char* kKeyCreateFailed = "キー %s の作成に失敗しました";
inline constexpr const char* kValueSetFailed = "'%s' の設定に失敗しました";

// The directory chooser.
inline constexpr const char* kDirectoryMissingCreate =
    "指定されたディレクトリが存在しません。作成しますか？";
inline constexpr const char* kCannotCreateDirectory = "ディレクトリを作成できません";

// The update run.
inline constexpr const char* kUpdateComplete = "アップデート完了しました";
// What the program tells the user who ends the session while an update runs (Windows shows it
// beside the program in the list of what keeps the session from ending).
inline constexpr const char* kUpdateRunning = "アップデート中です";
// Shown in the main window while an update waits for another run in the same folder to end.
inline constexpr const char* kWaitingForOtherUpdate = "別のアップデートの終了を待っています";
// An update that waited for another run in the same folder for as long as it may.
inline constexpr const char* kOtherUpdateRunning =
    "別のアップデートが終わらないため、アップデートできません";
// An update asked for while no install folder is known.
inline constexpr const char* kNoInstallFolder =
    "インストール先が指定されていないため、アップデートできません";

// Payloads that are not well formed, and memory that cannot be had.
inline constexpr const char* kPayloadCorrupt = "圧縮データが壊れています";
inline constexpr const char* kPayloadCorruptNamed = "%s の圧縮データが壊れています";
inline constexpr const char* kOutOfMemory = "メモリが不足しています";

// Replaces the first "%s" of `format` with `arg`; a format without "%s" is returned unchanged.
inline std::string Format(std::string_view format, std::string_view arg) {
  std::string out(format);
  if (auto at = out.find("%s"); at != std::string::npos) out.replace(at, 2, arg);
  return out;
}

}  // namespace msg
