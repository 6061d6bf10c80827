#pragma once
// The description of a window as the form designer would store it: one definition per window
// (resources/window_layouts.cpp) that every backend builds its real window from.

#include <string>
#include <vector>

namespace plat {

enum class ControlKind { Button, Label, Image };

// Sizeable: the default frame with system menu, minimise and maximise boxes.
// Dialog: a fixed dialog frame, not resizable, no minimise or maximise box.
enum class BorderStyle { Sizeable, Dialog };

// Whether FormLayout::width/height give the outer size (frame included) or the client area.
enum class SizeKind { Outer, Client };

struct FontSpec {
  std::string face;       // UTF-8 face name; a backend substitutes a Japanese face it has
  int height = -12;       // < 0: character height in pixels; > 0: cell height (leading included)
  bool shift_jis = true;  // the Japanese character set
};

struct ControlLayout {
  ControlKind kind;
  std::string name;  // "Button1", "Label2", ...
  int left, top;     // client coordinates of the owning form
  int width, height;
  std::string caption;  // UTF-8; empty for an image
};

struct FormLayout {
  std::string name;     // "Form1"
  std::string caption;  // UTF-8 window title
  BorderStyle border;
  SizeKind size_kind;
  int width, height;
  FontSpec font;
  std::vector<ControlLayout> controls;  // in tab order
};

}  // namespace plat
