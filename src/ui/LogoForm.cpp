// The main window: its form, the grid of logo buttons and its settings, its
// boxes, the editor and GPI dialogs, and its close. Taking logos on and off
// air is LogoFormOnAir.cpp.

#include "ui/LogoForm.h"

#include "link/MemoryLayer.h"
#include "link/NtRegistry.h"
#include "link/OutputLink.h"
#include "logos/LogoFrame.h"
#include "logos/OutputBitmaps.h"
#include "platform/DesignFont.h"
#include "platform/FailureText.h"
#include "platform/Log.h"
#include "platform/RegistryStore.h"
#include "platform/ScopeExit.h"
#include "ui/AboutBox.h"
#include "ui/GPIForm.h"
#include "ui/Panel.h"
#include "ui/MessageForm.h"
#include "ui/ModalResults.h"
#include "ui/Setup.h"
#include "ui/VersionInfo.h"

#include <chrono>
#include <thread>

#include <QApplication>
#include <QCloseEvent>
#include <QFocusEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>

unsigned InstanceMessage = 0;
unsigned GPIMessageNumber = 0;

void RegisterGPIMessage()
{
    GPIMessageNumber = RegisterWindowMessage(QStringLiteral("GPIMessage"));
}

namespace {

const QColor kNavy(0, 0, 128);   // clNavy
constexpr int kActionPanelHeight = 38;
constexpr int kStatusBarHeight = 19;
constexpr int kLogoOffRightGap = kLogoFormClientWidth - 620;   // LogoOff is anchored to the right edge
const QString kWarningCaption = QStringLiteral("Warning");

void Paint(QWidget* widget, const QColor& colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

void SleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
}   // namespace

QString TLogoForm::Describe(const TLogoFrame* logo)
{
    return QStringLiteral("logo %1 (\"%2\")").arg(logo->Tag).arg(logo->Caption());
}

// --- creation and destruction -------------------------------------------

TLogoForm::TLogoForm() : Delay(SleepMs)
{
    // A take that throws gives back what it took away (menus, pictures);
    // the queue has logged its line.
    commands_.OnFailure = [this](const QString&, const QString& failure) {
        if (!taking_) return;
        if (FailureOf([&] { TakeFailed(taking_, {}, failure); })) SetMenusEnabled(true);
    };
    commands_.OnEnded = [this] {
        if (taking_) taking_->HoldLayer(false);
        taking_ = nullptr;
    };
    MakeForm();
    SetStatusPanel();
    // The working pictures exist before any button, so the first take finds
    // them; an active layer's picture takes over what the layer shows.
    CreateOutputBitmaps();
    LoadSettings();
    filter_ = std::make_unique<WindowMessageFilter>();
    filter_->OnMessage = [this](const WindowMessage& m) { AppMessage(m); };
    refreshTimer_.setInterval(1000);
    connect(&refreshTimer_, &QTimer::timeout, this, [this] { UpdateCaption(); });
    refreshTimer_.start();
    QTimer::singleShot(0, this, [this] { UpdateCaption(); });
    if (!RegistryStore::Shared().Writable()) QTimer::singleShot(0, this, [this] { ShowStoreWarning(); });
}

TLogoForm::~TLogoForm()
{
    destroying_ = true;
    refreshTimer_.stop();
    filter_.reset();
    commands_.Close();
    boxes_.Close();
    // Sounds first: none outlives the window that hears its graph.
    for (const auto& layer : MemoryLayers()) {
        if (!layer) continue;
        layer->StopAudio(1);
        layer->StopAudio(2);
    }
    SelectFrame(nullptr);
    taking_ = nullptr;
    edited_.clear();
    // Each button joins its play and its decode as it goes.
    while (!frames_.empty()) frames_.pop_back();
    FreeOutputBitmaps();
}

void TLogoForm::MakeForm()
{
    setWindowTitle(QStringLiteral("Pavrin Logo.  "));
    setFont(PixelFont(kDesignFace, 13));
    client_ = new QWidget(this);   // owned by the window, as is every control by its parent
    setCentralWidget(client_);
    Paint(client_, kNavy);

    ActionPanel = new QWidget(client_);
    ActionPanel->setGeometry(0, 0, kLogoFormClientWidth, kActionPanelHeight);
    Paint(ActionPanel, kSkyBlue);

    LogoOff = new QPushButton(QStringLiteral("Logo Off"), ActionPanel);
    LogoOff->setGeometry(620, 3, 63, 34);
    LogoOff->setFocusPolicy(Qt::NoFocus);
    connect(LogoOff, &QPushButton::clicked, this, [this] { LogoOffClick(); });

    LoadBar = new QProgressBar(ActionPanel);
    LoadBar->setGeometry(10, 8, 590, 21);
    LoadBar->setTextVisible(false);
    LoadBar->hide();

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setFixedHeight(kStatusBarHeight);
    StatusBar1->setSizeGripEnabled(false);
    Paint(StatusBar1, kSkyBlue);
    StatusPanel0 = new QLabel(StatusBar1);
    StatusPanel0->setFixedWidth(100);
    StatusPanel0->setAlignment(Qt::AlignCenter);
    StatusBar1->addWidget(StatusPanel0);
    StatusPanel1 = new QLabel(StatusBar1);
    StatusPanel1->setFixedWidth(50);
    StatusBar1->addWidget(StatusPanel1);
    setStatusBar(StatusBar1);

    MakeMenus();

    client_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(client_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (!PopupAllowed()) return;
        ButtonMenuPopup(nullptr);
        ButtonMenu->popup(client_->mapToGlobal(at));
    });

    move(370, 206);
    resize(kLogoFormClientWidth, menuBar()->sizeHint().height() + kLogoFormClientHeight);
}

void TLogoForm::MakeMenus()
{
    auto item = [this](QMenu* menu, const QString& text, const QKeySequence& key, const QString& hint,
                       std::function<void()> handler) {
        QAction* action = menu->addAction(text);
        if (!key.isEmpty()) action->setShortcut(key);
        if (!hint.isEmpty()) action->setToolTip(hint);
        connect(action, &QAction::triggered, this, [handler = std::move(handler)] { handler(); });
        return action;
    };
    auto addLogo = [this] {
        OpenBox(QStringLiteral("the add question"), [this] {
            if (AskYes(QStringLiteral("Add new Logo Button ? ")))
                SubmitNow(QStringLiteral("add a logo button"), [this] { AddLogo(true); });
        });
    };

    LogoMenu = menuBar()->addMenu(QStringLiteral("Logo"));
    connect(LogoMenu, &QMenu::aboutToShow, this, [this] { LogoMenuClick(); });
    Add2 = item(LogoMenu, QStringLiteral("Add"), Qt::Key_Insert, QStringLiteral("Add Logo Button"), addLogo);
    Delete1 = item(LogoMenu, QStringLiteral("Delete..."), Qt::Key_Delete, QStringLiteral("Delete Logo Button"),
                   [this] { DeleteLogo(); });
    Set1 = item(LogoMenu, QStringLiteral("Edit..."), Qt::Key_F9, QStringLiteral("Logo Edit"), [this] { SetupLogo(); });
    // "On Air" is the action itself: one action per shortcut.
    ActionAltA = new QAction(QStringLiteral("On Air"), this);
    ActionAltA->setShortcut(QKeySequence(Qt::ALT | Qt::Key_A));
    connect(ActionAltA, &QAction::triggered, this, [this] { ActionAltAExecute(); });
    addAction(ActionAltA);
    LogoMenu->addAction(ActionAltA);
    OnAir1 = ActionAltA;
    LogoMenu->addSeparator();
    Exit2 = item(LogoMenu, QStringLiteral("Exit"), QKeySequence(Qt::ALT | Qt::Key_X), {}, [this] { Exit2Click(); });

    HelpMenu = menuBar()->addMenu(QStringLiteral("Help"));
    About2 = item(HelpMenu, QStringLiteral("About"), Qt::Key_F1, {}, [this] { About2Click(); });
    for (QMenu* menu : {LogoMenu, HelpMenu})
        connect(menu, &QMenu::aboutToHide, this, [menu] {
            if (!menu->menuAction()->isEnabled()) menu->setEnabled(false);
        });

    // The pop-up shows the shortcuts in its captions and has none of its own.
    ButtonMenu = new QMenu(this);
    Add3 = item(ButtonMenu, QStringLiteral("Add            Ins"), {}, {}, addLogo);
    Delete2 = item(ButtonMenu, QStringLiteral("Delete...    Del"), {}, {}, [this] { DeleteLogo(); });
    ButtonMenu->addSeparator();
    Set2 = item(ButtonMenu, QStringLiteral("Edit...     F9"), {}, {}, [this] { SetupLogo(); });

    BreakLogo = new QAction(this);
    BreakLogo->setShortcut(Qt::Key_Escape);
    connect(BreakLogo, &QAction::triggered, this, [this] { BreakLogoExecute(); });
    addAction(BreakLogo);
}

void TLogoForm::SetStatusPanel()
{
    const TMemoryLayer* layer0 = MemoryLayers()[0].get();
    if (layer0 == nullptr) return;
    StatusPanel0->setText(layer0->GetWidth() != 720 ? QStringLiteral("HD")
                          : layer0->GetAspect() != 0 ? QStringLiteral("SD (16:9)")
                                                     : QStringLiteral("SD (4:3)"));
}

void TLogoForm::ShowStoreWarning()
{
    RegistryStore& store = RegistryStore::Shared();
    if (store.Writable()) return;
    const QString why = !store.Ok() ? store.Failure() : store.ReadOnlyCause();
    qCWarning(lcUi).noquote() << "the settings store" << store.Path() << "cannot be written (" << why
                              << "): nothing the operator changes will be saved";
    PostNotice(QStringLiteral("The settings file %1 cannot be written (%2).\rNothing you change will be saved.")
                   .arg(store.Path(), why));
}

void TLogoForm::OpenBox(QString what, std::function<void()> show)
{
    if (RefusedAsClosing(what)) return;
    boxes_.Open(std::move(what), [this, show = std::move(show)] {
        if (!destroying_ && !closing_) show();
    });
}

void TLogoForm::PostNotice(const QString& text)
{
    // From the event loop: never inside the command that has something to say.
    QTimer::singleShot(0, this, [this, text] { OpenBox(QStringLiteral("a warning"), [this, text] { ShowNotice(text); }); });
}

void TLogoForm::ShowNotice(const QString& text)
{
    // Once a stop has come, no box waits for an operator.
    if (ending_) {
        qCInfo(lcUi).noquote() << "not shown (the program ends):" << text;
        return;
    }
    ShowMessageBox(text, 0, kWarningCaption, taCenter, -1, -1);
}

bool TLogoForm::AskYes(const QString& text)
{
    if (ending_) return false;
    return ShowMessageBox(text, 1, kWarningCaption, taCenter, -1, -1) == mrYes;
}

void TLogoForm::UpdateCaption()
{
    setWindowTitle(QStringLiteral("Pavrin Logo. ") + GetVersionText());
}

// --- settings and the grid ------------------------------------------------

void TLogoForm::LoadSettings()
{
    loadingSettings_ = true;
    int count = 0;
    // Each of the four bounds as read; a missing one keeps the current value.
    std::optional<std::int32_t> top, left, height, width;
    const auto bounds = [&] {
        const QRect frame = frameGeometry();
        return QRect(left.value_or(frame.left()), top.value_or(frame.top()), width.value_or(frame.width()),
                     height.value_or(frame.height()));
    };
    {
        TNtRegistry reg;
        if (reg.OpenKeyReadOnly(kLogoSettingsKey)) {
            top = reg.ReadInteger(QStringLiteral("WindowTop"));
            left = reg.ReadInteger(QStringLiteral("WindowLeft"));
            height = reg.ReadInteger(QStringLiteral("WindowHeight"));
            width = reg.ReadInteger(QStringLiteral("WindowWidth"));
            SetBounds(bounds());
            const std::optional<std::int32_t> saved = reg.ReadInteger(QStringLiteral("LogoCount"));
            if (saved) {
                count = *saved;
            } else if (reg.ValueExists(QStringLiteral("LogoCount"))) {
                // Of another type: the buttons whose subkeys follow each other
                // from Logo0 are loaded, so the next Add overwrites none.
                while (count < kMaxLogoCount && reg.KeyExists(kLogoSettingsKey + QStringLiteral("\\Logo%1").arg(count)))
                    ++count;
                qCWarning(lcUi).noquote() << "\"LogoCount\" is not a number; loading the" << count
                                          << "logo buttons whose subkeys are there";
            }
            if (count > kMaxLogoCount) {
                qCWarning(lcUi).noquote() << "\"LogoCount\" is" << count << "; only the first" << kMaxLogoCount
                                          << "logo buttons are loaded";
                count = kMaxLogoCount;
            }
        }
    }
    show();
    // The frame's size is known once the window is shown.
    if (frameGeometry() != bounds()) SetBounds(bounds());
    qCInfo(lcUi) << "main window shown";
    bool noLayer = false;
    for (int i = 0; i < count && !noLayer; ++i) {
        const auto failure = FailureOf([&] {
            const std::size_t before = frames_.size();
            AddLogo(false);
            noLayer = frames_.size() == before;   // no layer to put a button on
            // A decode's end comes from the event loop, after this count.
            // No subkey: the button keeps its defaults and decodes nothing.
            if (!noLayer &&
                frames_.back()->LoadFromRegistry(kLogoSettingsKey, [this](const LoadResult&) { StartUpDecodeEnded(); }))
                ++startUpDecodes_;
        });
        if (failure) qCWarning(lcUi).noquote() << "logo button" << i << "could not be loaded:" << *failure;
    }
    loadingSettings_ = false;
    // One layout for all of them: nothing is painted before the loop runs.
    FormResize();
    SelectFrame(frames_.empty() ? nullptr : frames_.front().get());
    qCInfo(lcUi).noquote() << "main window made with" << frames_.size() << "logos";
    if (startUpDecodes_ == 0) qCInfo(lcUi) << "all logos decoded";
}

void TLogoForm::SetBounds(const QRect& frame)
{
    // The bounds are the outer frame's, used as read (also off the screen).
    const QSize margins = frameGeometry().size() - geometry().size();
    move(frame.topLeft());
    resize(frame.width() - margins.width(), frame.height() - margins.height());
}

void TLogoForm::StartUpDecodeEnded()
{
    if (destroying_ || startUpDecodes_ <= 0) return;
    if (--startUpDecodes_ == 0) qCInfo(lcUi) << "all logos decoded";
}

void TLogoForm::WriteSetting(const QString& name, std::int32_t value)
{
    TNtRegistry reg;
    if (reg.OpenKey(kLogoSettingsKey, true)) reg.WriteInteger(name, value);
}

void TLogoForm::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    FormResize();
}

void TLogoForm::FormResize()
{
    const QRect bounds = frameGeometry();
    WriteSetting(QStringLiteral("WindowTop"), bounds.top());
    WriteSetting(QStringLiteral("WindowLeft"), bounds.left());
    WriteSetting(QStringLiteral("WindowHeight"), bounds.height());
    WriteSetting(QStringLiteral("WindowWidth"), bounds.width());

    const int right = width();   // the client area spans the window's width
    ActionPanel->setGeometry(0, 0, right, kActionPanelHeight);
    LogoOff->move(right - kLogoOffRightGap, LogoOff->y());
    LoadBar->resize(std::max(0, LogoOff->x() - 30), LoadBar->height());

    // Fixed steps whatever the buttons' size. A client area narrower than one
    // button puts every button at the left on a row of its own.
    int x = kLogoGridMargin, y = kActionPanelHeight + kLogoGridMargin;
    for (const auto& frame : frames_) {
        if (x + frame->width() > right && x > kLogoGridMargin) {
            y += kLogoGridStepY;
            x = kLogoGridMargin;
        }
        frame->move(x, y);
        x += kLogoGridStepX;
    }
}

void TLogoForm::AddLogo(bool fromMenu)
{
    TMemoryLayer* layer0 = MemoryLayers()[0].get();
    if (layer0 == nullptr) {
        qCWarning(lcUi) << "no logo button added: layer 0 is not there";
        return;
    }
    const int n = int(frames_.size());
    auto owned = std::make_unique<TLogoFrame>(client_, layer0);
    TLogoFrame* frame = owned.get();
    frame->ProgressBar = LoadBar;
    frame->Tag = n;
    frame->setObjectName(QStringLiteral("LogoFrame%1").arg(n + 1));
    frame->SetCaption(QStringLiteral("Logo%1").arg(n + 1));
    Wire(frame);
    frame->move(1000, 1000);
    frames_.push_back(std::move(owned));
    if (fromMenu) {
        frame->SaveToRegistry();
        WriteSetting(QStringLiteral("LogoCount"), n + 1);
        qCInfo(lcUi).noquote() << "added" << Describe(frame);
    }
    if (!loadingSettings_) FormResize();   // the load lays out once, at its end
    frame->show();
}

void TLogoForm::Wire(TLogoFrame* frame)
{
    // The button owns the picture that calls back, so frame outlives the call.
    frame->Image32()->OnClick = [this, frame] { LogoBtnClick(frame->Image32()); };
    frame->OnWarning = [this](const QString& text) { PostNotice(text); };
    frame->OnGPIClick = [this](TLogoFrame* button) { GPIClick(button); };
    frame->GPIButton()->installEventFilter(this);
    frame->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(frame, &QWidget::customContextMenuRequested, this, [this, frame](const QPoint& at) {
        if (!PopupAllowed()) return;
        ButtonMenuPopup(frame);
        ButtonMenu->popup(frame->mapToGlobal(at));
    });
}

void TLogoForm::DeleteLogo()
{
    OpenBox(QStringLiteral("the delete question"), [this] {
        // The logo the question names, whatever is selected when the answer comes.
        const QPointer<TLogoFrame> frame(selected_);
        if (!frame || !AskYes(QStringLiteral("Delete Logo Button : ") + frame->Caption())) return;
        SubmitNow(QStringLiteral("delete a logo button"), [this, frame] {
            if (frame) DeleteFrame(frame);
        });
    });
}

void TLogoForm::DeleteFrame(TLogoFrame* frame)
{
    const int index = IndexOf(frame);
    if (index < 0) return;
    // A logo that plays is stopped first; its end runs while all is in place.
    if (!frame->StopImage()->isHidden() || frame->LogoState() != TLogoFrame::State::Idle) frame->StopImageClick();

    frame->setObjectName(QStringLiteral("LogoFrame"));
    for (int j = index + 1; j < int(frames_.size()); ++j) {
        TLogoFrame* later = frames_[std::size_t(j)].get();
        later->Tag = j - 1;
        later->setObjectName(QStringLiteral("LogoFrame%1").arg(j));
        later->SaveToRegistry();
    }
    std::unique_ptr<TLogoFrame> gone = std::move(frames_[std::size_t(index)]);
    frames_.erase(frames_.begin() + index);
    WriteSetting(QStringLiteral("LogoCount"), int(frames_.size()));
    SelectFrame(frames_.empty() ? nullptr : frames_.front().get());
    SetEdited(gone.get(), false);
    qCInfo(lcUi).noquote() << "deleted" << Describe(gone.get());
    gone.reset();
    FormResize();
}

void TLogoForm::SelectFrame(TLogoFrame* frame)
{
    if (selected_ != nullptr) selected_->SetPanelColour(TLogoFrame::kHotLight);
    selected_ = frame;
    if (frame != nullptr) frame->SetPanelColour(TLogoFrame::kSelectedYellow);
}

TLogoFrame* TLogoForm::FrameOf(const QObject* child) const
{
    for (const QObject* o = child; o != nullptr; o = o->parent())
        for (const auto& frame : frames_)
            if (frame.get() == o) return frame.get();
    return nullptr;
}

int TLogoForm::IndexOf(const TLogoFrame* frame) const
{
    for (std::size_t i = 0; i < frames_.size(); ++i)
        if (frames_[i].get() == frame) return int(i);
    return -1;
}

bool TLogoForm::eventFilter(QObject* watched, QEvent* event)
{
    // A button's GPI button taking the focus selects its button. The focus
    // that only comes back to it (a pop-up menu closed, the window active
    // again) is no new choice: the logo the pop-up menu selected stays so.
    if (event->type() == QEvent::FocusIn) {
        const Qt::FocusReason reason = static_cast<const QFocusEvent*>(event)->reason();
        if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason)
            if (TLogoFrame* frame = FrameOf(watched)) SelectFrame(frame);
    }
    return QMainWindow::eventFilter(watched, event);
}

void TLogoForm::LogoMenuClick()
{
    Add2->setEnabled(true);
    if (selected_ != nullptr) {
        Set1->setEnabled(true);
        Delete1->setEnabled(true);
    }
}

void TLogoForm::ButtonMenuPopup(TLogoFrame* frame)
{
    Add3->setEnabled(frame == nullptr);
    Delete2->setEnabled(frame != nullptr);
    Set2->setEnabled(frame != nullptr);
    if (frame != nullptr) SelectFrame(frame);
}

bool TLogoForm::PopupAllowed() const
{
    return !commands_.Running() && FindRunningFrame() == nullptr;
}

void TLogoForm::SetupLogo()
{
    if (selected_ != nullptr) EditFrame(selected_);
}

void TLogoForm::EditFrame(TLogoFrame* frame)
{
    if (frame == nullptr || IndexOf(frame) < 0 || ending_ || closing_ || destroying_ || Edited(frame)) return;
    // Marked before the editor is made: its opening may decode, and nothing
    // may play the logo meanwhile.
    SetEdited(frame, true);
    const QPointer<TLogoFrame> logo(frame);
    const ScopeExit unmark([this, logo] {
        if (logo) SetEdited(logo, false);
    });
    qCInfo(lcUi).noquote() << Describe(frame) << "opens in the editor";
    TSetup setup(frame);
    setup.OnGPIClick = [this](TLogoFrame* edited) { GPIClick(edited); };
    // A stop signal during the opening (its warning box) ends the editor
    // before it shows.
    if (!ending_ && !closing_ && !destroying_) setup.exec();
    if (logo) logo->SaveToRegistry();
}

// --- GPI assignment -------------------------------------------------------

void TLogoForm::GPIClick(QObject* object)
{
    // A button outside the grid would be saved over the subkey of the grid's
    // button with its Tag: it counts as no logo button.
    auto* frame = dynamic_cast<TLogoFrame*>(object);
    if (frame == nullptr || IndexOf(frame) < 0 || ending_ || closing_ || destroying_) return;
    AssignGPI(frame);
}

void TLogoForm::AssignGPI(TLogoFrame* frame)
{
    TGPIForm dialog;
    dialog.OnClear = [this](TPanel* panel) { RemoveGPI(panel); };
    for (const auto& button : frames_) dialog.SetGPIState(button->GPI(), 1);
    dialog.SelectedGPI = frame->GPI();
    dialog.btClear->setEnabled(frame->GPI() != 0);
    dialog.SetGPIState(frame->GPI(), 2);
    dialog.CentreOver(this);
    const QPointer<TLogoFrame> logo(frame);
    const int result = dialog.exec();
    if (!logo || IndexOf(logo) < 0) return;
    if (result == mrOk) {
        const auto chosen = std::uint8_t(dialog.SelectedGPI);
        // The others lose the input, in memory and in their own subkeys (that
        // value only), so that a restart finds it with one logo alone.
        for (const auto& button : frames_) {
            if (button->GPI() != chosen) continue;
            button->SetGPI(0);
            if (button.get() != logo) button->SaveGPI();
        }
        logo->SetGPI(chosen);
        logo->SaveToRegistry();
        qCInfo(lcUi).noquote() << Describe(logo) << "has GPI" << chosen;
    } else if (result == mrYes) {
        logo->SetGPI(0);
        logo->SaveToRegistry();
        qCInfo(lcUi).noquote() << Describe(logo) << "has no GPI";
    }
}

void TLogoForm::RemoveGPI(TPanel* panel)
{
    if (panel == nullptr) return;
    for (const auto& button : frames_) {
        if (button->GPI() != panel->Tag) continue;
        button->SetGPI(0);
        button->SaveGPI();
        qCInfo(lcUi).noquote() << Describe(button.get()) << "lost GPI" << panel->Tag;
    }
}

void TLogoForm::About2Click()
{
    OpenBox(QStringLiteral("the About box"), [this] {
        TAboutBox box(this);
        box.exec();
    });
}

void TLogoForm::Exit2Click()
{
    close();
}

void TLogoForm::SetMenusEnabled(bool enabled)
{
    for (QMenu* menu : {LogoMenu, HelpMenu}) {
        menu->menuAction()->setEnabled(enabled);
        // A menu that is open (a GPI take came meanwhile) keeps taking keys,
        // so that Esc still closes it; it rests from its close (MakeMenus).
        if (enabled || !menu->isVisible()) menu->setEnabled(enabled);
    }
    // A disabled menu keeps its actions' shortcuts: those go too. "On Air"
    // stays, as an action of the window.
    for (QAction* action : {Add2, Delete1, Set1, Exit2, About2}) action->setEnabled(enabled);
    // A pop-up opened before the take is closed; the next one sets its items.
    if (!enabled) {
        ButtonMenu->hide();
        for (QAction* action : {Add3, Delete2, Set2}) action->setEnabled(false);
    }
}

void TLogoForm::SetEdited(TLogoFrame* frame, bool edited)
{
    std::erase(edited_, frame);
    if (edited && frame != nullptr) edited_.push_back(frame);
}

bool TLogoForm::Taking(const TLogoFrame* frame) const
{
    return frame != nullptr && frame == taking_.data();
}

bool TLogoForm::Edited(const TLogoFrame* frame) const
{
    return std::find(edited_.begin(), edited_.end(), frame) != edited_.end();
}

// --- closing ----------------------------------------------------------------

void TLogoForm::closeEvent(QCloseEvent* event)
{
    if (closing_) {
        event->accept();
        return;
    }
    // The close is a command: it waits for the one that runs, and stops the
    // running logo before the window goes.
    event->ignore();
    Submit(QStringLiteral("close"), Kind::Other, Origin::Operator, [this](const std::function<void()>& finished) {
        if (const auto failure = FailureOf([this] {
                StopRunningLogo();
                Delay(kStopPauseMs);
            }))
            qCWarning(lcUi).noquote() << "the stop before the close failed (" << *failure << "); the window closes";
        // The last command: nothing runs after it.
        closing_ = true;
        if (const int dropped = commands_.Clear(); dropped > 0)
            qCInfo(lcUi) << dropped << "commands not carried out: the window closes";
        finished();
        QTimer::singleShot(0, this, [this] { close(); });
    });
}

void TLogoForm::EndBySignal()
{
    // An open box ends as at the session's end; any other dialog is cancelled.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* dialog = dynamic_cast<QDialog*>(window);
        if (dialog == nullptr || !dialog->isVisible() || !dialog->isModal()) continue;
        if (auto* box = dynamic_cast<TMessageForm*>(dialog)) box->WMQueryEndSession();
        else if (auto* setup = dynamic_cast<TSetup*>(dialog)) setup->EndBySignal();
        else dialog->reject();
    }
    ending_ = true;
    qCInfo(lcUi) << "stop requested: the main window closes";
    close();
}

// --- commands -----------------------------------------------------------

bool TLogoForm::RefusedAsClosing(const QString& what) const
{
    if (!destroying_ && !closing_) return false;
    qCInfo(lcUi).noquote() << what << "not carried out: the window closes";
    return true;
}

void TLogoForm::Submit(QString what, Kind kind, Origin origin, CommandQueue::Run run)
{
    if (!RefusedAsClosing(what)) commands_.Submit(std::move(what), kind, origin, std::move(run));
}

void TLogoForm::SubmitNow(QString what, std::function<void()> body, Kind kind, Origin origin)
{
    if (!RefusedAsClosing(what)) commands_.SubmitNow(std::move(what), std::move(body), kind, origin);
}


TLogoForm* ExistingLogoForm()
{
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* form = dynamic_cast<TLogoForm*>(window)) return form;
    return nullptr;
}
