#pragma once
// The colour picker: the modal dialog that edits a pair of colours, the top
// and the bottom of a vertical gradient.
//
//   if (PickColor(top, bottom, false, QStringLiteral("Set Border Color"))) ...
//
// PickColor gives true when the operator closed the dialog with OK; then
// Top and Bottom hold the chosen colours (by Assign, so their OnChange runs
// only when a value changed). Cancel, Esc and the close box give false and
// leave both untouched. SolidOnly ticks "Solid" and hides it: one colour is
// edited and both receive it.
//
// TColorForm is the dialog, made anew for each call. The four spin boxes R,
// G, B, A (0 to 255; the edit and its up-down in one control) hold the live
// values of CurrentColor, the top or the bottom colour; CurrentColor itself
// changes only at a commit (btOkClick: OK, a click on the preview, ticking
// "Solid"), which also writes the swatches back into the custom colours
// (CustomColors.h). The pictures (palette, strip, preview, alpha view) are
// drawn by the dialog's preview thread (PreviewThread.h) into the images'
// bitmaps; the marker on the palette by the dialog itself.
//
// Threads: user-interface thread only. The preview thread reads the dialog
// only through TakeSnapshot and writes its pictures only in its synchronised
// steps, both run here by UiInvoker while the thread waits. The dialog owns
// the thread: FormDestroy (the destructor's first step, before any control
// goes) stops it, serving its calls until it has ended, and joins it.

#include "ui/CustomColors.h"
#include "ui/ModalForm.h"

#include <array>
#include <cstdint>
#include <memory>

#include <QString>

class Prev;
class QAction;
class QButtonGroup;
class QCheckBox;
class QFrame;
class QLabel;
class QMenu;
class QPushButton;
class QScrollBar;
class QSpinBox;
class QToolButton;
class TBitmap32;
class TColor32;
class TColorImage;
class TColorShape;

inline constexpr int kColorFormWidth = 460, kColorFormHeight = 276;
inline constexpr int kSwatchCount = kCustomColorCount;

// What the preview thread reads of the dialog in one call.
struct TPickerSnapshot {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;   // the live values
    int pressed = 0;                            // TColorComponent of the pressed speed button
    bool currentIsTop = true;
    std::uint32_t top = 0, bottom = 0;          // raw values of TopColor and BottomColor
    bool mono = false;
    bool force = false;                         // RedrawRequest, cleared by the same call
};

class TColorForm : public TModalForm {
public:
    TColorForm();             // FormCreate; the preview thread runs from here
    ~TColorForm() override;   // FormDestroy first

    void SetColor(const TColor32& color);
    // The pressed speed button's component (TColorComponent).
    int Pressed() const;
    // Takes the values the preview thread draws from, and RedrawRequest.
    TPickerSnapshot TakeSnapshot();

    // Handlers.
    void FormCreate();
    void FormActivate();
    void FormDestroy();
    void ButtonRGBAClick();
    void OneColorChange();
    void RGBChange();
    void PaleteMouseDown(Qt::MouseButton button, Qt::MouseButtons held, QPoint at);
    void PaleteMouseMove(Qt::MouseButtons held, QPoint at);
    void OneImageMouseDown(Qt::MouseButton button, Qt::MouseButtons held, QPoint at);
    void OneImageMouseMove(Qt::MouseButtons held, QPoint at);
    void ImagePreviewMouseDown(Qt::MouseButton button, QPoint at);
    void btOkClick();
    void Set1Click();
    void CCMouseDown(int n, Qt::MouseButton button);
    void MonoClick();

    // The marker on the palette: drawn at (x, y) by exclusive-or, which
    // (x, y) records; MarkerOnOff moves it to the point of the live values.
    void Marker(int x, int y);
    void MarkerOnOff();
    // The preview's label and where it stands.
    void SetLabel(const QString& text, int x, int y);
    // RedrawRequest := true.
    void RequestRedraw();
    // Tells the preview thread that something its snapshot reads changed.
    void Touch();

    // Controls, at their designed places.
    QFrame* Panel1 = nullptr;
    TColorImage* Palete = nullptr;
    TColorImage* OneImage = nullptr;
    QScrollBar* OneColor = nullptr;
    QButtonGroup* Buttons = nullptr;
    QToolButton* ButtonR = nullptr;
    QToolButton* ButtonG = nullptr;
    QToolButton* ButtonB = nullptr;
    QToolButton* ButtonA = nullptr;
    QSpinBox* R = nullptr;
    QSpinBox* G = nullptr;
    QSpinBox* B = nullptr;
    QSpinBox* A = nullptr;
    QFrame* Preview = nullptr;
    TColorImage* ImagePreview = nullptr;
    QCheckBox* Mono = nullptr;
    TColorImage* AlphaFill = nullptr;
    QLabel* Label1 = nullptr;
    std::array<QFrame*, kSwatchCount> PCC{};
    std::array<TColorShape*, kSwatchCount> CC{};
    QMenu* PopupMenu1 = nullptr;
    QAction* Set1 = nullptr;
    QPushButton* btOk = nullptr;
    QPushButton* btCancel = nullptr;

    // Fields.
    int MarkerX = 0, MarkerY = 0;
    TColor32* CurrentColor = nullptr;   // TopColor or BottomColor, not owned
    bool RedrawRequest = false;
    QString LabelText;
    int LabelX = 0, LabelY = 0;
    std::unique_ptr<Prev> PreviewThread;
    std::unique_ptr<TBitmap32> AlphaPattern;   // const once FormCreate has made it
    std::unique_ptr<TColor32> TopColor;
    std::unique_ptr<TColor32> BottomColor;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QSpinBox* PressedSpin() const;
    int popupSwatch_ = -1;   // the swatch whose panel opened PopupMenu1
    bool activated_ = false;
};

bool PickColor(TColor32& Top, TColor32& Bottom, bool SolidOnly, const QString& Caption);
