// The window layouts. Captions and geometry are the program's own and must stay byte for byte.

#include "resources/window_layouts.h"

namespace {

using plat::ControlKind;

// The form font of both windows; the face is the Japanese UI face of the target systems, which a
// backend replaces by a Japanese face it has.
plat::FontSpec FormFont() { return plat::FontSpec{"ＭＳ Ｐゴシック", -12, true}; }

}  // namespace

const plat::FormLayout& Form1Layout() {
  static const plat::FormLayout layout{
      "Form1",
      "アップデーター",
      plat::BorderStyle::Sizeable,
      plat::SizeKind::Outer,
      538,
      291,
      FormFont(),
      {
          {ControlKind::Image, "Image1", 8, 8, 512, 193, ""},
          {ControlKind::Button, "Button1", 8, 216, 113, 33, "アップデート開始"},
          {ControlKind::Button, "Button3", 432, 216, 83, 33, "終了"},
      },
  };
  return layout;
}

const plat::FormLayout& Form3Layout() {
  static const plat::FormLayout layout{
      "Form3",
      "インストール先を指定してください",
      plat::BorderStyle::Dialog,
      plat::SizeKind::Client,
      418,
      122,
      FormFont(),
      {
          {ControlKind::Label, "Label1", 8, 16, 399, 12,
           "インストールが正常に行われていないか、ドライブ構成が変更されたなどの理由"},
          {ControlKind::Label, "Label2", 8, 32, 381, 12,
           "により、ここでインストール先フォルダを指定していただく必要がございます。"},
          {ControlKind::Button, "Button2", 16, 72, 169, 33, "インストール先の指定"},
          {ControlKind::Button, "Button3", 320, 72, 81, 33, "終了"},
      },
  };
  return layout;
}
