#pragma once
// TLogoForm: the program's one main window. It owns the logo buttons in grid
// order and lays them out in rows, makes and frees the four working pictures
// (OutputBitmaps.h), keeps its bounds and the number of logos under the
// program settings key, adds and deletes buttons, and takes logos on and off
// air: a click, Alt+A / "On Air", Esc, "Logo Off" and the GPI commands that
// arrive as the broadcast message "GPIMessage".
//
// Files: LogoForm.cpp the window, its grid and its settings, its boxes, the
// editor and GPI dialogs, the close; LogoFormOnAir.cpp taking logos on and
// off air (the commands, the message filter, the end of a play).
//
// Commands. Everything the operator or a GPI source asks of the window (a
// take, a stop, "Logo Off", what an answer to Add or Delete asks for, a
// close) is one command of the window's CommandQueue (CommandQueue.h: what
// runs at once, what waits and for how long, and what "Logo Off" drops).
// Every on-air command logs one line when it has run, whatever it came
// from: <origin> carried out: <what it did>, <origin> dropped: <why>, or
// <origin> not carried out: <why>; the origin is one of: click on logo N
// (...); "On Air" on logo N (...) (Alt+A and the menu item); Esc; the "Logo
// Off" button; GPI command C input I. A take says "taking" only once its
// Play has started; a logo kept in memory whose frames did not all fit is
// refused, with the reason (nothing of it goes on air). A
// take whose logo must first be decoded (not kept in memory) runs on when
// that decode's end arrives, and one whose frames are still being decoded
// (as at start-up) when that decode has ended, which goes to the front of
// the worker's queue; the event loop runs meanwhile, so commands keep
// coming and queue up. The end of a play (LogoFinished) is no command: it
// runs when it comes.
//
// Boxes. No command waits for a person. The window's own boxes (the Add
// and Delete questions, the warnings, About) are no commands: they open
// between commands, from a queue of their own (BoxQueue.h), and
// commands run while one is open, from its modal loop; so do they while
// the GPI dialog or the editor is open. A Yes is queued as a command
// when it comes. Clicks and keys stay behind every modal window.
//
// The duplicate rule: a GPI message with the same time, wParam and sender as
// the last one taken is dropped (one posting seen twice); any other message
// is carried out, also a first one at time 0.
//
// Per-logo guard, on top of the button's own state (Idle, Decoding,
// Playing): "taking" while a command takes it, "edited" while the editor
// has it open. A take of an edited logo is ignored, with a log line.
//
// The end: FormCloseQuery stops the running logo and waits 400 ms; a close
// asked during a command waits for it. The destructor stops every layer's
// sounds first, then frees the buttons (each joins its play), then the
// working pictures.
//
// The module's registered message numbers: InstanceMessage ("PavrinLogo")
// is set by the program body before the window is made; GPIMessageNumber
// ("GPIMessage") by RegisterGPIMessage, one of the module start-ups. Both
// are written once on the main thread before the window exists and only
// read afterwards, there.
//
// Threads: the user-interface thread only. Playout threads reach the window
// only through the invoker (UiInvoker.h), which every wait of a play serves;
// the caption timer runs on this thread. The command queue has no lock.

#include "platform/WindowMessages.h"
#include "ui/BoxQueue.h"
#include "ui/CommandQueue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QTimer>

extern unsigned InstanceMessage;
extern unsigned GPIMessageNumber;

// Registers "GPIMessage" and keeps its number in GPIMessageNumber.
void RegisterGPIMessage();

class QAction;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QStatusBar;
class TBitmapView;
class TLogoFrame;
class TPanel;

inline constexpr int kLogoFormClientWidth = 687, kLogoFormClientHeight = 604;
inline constexpr int kLogoGridStepX = 128, kLogoGridStepY = 96, kLogoGridMargin = 8;
// A damaged "LogoCount" larger than this loads this many buttons, with a warning.
inline constexpr int kMaxLogoCount = 4096;

class TLogoForm : public QMainWindow {
public:
    // The window's creation: the status panel, the working pictures, the
    // saved buttons (LoadSettings), the message filter, the caption timer.
    TLogoForm();
    ~TLogoForm() override;
    TLogoForm(const TLogoForm&) = delete;
    TLogoForm& operator=(const TLogoForm&) = delete;

    // --- the form's components ---
    QMenu* LogoMenu = nullptr;
    QAction* Add2 = nullptr;
    QAction* Delete1 = nullptr;
    QAction* Set1 = nullptr;
    QAction* OnAir1 = nullptr;   // the action ActionAltA itself
    QAction* Exit2 = nullptr;
    QMenu* HelpMenu = nullptr;
    QAction* About2 = nullptr;
    QMenu* ButtonMenu = nullptr;
    QAction* Add3 = nullptr;
    QAction* Delete2 = nullptr;
    QAction* Set2 = nullptr;
    QAction* BreakLogo = nullptr;
    QAction* ActionAltA = nullptr;
    QWidget* ActionPanel = nullptr;
    QPushButton* LogoOff = nullptr;
    QProgressBar* LoadBar = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    QLabel* StatusPanel0 = nullptr;
    QLabel* StatusPanel1 = nullptr;

    // --- fields ---
    TLogoFrame* SelectedFrame() const { return selected_; }
    const std::vector<std::unique_ptr<TLogoFrame>>& LogoFrames() const { return frames_; }
    // The 400 ms pauses; tests give a shorter one. Blocks the thread.
    std::function<void(int ms)> Delay;

    // --- the grid and its settings ---
    void LoadSettings();
    // One integer under the program settings key; a failure is logged, not shown.
    void WriteSetting(const QString& name, std::int32_t value);
    // Writes the four bounds and lays the buttons out.
    void FormResize();
    // fromMenu: the menu's Add, after its question: saved; else (loading) not.
    void AddLogo(bool fromMenu);
    // Asks "Delete Logo Button : " for the selected logo; Yes deletes it
    // (DeleteFrame), as a command.
    void DeleteLogo();
    // Deletes frame without asking; one that plays is stopped first.
    void DeleteFrame(TLogoFrame* frame);
    void SelectFrame(TLogoFrame* frame);
    void LogoMenuClick();
    // Enables the pop-up's items for a pop-up over frame (null: the background).
    void ButtonMenuPopup(TLogoFrame* frame);
    // Whether a pop-up may open now: never while a logo is taken or runs.
    bool PopupAllowed() const;
    // F9 and both "Edit..." items: the editor for the selected logo.
    void SetupLogo();
    // The editor for frame, modal; when it has closed, however it closed,
    // the logo is saved. No command: GPI commands run while it is open (a
    // take of the edited logo is ignored).
    void EditFrame(TLogoFrame* frame);
    // The GPI dialog for frame, and its result applied when it returns;
    // nothing for what is not a logo button of this window. No command: it
    // changes only GPI numbers, and the commands that run while it is open
    // (GPI takes and stops) change none; the editor calls it from its own
    // dialog.
    void GPIClick(QObject* frame);
    // The dialog's OnClear: every logo with the panel's input loses it.
    void RemoveGPI(TPanel* panel);
    void About2Click();
    void Exit2Click();

    // --- on and off air ---
    // Commands carried out at once, or queued behind the running one.
    void LogoBtnClick(TBitmapView* sender);
    void ActionAltAExecute();
    void BreakLogoExecute();
    void LogoOffClick();
    void WMGPICommand(std::uint32_t wParam, std::uint32_t lParam);
    void WMGraphNotify();
    TLogoFrame* FindRunningFrame() const;
    // The end of every play started here; runs when it comes.
    void LogoFinished(TLogoFrame* frame);

    // The editor's mark: a take of an edited logo is ignored.
    void SetEdited(TLogoFrame* frame, bool edited);
    bool Edited(const TLogoFrame* frame) const;
    bool Taking(const TLogoFrame* frame) const;

    // True from a command's start until it has ended; the commands waiting.
    bool CommandRunning() const { return commands_.Running(); }
    int QueuedCommands() const { return commands_.Waiting(); }

    // Out of the minimised state when it is in it, then to the front.
    void RestoreAndRaise();
    // A stop signal: an open warning box ends as at the session's end, then
    // the window closes as Exit does.
    void EndBySignal();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using Kind = CommandQueue::Kind;
    using Origin = CommandQueue::Origin;
    static constexpr int kStopPauseMs = 400;

    // "logo 3 ("Caption")": how log lines name a logo.
    static QString Describe(const TLogoFrame* logo);

    void MakeForm();
    void MakeMenus();
    void SetStatusPanel();
    // Places the window so that its outer frame has these bounds.
    void SetBounds(const QRect& frame);
    // The application's message filter (installed at the end of creation,
    // so a message that comes while the window is made is not acted upon).
    void AppMessage(const WindowMessage& message);

    // True, with a log line, once the window closes: nothing more is queued.
    bool RefusedAsClosing(const QString& what) const;
    // Into the command queue, unless the window closes.
    void Submit(QString what, Kind kind, Origin origin, CommandQueue::Run run);
    // A command without waits of its own: ends when body returns.
    void SubmitNow(QString what, std::function<void()> body, Kind kind = Kind::Other,
                   Origin origin = Origin::Operator);

    // The stop of the running logo: its end, LogoFinished included, has run
    // when this returns. Whether a logo ran.
    bool StopRunningLogo();
    // "Logo Off": the stop, the pause, every active layer faded out, the
    // working pictures cleared, every on-air flag cleared. Sounds play on.
    void LogoOffSteps();
    // The stop and "Logo Off" as commands of origin head, with their line.
    void StopCommand(const QString& head);
    void LogoOffCommand(const QString& head);
    void GpiCommand(std::uint8_t command, std::uint8_t input, const std::function<void()>& finished);
    // A take of frame as a command of origin head (a click, "On Air").
    void SubmitTake(TLogoFrame* frame, const QString& head);
    // The take's steps, inside a command; head names its origin in its line.
    void TakeLogo(TLogoFrame* logo, const QString& head, std::function<void()> finished);
    void TakeDecoded(TLogoFrame* logo, const QString& head, std::function<void()> finished);
    // A take's next step after its decode: not run when the window or the
    // logo went meanwhile; one that throws fails the take. Ends the command.
    void GoOnTaking(const QPointer<TLogoFrame>& logo, const QString& head, const std::function<void()>& finished,
                    const std::function<void()>& step);
    // True, with a log line naming what is dropped, when logo is open in the editor.
    bool RefusedAsEdited(const TLogoFrame* logo, const QString& what) const;
    // True, with the take's line and its warning, when logo is kept in
    // memory but its frames did not all fit: nothing is taken away, a logo
    // that runs plays on.
    bool RefusedAsIncomplete(TLogoFrame* logo, const QString& head);
    // The take's line ("<head> not carried out: ..."; none for an empty head:
    // the queue has logged the failure), what the take took away given back
    // (menus, stop and on-air pictures) when tookAway, and the warning box.
    void TakeFailed(TLogoFrame* logo, const QString& head, const QString& why, bool tookAway = true);
    void SetMenusEnabled(bool enabled);
    // GPIClick's dialog and its result.
    void AssignGPI(TLogoFrame* frame);
    void Wire(TLogoFrame* frame);
    TLogoFrame* FrameOf(const QObject* child) const;
    // The first logo in grid order whose GPI is input + 1.
    TLogoFrame* GpiLogo(std::uint8_t input) const;
    // A box of the window (a question, a warning, About) in the box queue:
    // one at a time, and never inside a command.
    void OpenBox(QString what, std::function<void()> show);
    // The warning box with text, opened from the event loop.
    void PostNotice(const QString& text);
    // The warning box, set 0 / set 1; neither opens once a stop has come.
    void ShowNotice(const QString& text);
    bool AskYes(const QString& text);
    int IndexOf(const TLogoFrame* frame) const;
    void ShowStoreWarning();
    void UpdateCaption();
    void StartUpDecodeEnded();

    std::vector<std::unique_ptr<TLogoFrame>> frames_;
    TLogoFrame* selected_ = nullptr;
    QPointer<TLogoFrame> taking_;   // the logo a take command takes, until the command ends
    std::vector<const TLogoFrame*> edited_;
    QWidget* client_ = nullptr;

    struct TakenMessage {
        std::uint32_t time = 0, wParam = 0, sender = 0;
        bool operator==(const TakenMessage&) const = default;
    };
    std::optional<TakenMessage> lastGpi_;

    CommandQueue commands_;
    BoxQueue boxes_;            // the window's boxes: each waits for the one open
    bool closing_ = false;      // the close command has run: the close is let through, nothing more runs
    bool ending_ = false;       // a stop signal came: no box waits for an operator
    bool destroying_ = false;
    int startUpDecodes_ = 0;    // start-up decodes still to end
    bool loadingSettings_ = false;

    std::unique_ptr<WindowMessageFilter> filter_;
    QTimer refreshTimer_;       // the caption, once a second
};

// The main window when it exists, else null.
TLogoForm* ExistingLogoForm();
