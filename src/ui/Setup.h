#pragma once
// TSetup: the "Logo Setup" editor of one logo button. A modal window over
// a live preview of the logo's output layer (the view Logo): the logo's
// picture at its place with a frame that moves it, and its clock with a
// frame that moves and sizes it. It works on the live TLogoFrame: every
// change applies to the logo, and to its button, at once; closing undoes
// nothing. The opener (TLogoForm::EditFrame) saves the logo when the window
// has closed, however it closed.
//
//   TSetup setup(frame);        // the window for the logo (Setup.cpp)
//   setup.OnGPIClick = ...;     // the main window's GPI dialog
//   setup.exec();
//
// Parts: Setup.cpp builds the window and its view and closes it;
// SetupEditing.cpp has the handlers that change the logo; SetupPlay.cpp
// "Show" (the preview in the view, at 40 ms a frame), "On Air" (the logo's
// own Play) and "Stop".
//
// Decodes. A decode runs on the decode worker; the editor asks for one at
// opening when the logo is not kept in memory (or waits for one that runs)
// and when Edit1 names a new file, and goes on when its end is posted. From
// the ask to that end the window is busy: the editing and play controls and
// the view take no input, and it cannot be closed.
//
// Plays. While "Show" or "On Air" runs, only Stop, the view and (during
// "Show") cbLayer take input; the rubber bands are hidden. "Show" is a
// sequence of timer steps on this thread, no nested event loop: each frame
// stays until Tick() is 40 ms past the end of the previous frame's wait.
//
// Threads: user-interface thread only. An on-air play's thread reaches the
// editor only through the invoker (its OnDone, PlayFinished), which
// StopClick serves while it waits for the thread.

#include "clock/TimeLayer.h"
#include "ui/LayerView.h"
#include "ui/ModalForm.h"
#include "ui/RubberbandLayer.h"
#include "ui/ViewLayers.h"

#include <cstdint>
#include <functional>
#include <memory>

#include <QPointer>
#include <QTimer>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFileDialog;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QToolButton;
class QWidget;
class TAudioGraph;
class TBitmapView;
class TColor32;
class TColorImage;
class TLogoFrame;

inline constexpr int kSetupDesignWidth = 732, kSetupDesignHeight = 772;
inline constexpr int kSetupMinWidth = 650;
inline constexpr int kPageControlHeight = 180;
inline constexpr int kPreviewStepMs = 40;
// The sound device of the editor's preview: the computer's own output.
inline constexpr const char kPreviewSoundDevice[] = "Default DirectSound Device";

class TSetup : public TModalForm {
public:
    // Builds the window for frame (not owned; it outlives the window).
    explicit TSetup(TLogoFrame* frame);
    ~TSetup() override;
    TSetup(const TSetup&) = delete;
    TSetup& operator=(const TSetup&) = delete;

    // --- fields ---
    std::function<void(TLogoFrame*)> OnGPIClick;
    TBitmapLayer LogoLayer;
    std::unique_ptr<TTimeLayer> TimeLayer;
    TRubberbandLayer LogoRubberBand;
    // The clock's frame, the editor's own.
    TRubberbandLayer TimeRubberBand;
    TLogoFrame* Frame = nullptr;
    // The millisecond tick of "Show" (tests give their own).
    std::function<std::uint32_t()> Tick;
    // Called with the index of each frame "Show" puts into the view (tests
    // and benchmarks watch the preview with it).
    std::function<void(int index)> OnPreviewFrame;

    // --- the form's controls ---
    QTabWidget* PageControl = nullptr;
    QWidget* LogoSheet = nullptr;   // Panel1 fills it
    QWidget* TimeSheet = nullptr;   // Panel2 fills it
    QWidget* Panel1 = nullptr;
    QWidget* Panel2 = nullptr;
    QWidget* TimePanel = nullptr;
    QCheckBox* cbTime = nullptr;
    QPushButton* btShow = nullptr;
    QPushButton* btOnAir = nullptr;
    QPushButton* Stop = nullptr;
    QPushButton* btClose = nullptr;
    QComboBox* cbLayer = nullptr;
    QFrame* LogoPanel = nullptr;
    TLayerView* Logo = nullptr;
    TBitmapView* Fonas = nullptr;

    // The page "Logo".
    QLabel* Label4 = nullptr;
    QLineEdit* Edit2 = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QPushButton* BitBtn4 = nullptr;
    QProgressBar* Bar = nullptr;
    QLabel* Label5 = nullptr;
    QLineEdit* Edit3 = nullptr;
    QPushButton* BitBtn2 = nullptr;
    QCheckBox* cbLoadToMemory = nullptr;
    QSpinBox* X = nullptr;   // XEdit with its up-down
    QSpinBox* Y = nullptr;   // YEdit with its up-down
    QPushButton* btSetGPI = nullptr;
    QCheckBox* Loop1 = nullptr;
    QCheckBox* LoopToEnd1 = nullptr;
    QCheckBox* Audio1 = nullptr;
    QCheckBox* cbAppend = nullptr;
    QGroupBox* PreviewFrame = nullptr;
    QSpinBox* udShowFrame = nullptr;   // edShowFrame with its up-down

    // The page "Time".
    QSpinBox* TimeLeft = nullptr;
    QSpinBox* TimeRight = nullptr;
    QSpinBox* TimeTop = nullptr;
    QSpinBox* TimeBottom = nullptr;
    TColorImage* BackgroundColor = nullptr;
    TColorImage* ForegroundColor = nullptr;
    TColorImage* BorderColor = nullptr;
    TColorImage* ShadowColor = nullptr;
    QSpinBox* BorderSize = nullptr;   // BSize with its up-down
    QSpinBox* ShadowSize = nullptr;   // SSize with its up-down
    QToolButton* ShadowOffset = nullptr;
    QToolButton* ShadowDrop = nullptr;
    QPushButton* btFont = nullptr;
    QLabel* FontLabel = nullptr;
    QPushButton* btFormat = nullptr;
    QLabel* FormatLabel = nullptr;
    // The sound and picture pickers.
    QFileDialog* OpenDialog = nullptr;
    QFileDialog* OpenTGA = nullptr;

    // --- opening, the view, closing (Setup.cpp) ---
    void LogoPaintStage(TBitmap32& buffer);
    void LogoResize();
    void FormResize();
    void FormActivate();
    // Whether the window may close now; when it may and the logo is not
    // kept in memory, the logo drops the frames it does not keep.
    bool FormCloseQuery();
    // A stop signal: a play stops, and the window closes whatever runs.
    void EndBySignal();
    // A decode asked by the editor runs (or one it waits for).
    bool Busy() const { return busy_; }

    // --- editing (SetupEditing.cpp) ---
    void Edit2Change();
    void Edit1Change();
    void BitBtn4Click();
    void BitBtn2Click();
    void Audio1Click();
    void XEditChange();
    void YEditChange();
    void edShowFrameChange();
    void Loop1Click();
    void LoopToEnd1Click();
    void cbAppendClick();
    void cbLoadToMemoryClick();
    void cbLayerChange(int index);
    void btSetGPIClick();
    void cbTimeClick();
    void TimeEditLeftChange();
    void TimeEditRightChange();
    void TimeEditTopChange();
    void TimeEditBottomChange();
    void btFontClick();
    void btFormatClick();
    void ColorClick(int tag);
    void BSizeChange();
    void SSizeChange();
    void ShadowOffsetClick();
    void ShadowDropClick();
    void LogoRubberBandChanged();
    void TimeRubberBandChanged();
    void FontDialogApply();

    // --- playing (SetupPlay.cpp) ---
    void btShowClick();
    void btOnAirClick();
    void PlayFinished();
    void StopClick();
    bool Previewing() const { return previewing_; }
    bool OnAirPlaying() const { return onAir_; }
    // The sound of the preview while it plays, else null.
    const TAudioGraph* PreviewSound() const { return previewSound_.get(); }

    // Closing goes through FormCloseQuery, whatever asks for it.
    void done(int result) override;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void MakeForm();
    void MakeLogoPage();
    void MakeTimePage();
    void MakeFileDialogs();
    QFileDialog* MakeFileDialog(const QString& title, const QString& filter, const QString& suffix);
    // The operator's choice in dialog, opened on current (its folder, and
    // its name or its full path); empty when cancelled.
    QString ChooseFile(QFileDialog* dialog, const QString& current, bool fullPath);
    void Create();
    // The logo's frames into the window: the logo layer and its frame, the
    // play and loop enables, the group PreviewFrame and its range, set both
    // ways from FrameCount (steps 12, 15 and 19 of the opening).
    void ShowFrames();
    // Frame index of the logo into LogoLayer, when it has pixels.
    void ShowLogoFrame(int index);
    // From a decode's ask to its end: the controls and the view take no
    // input, and the window cannot close.
    void SetBusy(bool busy);
    // The edges of the clock layer into the rectangle edits but typing, the
    // one being changed (their handlers muted), and the clock's frame onto
    // the layer.
    void ShowTimeRect(const QSpinBox* typing = nullptr);
    void SetTimeBounds(const Rect32& rect, const QSpinBox* typing = nullptr);
    // The clock's rectangle with one edge taken from its edit.
    void ReplaceTimeEdge(int Rect32::*edge, const QSpinBox* edit);
    // The border-and-shadow rule, with the shadow kind given.
    void ApplyAttributes(bool block);
    void SaveTimeStream();
    void FillSwatch(TColorImage* swatch, const TColor32& top, const TColor32& bottom);
    QString GPICaption() const;
    std::uint16_t ClockCodePage() const;
    // The preview's steps (SetupPlay.cpp).
    void PlayPreview();
    void PreviewStep();
    void EndPreview();
    void StartPreviewSound();
    void SetPlayControls(bool playing, QPushButton* starter, bool onAir);
    void ShowBands(bool shown);

    std::unique_ptr<TClockLayer> clockLayer_;
    bool viewWide_ = false;   // the view shows an SD 16:9 layer, unsqueezed
    bool busy_ = false;
    QPointer<QWidget> focusBeforeBusy_;
    bool activated_ = false;
    bool ending_ = false;   // EndBySignal: the close is let through

    // "Show": the frame shown, the tick its wait counts from.
    bool previewing_ = false;
    int previewIndex_ = 0;
    std::uint32_t previewSince_ = 0;
    QTimer previewTimer_;
    std::unique_ptr<TAudioGraph> previewSound_;
    bool onAir_ = false;
};
