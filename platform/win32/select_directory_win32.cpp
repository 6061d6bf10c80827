// The directory chooser: a modal dialog of ours in the style of the classic one — a path box,
// the folder tree of the working directory (the folders from the drive's root down to it, each
// open and one step further in than its parent, then its subfolders one step further still),
// its files greyed out, a drive list, and OK / キャンセル / ヘルプ(&H). Browsing moves the
// process's working directory, which stays where it was left. The template is built in memory,
// so the backend needs no resource script. The dialog is laid out in pixels from its 96-DPI
// figures times the DPI of its monitor, and again when it moves to a monitor of another DPI.

#include <algorithm>
#include <iterator>
#include <vector>

#include "common/app_error.h"
#include "common/messages.h"
#include "platform/dialogs.h"
#include "platform/win32/dialog_template.h"
#include "platform/win32/dpi.h"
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
  HFONT font = nullptr;  // the dialog's font at `dpi`
  UINT dpi = win32::kDefaultDpi;
  // The folder each entry of the folder tree opens, by its index.
  std::vector<std::wstring> tree_paths;
  std::wstring result;
};

// The folder tree's entries keep their depth in their item data, and whether they are open (the
// folders of the working directory's path) or closed (its subfolders).
constexpr LPARAM kOpenFolder = 0x10000;

// The dialog's 96-DPI layout: the client size, then each child in the template's order.
constexpr SIZE kClientSize{459, 298};
constexpr RECT kChildRects[] = {
    {11, 11, 291, 27},     // ディレクトリ名(&N):
    {11, 28, 449, 49},     // the path box
    {11, 60, 221, 76},     // ディレクトリ(&D):
    {11, 77, 225, 235},    // the folder tree
    {235, 60, 449, 76},    // ファイル(&F): (*.*)
    {235, 77, 449, 235},   // the file list
    {11, 242, 221, 258},   // ドライブ(&R):
    {11, 259, 225, 280},   // the drive list, closed (kDriveListDropHeight with its list open)
    {235, 259, 302, 285},  // OK
    {308, 259, 382, 285},  // キャンセル
    {389, 259, 449, 285},  // ヘルプ(&H)
};
constexpr int kDriveListDropHeight = 175;
constexpr int kFontHeight = -12;
constexpr int kTreeIndent = 10;   // one step of the folder tree
constexpr int kFolderGlyph = 12;  // the folder drawn before each name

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
  if (cwd.empty()) return;

  std::vector<std::wstring> folders, files;
  ListWorkingDirectory(folders, files);
  auto* state = reinterpret_cast<ChooserState*>(GetWindowLongPtrW(dlg, DWLP_USER));
  state->tree_paths.clear();
  HWND folder_list = GetDlgItem(dlg, kFolderList);
  SendMessageW(folder_list, WM_SETREDRAW, FALSE, 0);
  SendMessageW(folder_list, LB_RESETCONTENT, 0, 0);
  auto add = [&](const std::wstring& name, LPARAM data, std::wstring path) {
    const LRESULT at =
        SendMessageW(folder_list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
    SendMessageW(folder_list, LB_SETITEMDATA, at, data);
    state->tree_paths.push_back(std::move(path));
  };
  // The path's folders: its root ("c:\", or "\\server\share\"), then one per name.
  std::size_t end = cwd.size() >= 2 && cwd[1] == L':' ? 2 : 0;
  if (IsDelimiter(cwd[0]) && cwd.size() > 1 && IsDelimiter(cwd[1])) {
    end = cwd.find_first_of(L"\\/", cwd.find_first_of(L"\\/", 2) + 1);
    if (end == std::wstring::npos) end = cwd.size();
  }
  std::wstring root = cwd.substr(0, end) + L"\\";
  if (end == 2) root[0] = static_cast<wchar_t>(towlower(root[0]));
  LPARAM depth = 0;
  add(root, kOpenFolder, root);
  for (std::size_t at = end + 1; at < cwd.size();) {
    std::size_t next = cwd.find_first_of(L"\\/", at);
    if (next == std::wstring::npos) next = cwd.size();
    if (next > at) add(cwd.substr(at, next - at), kOpenFolder | ++depth, cwd.substr(0, next));
    at = next + 1;
  }
  const LRESULT current = SendMessageW(folder_list, LB_GETCOUNT, 0, 0) - 1;
  std::wstring base = cwd;
  if (!IsDelimiter(base.back())) base += L'\\';
  for (const auto& f : folders) add(f, depth + 1, base + f);
  SendMessageW(folder_list, LB_SETCURSEL, current, 0);
  SendMessageW(folder_list, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(folder_list, nullptr, TRUE);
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

// The dialog's outer size at `dpi`.
SIZE ChooserSize(HWND dlg, UINT dpi) {
  RECT r{0, 0, win32::Scaled(kClientSize.cx, dpi), win32::Scaled(kClientSize.cy, dpi)};
  win32::AdjustWindowRectForDpi(&r, static_cast<DWORD>(GetWindowLongPtrW(dlg, GWL_STYLE)),
                                static_cast<DWORD>(GetWindowLongPtrW(dlg, GWL_EXSTYLE)), dpi);
  return {r.right - r.left, r.bottom - r.top};
}

// Gives every child the font for `dpi` and its place at `dpi`, and the folder tree's entries
// the font's height. The dialog's own size is the caller's.
void LayOutChooser(HWND dlg, ChooserState& state, UINT dpi) {
  using win32::Scaled;
  HFONT old_font = state.font;
  state.font = win32::CreateJapaneseFont("ＭＳ Ｐゴシック", Scaled(kFontHeight, dpi));
  state.dpi = dpi;
  std::size_t i = 0;
  for (HWND child = GetWindow(dlg, GW_CHILD); child && i < std::size(kChildRects);
       child = GetWindow(child, GW_HWNDNEXT), ++i) {
    SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(state.font), FALSE);
    const RECT& r = kChildRects[i];
    const bool drive_list = GetDlgCtrlID(child) == kDriveCombo;
    MoveWindow(child, Scaled(r.left, dpi), Scaled(r.top, dpi), Scaled(r.right - r.left, dpi),
               Scaled(drive_list ? kDriveListDropHeight : r.bottom - r.top, dpi), FALSE);
    if (drive_list) {
      // The drive list's own height is its selection field's, which its font set, and its
      // border's: the field is made as tall as lines the list up with the buttons beside it.
      RECT shown;
      GetWindowRect(child, &shown);
      const LRESULT field = SendMessageW(child, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0);
      const int want = Scaled(r.bottom - r.top, dpi) - (shown.bottom - shown.top - int(field));
      if (field != CB_ERR && want > 0 && want != field)
        SendMessageW(child, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), want);
    }
  }
  HDC dc = GetDC(dlg);
  HGDIOBJ old = SelectObject(dc, state.font);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(dlg, dc);
  SendDlgItemMessageW(dlg, kFolderList, LB_SETITEMHEIGHT, 0, std::max<LONG>(tm.tmHeight, 1));
  if (old_font) DeleteObject(old_font);
  InvalidateRect(dlg, nullptr, TRUE);
}

// An entry of the folder tree: a folder, open or closed, one indent step per depth, then its name.
void DrawTreeEntry(const DRAWITEMSTRUCT& item, const ChooserState& state) {
  using win32::Scaled;
  if (item.itemID == static_cast<UINT>(-1)) {
    if (item.itemState & ODS_FOCUS) DrawFocusRect(item.hDC, &item.rcItem);
    return;
  }
  const bool selected = item.itemState & ODS_SELECTED;
  FillRect(item.hDC, &item.rcItem, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
  const int depth = LOWORD(item.itemData);
  const bool open = item.itemData & kOpenFolder;
  const RECT& r = item.rcItem;
  const int glyph = std::min<int>(Scaled(kFolderGlyph, state.dpi), r.bottom - r.top - 2);
  const int x = r.left + Scaled(2, state.dpi) + depth * Scaled(kTreeIndent, state.dpi);
  const int y = r.top + (r.bottom - r.top - glyph) / 2;
  if (glyph > 3) {
    // A folder: its tab, its back, and when open its front leaning away.
    HGDIOBJ old_pen = SelectObject(item.hDC, GetStockObject(DC_PEN));
    HGDIOBJ old_brush = SelectObject(item.hDC, GetStockObject(DC_BRUSH));
    SetDCPenColor(item.hDC, RGB(128, 96, 0));
    SetDCBrushColor(item.hDC, RGB(240, 200, 80));
    const int tab = std::max(glyph / 5, 1);
    Rectangle(item.hDC, x, y, x + glyph / 2, y + tab + 1);
    Rectangle(item.hDC, x, y + tab, x + glyph, y + glyph);
    if (open) {
      SetDCBrushColor(item.hDC, RGB(255, 232, 150));
      const POINT front[] = {{x + glyph / 4, y + glyph / 3},
                             {x + glyph + glyph / 4, y + glyph / 3},
                             {x + glyph, y + glyph - 1},
                             {x, y + glyph - 1}};
      Polygon(item.hDC, front, 4);
    }
    SelectObject(item.hDC, old_brush);
    SelectObject(item.hDC, old_pen);
  }
  const LRESULT len = SendMessageW(item.hwndItem, LB_GETTEXTLEN, item.itemID, 0);
  std::wstring name(static_cast<std::size_t>(std::max<LRESULT>(len, 0)) + 1, L'\0');
  SendMessageW(item.hwndItem, LB_GETTEXT, item.itemID, reinterpret_cast<LPARAM>(name.data()));
  name.resize(static_cast<std::size_t>(std::max<LRESULT>(len, 0)));
  RECT text = r;
  text.left = x + glyph + Scaled(glyph > 3 ? 5 : 0, state.dpi);
  HGDIOBJ old_font = SelectObject(item.hDC, state.font);
  SetBkMode(item.hDC, TRANSPARENT);
  SetTextColor(item.hDC, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
  DrawTextW(item.hDC, name.c_str(), static_cast<int>(name.size()), &text,
            DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  SelectObject(item.hDC, old_font);
  if (item.itemState & ODS_FOCUS) DrawFocusRect(item.hDC, &r);
}

// Opens the folder of the tree's selected entry; false when none is selected.
bool OpenSelectedFolder(HWND dlg, const ChooserState& state) {
  const LRESULT sel = SendDlgItemMessageW(dlg, kFolderList, LB_GETCURSEL, 0, 0);
  if (sel == LB_ERR || static_cast<std::size_t>(sel) >= state.tree_paths.size()) return false;
  const std::wstring to = state.tree_paths[static_cast<std::size_t>(sel)];
  Navigate(dlg, to);
  return true;
}

INT_PTR CALLBACK ChooserProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  auto* state = reinterpret_cast<ChooserState*>(GetWindowLongPtrW(dlg, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG: {
      state = reinterpret_cast<ChooserState*>(lp);
      SetWindowLongPtrW(dlg, DWLP_USER, lp);
      win32::TakeOverDialogScaling(dlg);
      const UINT dpi = win32::WindowDpi(dlg);
      LayOutChooser(dlg, *state, dpi);
      // Centred on its monitor's work area as the template's DS_CENTER did, when its size at
      // this DPI is not the template's.
      const SIZE size = ChooserSize(dlg, dpi);
      RECT now;
      GetWindowRect(dlg, &now);
      if (size.cx != now.right - now.left || size.cy != now.bottom - now.top) {
        MONITORINFO monitor{};
        monitor.cbSize = sizeof monitor;
        GetMonitorInfoW(MonitorFromWindow(dlg, MONITOR_DEFAULTTONEAREST), &monitor);
        const RECT& work = monitor.rcWork;
        SetWindowPos(dlg, nullptr, (work.left + work.right - size.cx) / 2,
                     (work.top + work.bottom - size.cy) / 2, size.cx, size.cy,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      }
      if (state->help_context == 0) ShowWindow(GetDlgItem(dlg, kHelpButton), SW_HIDE);
      Refresh(dlg);
      return TRUE;
    }
    case WM_MEASUREITEM:  // before WM_INITDIALOG: LayOutChooser sets the height that counts
      reinterpret_cast<MEASUREITEMSTRUCT*>(lp)->itemHeight = 16;
      return TRUE;
    case WM_DRAWITEM:
      if (!state || wp != kFolderList) return FALSE;
      DrawTreeEntry(*reinterpret_cast<const DRAWITEMSTRUCT*>(lp), *state);
      return TRUE;
    case WM_GETDPISCALEDSIZE: {  // the size to suggest with WM_DPICHANGED
      *reinterpret_cast<SIZE*>(lp) = ChooserSize(dlg, static_cast<UINT>(wp));
      SetWindowLongPtrW(dlg, DWLP_MSGRESULT, TRUE);
      return TRUE;
    }
    case WM_DPICHANGED: {
      if (!state) return FALSE;
      LayOutChooser(dlg, *state, win32::DpiOfDpiChanged(wp));
      const RECT& to = *reinterpret_cast<const RECT*>(lp);
      SetWindowPos(dlg, nullptr, to.left, to.top, to.right - to.left, to.bottom - to.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return TRUE;
    }
    case WM_COMMAND: {
      const WORD id = LOWORD(wp), code = HIWORD(wp);
      if (id == kFolderList && code == LBN_DBLCLK) {
        OpenSelectedFolder(dlg, *state);
        return TRUE;
      }
      if (id == kDriveCombo && code == CBN_SELCHANGE) {
        HWND combo = GetDlgItem(dlg, kDriveCombo);
        LRESULT sel = SendMessageW(combo, CB_GETCURSEL, 0, 0);
        if (sel != CB_ERR) Navigate(dlg, ItemText(combo, CB_GETLBTEXTLEN, CB_GETLBTEXT, sel));
        return TRUE;
      }
      if (id == IDOK) {
        // Return in the folder tree opens the folder, as a double click does.
        if (GetFocus() != GetDlgItem(dlg, kFolderList) || !OpenSelectedFolder(dlg, *state))
          Accept(dlg, *state);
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

// The template's dialog units give the dialog its size and place at 96 DPI, which the pixel
// layout above keeps; WM_INITDIALOG then puts every child where kChildRects says at the DPI.
DialogTemplate ChooserTemplate() {
  using namespace win32;  // the control class atoms
  const DWORD style = DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU;
  DialogTemplate t(L"ディレクトリの選択", style, 262, 170, 9, L"ＭＳ Ｐゴシック");
  t.Add(kNoId, kStaticAtom, L"ディレクトリ名(&N):", SS_LEFT, 6, 6, 160, 9);
  t.Add(kPathEdit, kEditAtom, L"", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 6, 16, 250, 12);
  t.Add(kNoId, kStaticAtom, L"ディレクトリ(&D):", SS_LEFT, 6, 34, 120, 9);
  t.Add(kFolderList, kListAtom, L"",
        WS_BORDER | WS_TABSTOP | WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT |
            LBS_OWNERDRAWFIXED | LBS_HASSTRINGS,
        6, 44, 122, 90);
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
  const DialogTemplate t = ChooserTemplate();
  INT_PTR r = DialogBoxIndirectParamW(GetModuleHandleW(nullptr), t.Get(), GetActiveWindow(),
                                      ChooserProc, reinterpret_cast<LPARAM>(&state));
  if (state.font) DeleteObject(state.font);
  if (r != IDOK) return false;
  directory = Utf16ToUtf8(state.result);
  if ((options & sdPerformCreate) && !IsFolder(state.result)) ForceDirectories(state.result);
  return true;
}

}  // namespace plat
