#pragma once
// Dialog templates built in memory, so the backend's dialogs need no resource script.

#include <string>
#include <vector>

#include "platform/win32/win32_api.h"

namespace plat::win32 {

// The predefined control classes, as a template names them.
enum : WORD {
  kButtonAtom = 0x80,
  kEditAtom = 0x81,
  kStaticAtom = 0x82,
  kListAtom = 0x83,
  kComboAtom = 0x85,
};

// A DLGTEMPLATE with its items, laid out in memory as DialogBoxIndirectParamW wants it.
// Positions and sizes are in dialog units of the template's font.
class DialogTemplate {
 public:
  DialogTemplate(const std::wstring& title, DWORD style, short cx, short cy, WORD point_size,
                 const std::wstring& face) {
    Dword(style | DS_SETFONT);
    Dword(0);             // extended style
    words_.push_back(0);  // item count, patched by Add
    words_.insert(words_.end(), {0, 0, static_cast<WORD>(cx), static_cast<WORD>(cy)});
    words_.push_back(0);  // no menu
    words_.push_back(0);  // the predefined dialog class
    String(title);
    words_.push_back(point_size);
    String(face);
  }

  void Add(WORD id, WORD class_atom, const std::wstring& text, DWORD style, short x, short y,
           short cx, short cy) {
    if (words_.size() % 2) words_.push_back(0);  // items start on a DWORD boundary
    Dword(style | WS_CHILD | WS_VISIBLE);
    Dword(0);
    words_.insert(words_.end(), {static_cast<WORD>(x), static_cast<WORD>(y), static_cast<WORD>(cx),
                                 static_cast<WORD>(cy), id, 0xFFFF, class_atom});
    String(text);
    words_.push_back(0);  // no creation data
    ++words_[4];
  }

  const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }

 private:
  void Dword(DWORD v) {
    words_.push_back(LOWORD(v));
    words_.push_back(HIWORD(v));
  }
  void String(const std::wstring& s) {
    words_.insert(words_.end(), s.begin(), s.end());
    words_.push_back(0);
  }
  std::vector<WORD> words_;
};

}  // namespace plat::win32
