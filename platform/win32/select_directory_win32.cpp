// The directory chooser: a modal dialog of ours in the style of the classic one — a path box,
// the subfolders of the working directory (with ".."), its files greyed out, a drive list, and
// OK / キャンセル / ヘルプ(&H). Browsing moves the process's working directory, which stays
// where it was left. The template is built in memory, so the backend needs no resource script.

#include <algorithm>
#include <vector>

#include "common/app_error.h"
#include "common/messages.h"
#include "platform/dialogs.h"
#include "platform/win32/dialog_template.h"
#include "platform/win32/utf16.h"
#include "platform/win32/win32_api.h"

namespace plat {
namespace {

using win32::DialogTemplate;

enum : WORD {
  kPathEdit = 100,
  kFolderList = 101,
  kFileList = 102,
  kDriveCombo = 103,
  kHelpButton = 104,
  kNoId = 0xFFFF,
};

struct ChooserState {
  unsigned options = 0;
  int help_context = 0;
  HFONT font = nullptr;
  std::wstring result;
};

std::wstring CurrentDirectory() {
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  std::wstring dir(n, L'\0');
  n = GetCurrentDirectoryW(n, dir.data());
  dir.resize(n);
  return dir;
}

bool IsFolder(const std::wstring& path) {
  DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsDelimiter(wchar_t c) { return c == L'\\' || c == L'/'; }

// The folders and files of the working directory, each sorted case-insensitively.
void ListWorkingDirectory(std::vector<std::wstring>& folders, std::vector<std::wstring>& files) {
  WIN32_FIND_DATAW fd;
  HANDLE find = FindFirstFileW(L"*", &fd);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = fd.cFileName;
      if (name == L"." || name == L"..") continue;
      (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? folders : files).push_back(name);
    } while (FindNextFileW(find, &fd));
    FindClose(find);
  }
  auto by_name = [](const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
  };
  std::sort(folders.begin(), folders.end(), by_name);
  std::sort(files.begin(), files.end(), by_name);
}

// Shows the working directory: its path in the path box, its subfolders, its files, its drive.
void Refresh(HWND dlg) {
  const std::wstring cwd = CurrentDirectory();
  SetDlgItemTextW(dlg, kPathEdit, cwd.c_str());

  std::vector<std::wstring> folders, files;
  ListWorkingDirectory(folders, files);
  HWND folder_list = GetDlgItem(dlg, kFolderList);
  SendMessageW(folder_list, LB_RESETCONTENT, 0, 0);
  const bool is_root = cwd.size() <= 3 || (cwd.size() > 2 && cwd.rfind(L'\\') == cwd.size() - 1);
  if (!is_root) SendMessageW(folder_list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L".."));
  for (const auto& f : folders)
    SendMessageW(folder_list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(f.c_str()));
  HWND file_list = GetDlgItem(dlg, kFileList);
  SendMessageW(file_list, LB_RESETCONTENT, 0, 0);
  for (const auto& f : files)
    SendMessageW(file_list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(f.c_str()));

  HWND drives = GetDlgItem(dlg, kDriveCombo);
  SendMessageW(drives, CB_RESETCONTENT, 0, 0);
  wchar_t buf[512];
  DWORD n = GetLogicalDriveStringsW(511, buf);
  for (const wchar_t* d = buf; n && *d; d += wcslen(d) + 1) {
    const wchar_t item[] = {static_cast<wchar_t>(towlower(d[0])), L':', 0};
    LRESULT at = SendMessageW(drives, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    if (!cwd.empty() && towlower(cwd[0]) == towlower(d[0]))
      SendMessageW(drives, CB_SETCURSEL, at, 0);
  }
}

void Navigate(HWND dlg, const std::wstring& to) {
  if (!SetCurrentDirectoryW(to.c_str())) MessageBeep(MB_ICONWARNING);
  Refresh(dlg);
}

std::wstring ItemText(HWND list, UINT get_len, UINT get_text, LRESULT index) {
  LRESULT len = SendMessageW(list, get_len, index, 0);
  if (len < 0) return {};
  std::wstring text(static_cast<std::size_t>(len) + 1, L'\0');
  SendMessageW(list, get_text, index, reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<std::size_t>(len));
  return text;
}

// OK: accepts the path box's text when it is an existing folder; otherwise, if creating is
// allowed, after the confirmation.
void Accept(HWND dlg, ChooserState& state) {
  HWND edit = GetDlgItem(dlg, kPathEdit);
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(edit)) + 1, L'\0');
  text.resize(
      static_cast<std::size_t>(GetWindowTextW(edit, text.data(), static_cast<int>(text.size()))));
  if (!IsFolder(text)) {
    if (!(state.options & sdAllowCreate)) {
      MessageBeep(MB_ICONWARNING);
      return;
    }
    if (state.options & sdPrompt) {
      // はい(&Y) goes on; いいえ(&N), Esc and the close box return to the chooser.
      if (MessageDlg(msg::kDirectoryMissingCreate, MsgDlgType::Confirmation, mbYes | mbNo, 0) !=
          ModalResult::Yes)
        return;
    }
  }
  state.result = text;
  EndDialog(dlg, IDOK);
}

INT_PTR CALLBACK ChooserProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  auto* state = reinterpret_cast<ChooserState*>(GetWindowLongPtrW(dlg, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG: {
      state = reinterpret_cast<ChooserState*>(lp);
      SetWindowLongPtrW(dlg, DWLP_USER, lp);
      for (HWND child = GetWindow(dlg, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(state->font), FALSE);
      if (state->help_context == 0) ShowWindow(GetDlgItem(dlg, kHelpButton), SW_HIDE);
      Refresh(dlg);
      return TRUE;
    }
    case WM_COMMAND: {
      const WORD id = LOWORD(wp), code = HIWORD(wp);
      if (id == kFolderList && code == LBN_DBLCLK) {
        HWND list = GetDlgItem(dlg, kFolderList);
        LRESULT sel = SendMessageW(list, LB_GETCURSEL, 0, 0);
        if (sel != LB_ERR) Navigate(dlg, ItemText(list, LB_GETTEXTLEN, LB_GETTEXT, sel));
        return TRUE;
      }
      if (id == kDriveCombo && code == CBN_SELCHANGE) {
        HWND combo = GetDlgItem(dlg, kDriveCombo);
        LRESULT sel = SendMessageW(combo, CB_GETCURSEL, 0, 0);
        if (sel != CB_ERR) Navigate(dlg, ItemText(combo, CB_GETLBTEXTLEN, CB_GETLBTEXT, sel));
        return TRUE;
      }
      if (id == IDOK) {
        // Enter in the folder list opens the folder, as a double click does.
        HWND list = GetDlgItem(dlg, kFolderList);
        LRESULT sel = SendMessageW(list, LB_GETCURSEL, 0, 0);
        if (GetFocus() == list && sel != LB_ERR) {
          Navigate(dlg, ItemText(list, LB_GETTEXTLEN, LB_GETTEXT, sel));
        } else {
          Accept(dlg, *state);
        }
        return TRUE;
      }
      if (id == IDCANCEL) {
        EndDialog(dlg, IDCANCEL);
        return TRUE;
      }
      return id == kHelpButton;  // there is no help file: the button does nothing
    }
    default:
      return FALSE;
  }
}

// The folder part of `path`: everything up to and including its last delimiter or ':'.
std::wstring ExtractFolder(const std::wstring& path) {
  auto at = path.find_last_of(L"\\/:");
  return at == std::wstring::npos ? std::wstring() : path.substr(0, at + 1);
}

// Creates `dir` with its missing parents, the classic way: an empty path fails; a path shorter
// than three characters, an existing folder or a bare drive counts as done; a folder that cannot
// be created is left uncreated without a report. So a relative path whose first folder is
// missing ends in an empty parent and fails.
bool ForceDirectories(std::wstring dir) {
  if (dir.empty())
    throw updater::AppError(updater::ErrorKind::kDirectory, msg::kCannotCreateDirectory);
  if (IsDelimiter(dir.back())) dir.pop_back();
  if (dir.size() < 3 || IsFolder(dir) || ExtractFolder(dir) == dir) return true;
  return ForceDirectories(ExtractFolder(dir)) && CreateDirectoryW(dir.c_str(), nullptr);
}

DialogTemplate ChooserTemplate() {
  using namespace win32;  // the control class atoms
  const DWORD style = DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU;
  DialogTemplate t(L"ディレクトリの選択", style, 262, 170, 9, L"ＭＳ Ｐゴシック");
  t.Add(kNoId, kStaticAtom, L"ディレクトリ名(&N):", SS_LEFT, 6, 6, 160, 9);
  t.Add(kPathEdit, kEditAtom, L"", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 6, 16, 250, 12);
  t.Add(kNoId, kStaticAtom, L"ディレクトリ(&D):", SS_LEFT, 6, 34, 120, 9);
  t.Add(kFolderList, kListAtom, L"",
        WS_BORDER | WS_TABSTOP | WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT, 6, 44, 122, 90);
  t.Add(kNoId, kStaticAtom, L"ファイル(&F): (*.*)", SS_LEFT, 134, 34, 122, 9);
  t.Add(kFileList, kListAtom, L"", WS_BORDER | WS_VSCROLL | WS_DISABLED | LBS_NOINTEGRALHEIGHT, 134,
        44, 122, 90);
  t.Add(kNoId, kStaticAtom, L"ドライブ(&R):", SS_LEFT, 6, 138, 120, 9);
  t.Add(kDriveCombo, kComboAtom, L"", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, 6, 148, 122, 100);
  t.Add(IDOK, kButtonAtom, L"OK", WS_TABSTOP | BS_DEFPUSHBUTTON, 134, 148, 38, 15);
  t.Add(IDCANCEL, kButtonAtom, L"キャンセル", WS_TABSTOP | BS_PUSHBUTTON, 176, 148, 42, 15);
  t.Add(kHelpButton, kButtonAtom, L"ヘルプ(&H)", WS_TABSTOP | BS_PUSHBUTTON, 222, 148, 34, 15);
  return t;
}

}  // namespace

bool SelectDirectory(std::string& directory, unsigned options, int help_context) {
  if (!directory.empty()) {
    const std::wstring start = Utf8ToUtf16(directory);
    if (IsFolder(start)) SetCurrentDirectoryW(start.c_str());
  }
  ChooserState state;
  state.options = options;
  state.help_context = help_context;
  state.font = win32::CreateJapaneseFont("ＭＳ Ｐゴシック", -12);
  const DialogTemplate t = ChooserTemplate();
  INT_PTR r = DialogBoxIndirectParamW(GetModuleHandleW(nullptr), t.Get(), GetActiveWindow(),
                                      ChooserProc, reinterpret_cast<LPARAM>(&state));
  DeleteObject(state.font);
  if (r != IDOK) return false;
  directory = Utf16ToUtf8(state.result);
  if ((options & sdPerformCreate) && !IsFolder(state.result)) ForceDirectories(state.result);
  return true;
}

}  // namespace plat
