#pragma once
// The Qt backend's private state behind the platform seam's opaque Impl types. Only the files of
// platform/qt and their tests include this header.

#include <QColor>
#include <QEventLoop>
#include <QFont>
#include <QImage>
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/application.h"
#include "platform/forms.h"
#include "platform/graphics.h"
#include "platform/layout.h"

class QApplication;

namespace plat::qt {

// Keeps the program's name, argv[0], for Application::Initialize (QApplication wants an argv).
// The rest of the command line is ignored. argv[0] must stay valid for the life of the process;
// main() passes its own.
void SetArguments(int argc, char** argv);

// The Japanese UI face that stands in for the layouts' face ("ＭＳ Ｐゴシック") and for the
// drawing surface's default face.
QFont JapaneseFont();

// A font of the Japanese face for a layout height: < 0 gives characters of -height pixels
// (pixel size -height); > 0 gives a character cell (ascent + descent) of `height` pixels: the
// largest pixel size whose QFontMetrics::height() does not exceed it.
QFont JapaneseFontForHeight(int height);

// Frame margins (left, top, right, bottom) assumed for a border style while the platform has
// not reported the real frame: before the window is shown, and on platforms without window
// decorations (X without a window manager). Close to the classic Windows frames the
// layouts were designed with: 4-pixel sizeable border, 3-pixel dialog border, 19-pixel caption.
QMargins EstimatedFrameMargins(BorderStyle border);

class FormWindow;

}  // namespace plat::qt

namespace plat {

struct Application::Impl {
  std::unique_ptr<QApplication> app;
  QEventLoop* main_loop = nullptr;  // set while Run() runs its loop
  bool main_closed = false;         // Close() was called on the main form
  std::string title;
};

struct Form::Impl {
  Form& self;
  const FormLayout& layout;  // the form's own
  std::unique_ptr<qt::FormWindow> window;
  // The outer position asked for through SetLeft/SetTop while the frame was not yet known.
  QPoint wanted_outer;
  // The frame the platform reported once the window was shown; nullopt until then, and on
  // platforms without decorations.
  std::optional<QMargins> platform_frame;
  QEventLoop* modal_loop = nullptr;  // set while ShowModal() runs its loop
  bool in_show_modal = false;        // between the start of ShowModal and its loop
  bool close_requested = false;      // Close() during ShowModal's OnShow

  explicit Impl(Form& form);
  ~Impl();
  // The frame used for outer geometry: the reported one, else the estimate.
  QMargins Frame() const;
  // Called whenever the window may have learned its frame (show, move, resize by the window
  // manager): takes the frame over and, for an outer-size layout, keeps the outer size and
  // position the program asked for.
  void UpdateFrame();
  // Places the window so that its outer corner is at wanted_outer.
  void Place();
  // Client size for the layout's size under the current frame.
  QSize ClientSize() const;
};

struct Control::Impl {
  QWidget* widget = nullptr;  // child of the form's window, which deletes it
};

// The bitmap of a Canvas is held at the resolution of the image widget's screen: its logical
// size (the image's, in the program's pixels) times the device pixel ratio, with that ratio set
// on the QImage. Drawing calls take logical coordinates; fills cover whole device pixels (the
// device pixels of the logical ones asked for, so adjacent fills tile without gaps or overlaps)
// and text is rasterised at the device's resolution. At ratio 1 the bitmap is exactly the
// logical one.
//
// The drawing calls are kept (with the state they were made in), so that the bitmap can be made
// again at another ratio when the window moves to a screen of another ratio: a call that a later
// opaque fill covers entirely is dropped, which keeps the list short for a picture that is
// redrawn over and over (a progress bar). Should it grow long all the same, it is given up and a
// change of ratio scales the bitmap instead.
struct Canvas::Impl {
  struct Call {
    enum class Kind { Fill, Text } kind;
    QRect rect;    // Fill: the rectangle; Text: the cell's top-left corner and its (solid) box
    QRect covers;  // the logical pixels that the call may change
    QString text;
    QColor brush;
    BrushStyle brush_style;
    int font_height;
    QColor font_color;
  };
  static constexpr std::size_t kMaxCalls = 4096;

  QSize size;               // logical, the image control's size
  qreal ratio = 1;          // device pixels per logical pixel
  QImage image;             // RGB32, size * ratio device pixels; kept for repaints
  QWidget* view = nullptr;  // repainted after every drawing call
  QColor brush = Qt::white;
  BrushStyle brush_style = BrushStyle::Solid;
  int font_height = -12;
  QColor font_color = Qt::black;
  std::vector<Call> calls;  // since the bitmap was made, in order
  bool calls_kept = true;   // false once the list was given up

  // A white bitmap of the given logical size at the view's device pixel ratio (1 without a view).
  Impl(int width, int height, QWidget* view_widget);
  // The font TextOut draws with.
  QFont Font() const;
  // The device coordinate of a logical one.
  int Device(int logical) const;
  // Draws a call into the bitmap and keeps it.
  void Record(Call call);
  // Makes the bitmap again at `new_ratio` (nothing when it is the current one).
  void SetRatio(qreal new_ratio);

 private:
  void Draw(const Call& call);
  void FillDevice(const QRect& logical, const QColor& color);
};

}  // namespace plat
