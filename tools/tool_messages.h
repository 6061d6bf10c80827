#pragma once
// Every text payloadtool shows a maker, in English and in Japanese, looked up by key: the one
// place its words live (tool_messages.cpp). The language is chosen once at start from the
// user's: Japanese when it is Japanese, English otherwise. "{1}".."{9}" mark where Say puts its
// arguments, so that each language can place them where its word order wants them.
//
// The inspect and info reports (their field names, as scripts read them) and the structural
// details of a damaged executable that the readers give stay English; the payload engine's own
// messages are the updater's (common/messages.h).

#include <initializer_list>
#include <string>
#include <string_view>

namespace tools {

enum class Msg {
  kUsage,
  kOptionNeedsValue,
  kOptionMissing,
  kOptionTwice,
  kBadVersion,
  kCannotOpen,
  kNotRegularFile,
  kCannotRead,
  kShrankWhilePacking,
  kCannotCreateScratch,
  kCannotWriteScratch,
  kCannotReadScratch,
  kCannotMap,
  kTooLargeToMap,
  kTheScratchFile,
  kCannotWriteStdout,
  kSameFile,
  kTheInput,
  kTheOutput,
  kTheUpdater,
  kTheContainer,
  kTooLargeForPayload,
  kEmptyRefused,
  kEmptyNote,
  kOutIsFolder,
  kNoFolder,
  kCannotWriteInFolder,
  kNoRoom,
  kStubVersionDamaged,
  kStubHasNoVersion,
  kStubUnusable,
  kCannotMakeUpdater,
  kPackingStep,
  kCheckingStep,
  kPackingPayload,
  kCheckingPayload,
  kSecondsLeft,
  kMinutesLeft,
  kMade,
  kMadeEntry,
  kNotReadBack,
  kMadeLacksPayload,
  kMadeRecordUnsound,
  kMadeDoesNotDecode,
  kMadeDiffers,
  kPackedDiffers,
  kShorterThanHeader,
  kNoSuchPayload,
  kItHas,
  kNone,
  kNotEverySound,
  kExpectedNameContainer,
  kCount
};

enum class Language { kEnglish, kJapanese };

// Japanese when the first of LC_ALL, LC_MESSAGES and LANG that is set and not empty starts
// with "ja" (as the C library picks the messages' locale); English otherwise. Null: not set.
Language LanguageFromLocale(const char* lc_all, const char* lc_messages, const char* lang);

// The language every later Say speaks; English until set.
void SetLanguage(Language language);
Language CurrentLanguage();

// The text of `key` in the current language with "{n}" replaced by the nth of `args`.
std::string Say(Msg key, std::initializer_list<std::string_view> args = {});

// The text of `key` in `language`, its marks left as they are.
std::string_view Template(Msg key, Language language);

}  // namespace tools
