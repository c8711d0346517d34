// The "Logo Setup" window: its form, the constructor that fills it from the
// logo, the preview view (its size rules and its checker background) and
// closing.

#include "ui/Setup.h"

#include "clock/CodePage.h"
#include "clock/GlyphMeasure.h"
#include "clock/Gradient.h"
#include "link/AudioGraph.h"
#include "link/GraphEvents.h"
#include "link/MemoryLayer.h"
#include "logos/BitmapView.h"
#include "logos/LogoFrame.h"
#include "platform/Log.h"
#include "platform/Tick.h"
#include "sources/PictureLoading.h"
#include "ui/ButtonGlyphs.h"
#include "ui/ColorImage.h"
#include "ui/ModalResults.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace {

// In the wide view the horizontal scale is the vertical scale divided by this value. For example,
// a vertical scale of 0.5 gives a horizontal scale of about 0.711.
constexpr double kSqueeze = 0.703125;
constexpr int kWideViewWidth = 1024;   // an SD 16:9 layer is shown this wide at the vertical scale
constexpr int kPanelBevels = 4;        // LogoPanel's inside is this much smaller than the panel
constexpr int kLabelSpacing = 3;       // a labelled edit's label ends this far left of the edit

// The checker tile of Fonas: 13 x 14 opaque greys.
TBitmap32 CheckerTile()
{
    // Rows 0 and 7 are seams. Rows 1 to 6 are dark (64) on the left and light (111) on the right,
    // and rows 8 to 13 swap the two. Column 0 is a seam, so tiling gives a checker.
    constexpr int kWidth = 13, kHeight = 14;
    TBitmap32 tile(kWidth, kHeight);
    const auto grey = [](std::uint8_t level) { return MakePixel(level, level, level); };
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            std::uint8_t level;
            if (y == 0 || y == 7) level = x < 7 ? 95 : 79;
            else if (y < 7) level = x == 0 ? 79 : (x < 7 ? 64 : 111);
            else level = x == 0 ? 95 : (x < 7 ? 111 : 64);
            tile.SetPixel(x, y, grey(level));
        }
    }
    return tile;
}

// The value is set before any handler is connected, so creating the box runs nothing.
QSpinBox* UpDown(QWidget* parent, const QRect& geometry, int minimum, int maximum, int position)
{
    auto* box = new QSpinBox(parent);
    box->setGeometry(geometry);
    box->setRange(minimum, maximum);
    box->setValue(position);
    box->setGroupSeparatorShown(false);
    return box;
}

// A labelled edit's label, on the left of the edit, centred on its height.
QLabel* LeftLabel(QWidget* parent, const QString& text, const QRect& edit)
{
    auto* label = new QLabel(text, parent);
    label->adjustSize();
    // For example, an edit at x 396, top 9, height 24 with a label 8 wide and 16 high puts the
    // label at (385, 13).
    label->move(edit.left() - kLabelSpacing - label->width(), edit.top() + (edit.height() - label->height()) / 2);
    return label;
}

QLabel* TextAt(QWidget* parent, const QString& text, QPoint at)
{
    auto* label = new QLabel(text, parent);
    label->adjustSize();
    label->move(at);
    return label;
}

QCheckBox* CheckBox(QWidget* parent, const QString& text, const QRect& geometry)
{
    auto* box = new QCheckBox(text, parent);
    box->setGeometry(geometry);
    return box;
}

QWidget* Sheet(const QColor& colour)
{
    // The widget has no parent; addTab or setParent gives it one.
    auto* sheet = new QWidget;
    sheet->setAutoFillBackground(true);
    QPalette p = sheet->palette();
    p.setColor(QPalette::Window, colour);
    sheet->setPalette(p);
    return sheet;
}

QLabel* SunkenText(QWidget* parent, const QString& text, const QRect& geometry)
{
    auto* label = new QLabel(text, parent);
    label->setGeometry(geometry);
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // The pointer hints that a click opens the same picker as the button beside it; eventFilter
    // does that.
    label->setCursor(Qt::PointingHandCursor);
    return label;
}

}   // namespace

TSetup::TSetup(TLogoFrame* frame) : TModalForm({kSetupDesignWidth, kSetupDesignHeight}, kSkyBlue)
{
    // Tick is the time source read through the member, here the platform tick count.
    Tick = [] { return GetTickCount(); };
    Frame = frame;
    // MakeForm builds the controls; Create then fills them from the frame, and it needs all of
    // them to exist.
    MakeForm();
    Create();
}

TSetup::~TSetup()
{
    // The preview timer and sound stop before any member they use is destroyed.
    previewTimer_.stop();
    previewSound_.reset();
    // The callback reaches clockLayer_ and Logo, so it is cleared before they go.
    if (TimeLayer) TimeLayer->OnBitmapChanged = nullptr;
    // The layers are members, destroyed before the view, which Qt deletes later as a child.
    // Clearing the list leaves the view holding no pointer to them.
    Logo->Layers.clear();
}

// --- the form -----------------------------------------------------------

void TSetup::MakeForm()
{
    setWindowTitle(QStringLiteral("Logo Setup"));
    // Sizeable: the constructor sets the limits.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    setWindowFlag(Qt::WindowMinMaxButtonsHint, false);

    PageControl = new QTabWidget(this);
    PageControl->setGeometry(2, 4, 722, kPageControlHeight);
    PageControl->setUsesScrollButtons(false);
    LogoSheet = Sheet(kMoneyGreen);
    TimeSheet = Sheet(kMoneyGreen);
    PageControl->addTab(LogoSheet, QStringLiteral("Logo"));
    PageControl->addTab(TimeSheet, QStringLiteral("Time"));
    // eventFilter makes the panels follow their sheet's size.
    LogoSheet->installEventFilter(this);
    TimeSheet->installEventFilter(this);
    MakeLogoPage();
    MakeTimePage();

    btShow = new QPushButton(QStringLiteral("Show"), this);
    btShow->setGeometry(15, 136, 75, 40);
    // Show and On Air stay disabled until the logo has frames; ShowFrames and SetBusy enable them.
    btShow->setEnabled(false);
    btOnAir = new QPushButton(QStringLiteral("On Air"), this);
    btOnAir->setGeometry(96, 136, 75, 40);
    btOnAir->setEnabled(false);
    Stop = new QPushButton(this);
    Stop->setGeometry(177, 136, 75, 40);
    Stop->setIcon(StopGlyph());
    Stop->hide();
    btClose = new QPushButton(this);
    btClose->setGeometry(607, 135, 108, 40);
    btClose->setIcon(CloseGlyph());
    // Esc acts like the close button and goes through done, which can refuse.
    SetCancelButton(btClose);
    connect(btShow, &QPushButton::clicked, this, [this] { btShowClick(); });
    connect(btOnAir, &QPushButton::clicked, this, [this] { btOnAirClick(); });
    connect(Stop, &QPushButton::clicked, this, [this] { StopClick(); });
    connect(btClose, &QPushButton::clicked, this, [this] { done(mrCancel); });

    cbLayer = new QComboBox(this);
    cbLayer->setGeometry(588, 38, 127, 24);
    cbLayer->addItems({QStringLiteral("Layer0"), QStringLiteral("Layer1"), QStringLiteral("Layer2"),
                       QStringLiteral("Layer3")});
    // activated fires only on the operator's choice, not on setCurrentIndex in Create.
    connect(cbLayer, &QComboBox::activated, this, [this](int index) { cbLayerChange(index); });

    LogoPanel = new QFrame(this);
    LogoPanel->setGeometry(2, 188, 724, 580);
    LogoPanel->setFrameStyle(QFrame::WinPanel | QFrame::Raised);
    Logo = new TLayerView(LogoPanel);
    Logo->setGeometry(2, 2, 720, 576);
    // Each paint first tiles the checker under the layers.
    Logo->OnPaintStage = [this](TBitmap32& buffer) { LogoPaintStage(buffer); };
    Logo->OnResize = [this] { LogoResize(); };

    MakeFileDialogs();
    previewTimer_.setTimerType(Qt::PreciseTimer);
    // A one-millisecond precise timer drives PreviewStep.
    previewTimer_.setInterval(1);
    previewTimer_.callOnTimeout(this, [this] { PreviewStep(); });

    Fonas = new TBitmapView(this);
    Fonas->setGeometry(105, 202, 13, 14);
    // Fonas stays hidden; it only holds the tile that LogoPaintStage reads.
    Fonas->Bitmap() = CheckerTile();
    Fonas->hide();

    // No default button: Enter in an edit presses nothing (a picker would
    // open under the operator's keys), as in the designed form.
    for (QPushButton* button : findChildren<QPushButton*>()) {
        if (button->window() != this) continue;   // the pickers' own buttons
        button->setAutoDefault(false);
        button->setDefault(false);
    }

    // The window's tab order; the buttons lie over the page control.
    for (QWidget* w : {static_cast<QWidget*>(btShow), static_cast<QWidget*>(btOnAir), static_cast<QWidget*>(Stop),
                       static_cast<QWidget*>(btClose), static_cast<QWidget*>(cbLayer)})
        w->raise();
    // The window's tab chain runs from the page control to the buttons, then the layer box.
    setTabOrder(PageControl, btShow);
    setTabOrder(btShow, btOnAir);
    setTabOrder(btOnAir, btClose);
    setTabOrder(btClose, Stop);
    setTabOrder(Stop, cbLayer);
}

void TSetup::MakeLogoPage()
{
    Panel1 = new QWidget(LogoSheet);
    Panel1->setGeometry(0, 0, 714, 149);

    Label4 = TextAt(Panel1, QStringLiteral("Caption"), {13, 16});
    Edit2 = new QLineEdit(Panel1);
    Edit2->setGeometry(58, 13, 146, 24);
    Label1 = TextAt(Panel1, QStringLiteral("Logo"), {25, 43});
    Edit1 = new QLineEdit(Panel1);
    Edit1->setGeometry(58, 40, 282, 24);
    BitBtn4 = new QPushButton(Panel1);
    BitBtn4->setGeometry(339, 40, 25, 24);
    BitBtn4->setIcon(OpenGlyph());
    Bar = new QProgressBar(Panel1);
    Bar->setGeometry(58, 61, 282, 9);
    Bar->setTextVisible(false);
    Bar->hide();
    Label5 = TextAt(Panel1, QStringLiteral("Sound"), {18, 79});
    Edit3 = new QLineEdit(Panel1);
    Edit3->setGeometry(58, 76, 282, 24);
    // It shows the logo's sound; only the picker changes it.
    Edit3->setReadOnly(true);
    BitBtn2 = new QPushButton(Panel1);
    BitBtn2->setGeometry(339, 76, 25, 24);
    BitBtn2->setIcon(OpenGlyph());
    cbLoadToMemory = CheckBox(Panel1, QStringLiteral("Load To Memory"), {240, 17, 124, 17});
    cbLoadToMemory->setChecked(true);

    // X spans -1920 to 1920 and Y spans -1080 to 1080.
    X = UpDown(Panel1, {396, 9, 54, 24}, -1920, 1920, 0);
    LeftLabel(Panel1, QStringLiteral("X"), X->geometry());
    Y = UpDown(Panel1, {396, 36, 54, 24}, -1080, 1080, 0);
    LeftLabel(Panel1, QStringLiteral("Y"), Y->geometry());
    btSetGPI = new QPushButton(QStringLiteral("GPI - None"), Panel1);
    btSetGPI->setGeometry(396, 66, 81, 25);

    Loop1 = CheckBox(Panel1, QStringLiteral("Loop"), {507, 26, 57, 17});
    // ShowFrames enables Loop only for more than one frame.
    Loop1->setEnabled(false);
    LoopToEnd1 = CheckBox(Panel1, QStringLiteral("Show Last Frame"), {507, 49, 126, 17});
    Audio1 = CheckBox(Panel1, QStringLiteral("Audio"), {507, 72, 57, 17});
    // Create enables Audio only when the sound file exists.
    Audio1->setEnabled(false);
    cbAppend = CheckBox(Panel1, QStringLiteral("Append"), {507, 97, 70, 17});

    PreviewFrame = new QGroupBox(QStringLiteral("Preview Frame"), Panel1);
    PreviewFrame->setGeometry(382, 95, 110, 48);
    // ShowFrames shows this box only for more than one frame and sets the spin's range there.
    PreviewFrame->hide();
    udShowFrame = UpDown(PreviewFrame, {14, 20, 53, 24}, 0, 32000, 12);

    connect(Edit2, &QLineEdit::textChanged, this, [this] { Edit2Change(); });
    connect(Edit1, &QLineEdit::textChanged, this, [this] { Edit1Change(); });
    connect(BitBtn4, &QPushButton::clicked, this, [this] { BitBtn4Click(); });
    connect(BitBtn2, &QPushButton::clicked, this, [this] { BitBtn2Click(); });
    connect(Audio1, &QCheckBox::toggled, this, [this] { Audio1Click(); });
    connect(X, &QSpinBox::valueChanged, this, [this] { XEditChange(); });
    connect(Y, &QSpinBox::valueChanged, this, [this] { YEditChange(); });
    connect(udShowFrame, &QSpinBox::valueChanged, this, [this] { edShowFrameChange(); });
    connect(Loop1, &QCheckBox::toggled, this, [this] { Loop1Click(); });
    connect(LoopToEnd1, &QCheckBox::toggled, this, [this] { LoopToEnd1Click(); });
    connect(cbAppend, &QCheckBox::toggled, this, [this] { cbAppendClick(); });
    connect(cbLoadToMemory, &QCheckBox::toggled, this, [this] { cbLoadToMemoryClick(); });
    connect(btSetGPI, &QPushButton::clicked, this, [this] { btSetGPIClick(); });

    QWidget* order[] = {Edit2, Edit1, BitBtn4, Edit3, BitBtn2, cbLoadToMemory, X, Y, btSetGPI,
                        Loop1, LoopToEnd1, Audio1, cbAppend, udShowFrame};
    // Links each widget to the next: the first step links Edit2 to Edit1.
    for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
}

void TSetup::MakeTimePage()
{
    Panel2 = new QWidget(TimeSheet);
    Panel2->setGeometry(0, 0, 714, 149);
    TimePanel = Sheet(kMoneyGreen);
    TimePanel->setParent(Panel2);
    TimePanel->setGeometry(0, 0, 714, 149);
    // TimePanel covers Panel2 and holds every clock control.
    TimePanel->hide();
    cbTime = CheckBox(Panel2, QStringLiteral("Visible"), {6, 11, 61, 17});
    // Raised so the Visible box stays above TimePanel, which lies over the same place.
    cbTime->raise();
    connect(cbTime, &QCheckBox::toggled, this, [this] { cbTimeClick(); });

    TimeLeft = UpDown(TimePanel, {43, 43, 55, 24}, -1920, 1920, 0);
    LeftLabel(TimePanel, QStringLiteral("Left"), TimeLeft->geometry());
    TimeRight = UpDown(TimePanel, {155, 43, 55, 24}, -1920, 1920, 0);
    LeftLabel(TimePanel, QStringLiteral("Right"), TimeRight->geometry());
    TimeTop = UpDown(TimePanel, {43, 70, 55, 24}, -1080, 1080, 0);
    LeftLabel(TimePanel, QStringLiteral("Top"), TimeTop->geometry());
    TimeBottom = UpDown(TimePanel, {155, 70, 55, 24}, -1080, 1080, 0);
    LeftLabel(TimePanel, QStringLiteral("Bottom"), TimeBottom->geometry());
    connect(TimeLeft, &QSpinBox::valueChanged, this, [this] { TimeEditLeftChange(); });
    connect(TimeRight, &QSpinBox::valueChanged, this, [this] { TimeEditRightChange(); });
    connect(TimeTop, &QSpinBox::valueChanged, this, [this] { TimeEditTopChange(); });
    connect(TimeBottom, &QSpinBox::valueChanged, this, [this] { TimeEditBottomChange(); });
    for (QSpinBox* edge : {TimeLeft, TimeRight, TimeTop, TimeBottom})
        connect(edge, &QSpinBox::editingFinished, this, [this] { ShowTimeRect(); });

    struct SwatchRow {
        TColorImage** swatch;
        const char* text;
        QPoint textAt;
        int top;
        const char* hint;
    };
    const SwatchRow swatches[] = {
        {&BackgroundColor, "Background", {279, 25}, 20, "Background Color"},
        {&ForegroundColor, "Foreground", {279, 53}, 48, "Foreground Color"},
        {&BorderColor, "Border", {303, 80}, 76, "Border Color"},
        {&ShadowColor, "Shadow", {297, 106}, 103, "Shadow Color"},
    };
    // tag is the row's index, 0 to 3 in the order background, foreground, border, shadow, and it
    // is passed to ColorClick.
    int tag = 0;
    for (const SwatchRow& row : swatches) {
        TextAt(TimePanel, QString::fromLatin1(row.text), row.textAt);
        // Shown without its alpha, black until filled.
        auto* swatch = new TColorImage(TimePanel, {350, row.top, 24, 24}, 24, 24);
        swatch->Bitmap().Clear(kOpaqueBlack);
        swatch->setToolTip(QString::fromLatin1(row.hint));
        swatch->setCursor(Qt::PointingHandCursor);
        // tag is captured by value, so each swatch keeps its own index.
        swatch->OnMouseDown = [this, tag](Qt::MouseButton button, Qt::MouseButtons, QPoint) {
            if (button == Qt::LeftButton) ColorClick(tag);
        };
        *row.swatch = swatch;
        ++tag;
    }

    // Both sizes run from 0 to 10; the border starts at 3 and the shadow at 0.
    BorderSize = UpDown(TimePanel, {380, 78, 41, 24}, 0, 10, 3);
    BorderSize->setToolTip(QStringLiteral("Border Size"));
    ShadowSize = UpDown(TimePanel, {380, 104, 41, 24}, 0, 10, 0);
    ShadowSize->setToolTip(QStringLiteral("Shadow Size"));
    connect(BorderSize, &QSpinBox::valueChanged, this, [this] { BSizeChange(); });
    connect(ShadowSize, &QSpinBox::valueChanged, this, [this] { SSizeChange(); });

    ShadowOffset = new QToolButton(TimePanel);
    ShadowOffset->setGeometry(427, 105, 23, 22);
    ShadowOffset->setToolTip(QStringLiteral("Offset"));
    ShadowOffset->setIcon(OffsetGlyph());
    ShadowDrop = new QToolButton(TimePanel);
    ShadowDrop->setGeometry(450, 105, 23, 23);
    ShadowDrop->setToolTip(QStringLiteral("Drop"));
    ShadowDrop->setIcon(DropGlyph());
    auto* group = new QButtonGroup(this);
    for (QToolButton* b : {ShadowOffset, ShadowDrop}) {
        b->setCheckable(true);
        b->setAutoRaise(true);
        group->addButton(b);
    }
    // One shadow kind is checked at any time; checking one unchecks the other.
    group->setExclusive(true);
    ShadowOffset->setChecked(true);
    connect(ShadowOffset, &QToolButton::clicked, this, [this] { ShadowOffsetClick(); });
    connect(ShadowDrop, &QToolButton::clicked, this, [this] { ShadowDropClick(); });

    btFont = new QPushButton(QStringLiteral("Font"), TimePanel);
    btFont->setGeometry(436, 40, 69, 22);
    FontLabel = SunkenText(TimePanel, QStringLiteral("Arial,14"), {508, 43, 181, 19});
    btFormat = new QPushButton(QStringLiteral("Format"), TimePanel);
    btFormat->setGeometry(436, 67, 69, 22);
    FormatLabel = SunkenText(TimePanel, QStringLiteral("hh:mm:ss"), {508, 68, 113, 19});
    // The two labels are filtered: a left release inside a label opens its picker.
    FontLabel->installEventFilter(this);
    FormatLabel->installEventFilter(this);
    connect(btFont, &QPushButton::clicked, this, [this] { btFontClick(); });
    connect(btFormat, &QPushButton::clicked, this, [this] { btFormatClick(); });
}

bool TSetup::eventFilter(QObject* watched, QEvent* event)
{
    // The panels are resized to fill their sheets.
    if (event->type() == QEvent::Resize && (watched == LogoSheet || watched == TimeSheet)) {
        // The panels fill their sheets.
        const QSize size = static_cast<QWidget*>(watched)->size();
        if (watched == LogoSheet) {
            Panel1->resize(size);
        } else {
            Panel2->resize(size);
            TimePanel->resize(size);
        }
    }
    if (event->type() == QEvent::MouseButtonRelease && (watched == FontLabel || watched == FormatLabel)) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        auto* label = static_cast<QLabel*>(watched);
        // The release counts only while the pointer is still over the label, so a press dragged
        // away opens nothing. Returning true consumes the event.
        if (mouse->button() == Qt::LeftButton && label->rect().contains(mouse->position().toPoint())) {
            if (watched == FontLabel) btFontClick();
            else btFormatClick();
            return true;
        }
    }
    return TModalForm::eventFilter(watched, event);
}

// --- the constructor's steps --------------------------------------------

void TSetup::Create()
{
    // 1: the form is built.
    OnGPIClick = nullptr;
    // Without a layer, the code uses 1920 by 1080 and no squeeze.
    TMemoryLayer* layer = Frame->Layer;
    const int W = layer ? layer->GetWidth() : 1920;
    const int H = layer ? layer->GetHeight() : 1080;
    // The 16:9 flag squeezes pictures and the clock as the layer does; the
    // view unsqueezes an SD layer only (an HD layer is square-pixelled).
    const bool wide = layer != nullptr && layer->GetAspect() != 0;
    // For example, a 720-wide layer with a non-zero aspect gives the wide view; a 1920-wide layer
    // never does.
    viewWide_ = wide && W < 1000;

    // 2: the layers' names.
    cbLayer->clear();
    cbLayer->addItems(TLogoFrame::LayerItems());
    cbLayer->setCurrentIndex(layer ? layer->Number() : 0);

    // 3, 4, 5: the panel's limits, the background stage, the picture's space.
    LogoPanel->setMaximumSize(viewWide_ ? kWideViewWidth + kPanelBevels : W + kPanelBevels, H + kPanelBevels);
    Logo->SetPictureSize({W, H});

    // 6: the window's size and limits.
    int clientWidth, clientHeight, minimumHeight;
    if (W >= 1000) {
        clientWidth = 972;
        // An HD layer is fitted to 960 wide. 1920 by 1080 gives 540 plus the page control's height
        // plus 14.
        clientHeight = int(std::nearbyint(double(H) / W * 960)) + kPageControlHeight + 14;
        minimumHeight = 583;
    } else {
        // An SD layer that is not wide, 720 pixels across, gives 732; a wide one gives 1036.
        clientWidth = viewWide_ ? 1036 : W + 12;
        clientHeight = H + kPageControlHeight + 16;
        minimumHeight = 734;
    }
    setMinimumSize(kSetupMinWidth, minimumHeight);
    resize(clientWidth, clientHeight);
    // Called directly so the panel and the view take the new size now.
    FormResize();

    // 7: the logo; a decode of all its frames starts here, and the steps
    // that read its frames run at the decode's end.
    const bool decode = !Frame->LoadToMemory || Frame->DecodeState() == TLogoFrame::State::Decoding;
    if (decode) {
        SetBusy(true);
        // If the dialog is gone when the decode ends, the callback does nothing.
        const QPointer<TSetup> self(this);
        const auto ended = [self] {
            if (!self) return;
            self->ShowFrames();
            self->SetBusy(false);
        };
        // If the frames are not kept in memory they are loaded now, and the callback runs at the
        // load's end whatever its result. Otherwise the code waits for the decode that is running.
        if (!Frame->LoadToMemory) Frame->LoadFrames(Frame->ProgressBar, true, [ended](const LoadResult&) { ended(); });
        else Frame->WhenDecoded(ended);
    }

    // 8, 9: the logo layer and its move frame.
    LogoLayer.Visible = false;
    LogoRubberBand.OnUserChange = [this](TRubberbandLayer&) { LogoRubberBandChanged(); };
    LogoRubberBand.ChildLayer = &LogoLayer;
    LogoRubberBand.MoveCursor = Qt::DragMoveCursor;
    LogoRubberBand.SizeHandles = false;
    LogoRubberBand.Hide();

    // 10: the clock, editable, and its frame with every handle.
    TimeLayer = std::make_unique<TTimeLayer>(&Frame->TimeStream, wide, true);
    clockLayer_ = std::make_unique<TClockLayer>(*TimeLayer);
    clockLayer_->Visible = false;
    // A new clock picture marks the clock layer changed and repaints the view; the destructor
    // clears this.
    TimeLayer->OnBitmapChanged = [this] {
        clockLayer_->Changed();
        Logo->update();
    };
    TimeRubberBand.ChildLayer = clockLayer_.get();
    TimeRubberBand.SizeHandles = true;
    TimeRubberBand.Hide();
    // The clock's frame starts on the clock's own location.
    TimeRubberBand.SetLocation(TimeLayer->Location());
    // Each frame follows the layer it carries in the view's list.
    Logo->Layers = {&LogoLayer, &LogoRubberBand, clockLayer_.get(), &TimeRubberBand};

    // 11: the clock's edges and the logo's place.
    ShowTimeRect();
    // These setValue calls are not blocked, so the X and Y change handlers run.
    X->setValue(Frame->X);
    Y->setValue(Frame->Y);

    // 13, 14: the GPI button, the options.
    btSetGPI->setText(GPICaption());
    Loop1->setChecked(Frame->Loop);
    LoopToEnd1->setChecked(Frame->LoopToEnd);
    Audio1->setChecked(Frame->AudioEnabled);
    cbAppend->setChecked(Frame->Append);

    // 15, 16: the texts, the sound's enable, the clock's switch.
    Edit1->setText(Frame->FileName());
    Edit2->setText(Frame->Caption());
    Edit3->setText(Frame->SoundFile());
    // Audio is enabled only when the sound file exists as a file.
    Audio1->setEnabled(QFileInfo(Frame->SoundFile()).isFile());
    cbTime->setChecked(Frame->TimeEnabled());
    cbLoadToMemory->setChecked(Frame->LoadToMemory);

    // 18: the clock shown, its handlers, its settings written into the stream.
    clockLayer_->Visible = Frame->TimeEnabled();
    TimeRubberBand.OnUserChange = [this](TRubberbandLayer&) { TimeRubberBandChanged(); };
    TimeLayer->FontDialog().OnApply = [this](const void*) { FontDialogApply(); };
    // Called once so the clock's current settings are written into the stream.
    FontDialogApply();

    // 20, 21, 22: the format, the swatches, the sizes and the shadow kind.
    FormatLabel->setText(AnsiToUnicode(TimeLayer->FormatString(), ClockCodePage()));
    TNewFontDialog& look = TimeLayer->FontDialog();
    FillSwatch(BackgroundColor, look.ColorBackgroundT, look.ColorBackgroundB);
    FillSwatch(ForegroundColor, look.ColorForegroundT, look.ColorForegroundB);
    FillSwatch(BorderColor, look.ColorBorder, look.ColorBorderB);
    FillSwatch(ShadowColor, look.ColorShadow, look.ColorShadowB);
    {
        // Filling the controls changes nothing of the clock.
        const QSignalBlocker muteShadow(ShadowSize), muteBorder(BorderSize);
        ShadowSize->setValue(look.ShadowSize());
        BorderSize->setValue(look.BorderSize());
    }
    (look.Attributes().Contains(TAtributas::Block) ? ShadowDrop : ShadowOffset)->setChecked(true);

    // 12, 15, 19: what reads the frames, unless a decode runs.
    if (!decode) ShowFrames();
    CentreOnPrimaryScreen();
}

void TSetup::ShowFrames()
{
    const int count = Frame->FrameCount();
    if (count > 0) {
        // The preview frame is copied first, so the location below uses its size.
        ShowLogoFrame(Frame->PreviewFrame());
        LogoLayer.Blend = true;
        // For example, X 100 and Y 50 with a 200 by 80 frame give (100, 50) to (300, 130).
        const TFloatRect at{double(Frame->X), double(Frame->Y), double(Frame->X) + LogoLayer.Bitmap().Width(),
                            double(Frame->Y) + LogoLayer.Bitmap().Height()};
        LogoLayer.SetLocation(at);
        LogoLayer.Visible = true;
        LogoRubberBand.SetLocation(at);
        LogoRubberBand.Show();
    } else {
        LogoLayer.Visible = false;
        LogoRubberBand.Hide();
    }
    btShow->setEnabled(count > 0);
    btOnAir->setEnabled(count > 0);
    Loop1->setEnabled(count > 1);
    PreviewFrame->setVisible(count > 1);
    if (count > 0) {
        // Blocked so that setting the range and value does not run edShowFrameChange.
        const QSignalBlocker mute(udShowFrame);
        // For example, 25 frames give 0 to 24.
        udShowFrame->setRange(0, count - 1);
        udShowFrame->setValue(Frame->PreviewFrame());
    }
    Logo->update();
}

void TSetup::ShowLogoFrame(int index)
{
    const std::shared_ptr<const FrameSet> frames = Frame->Frames();
    // An index without pixels changes nothing; the layer keeps its previous picture.
    if (!frames->HasPixels(index)) return;
    TBitmap32& picture = LogoLayer.Bitmap();
    // The layer takes that frame's own size.
    picture.SetSize(frames->Width(index), frames->Height(index));
    frames->CopyTo(picture, 0, 0, index);
    LogoLayer.Changed();
    Logo->update();
}

void TSetup::SetBusy(bool busy)
{
    busy_ = busy;
    // The focus is remembered because it may lie in a control that is about to be disabled.
    if (busy) focusBeforeBusy_ = focusWidget();
    for (QWidget* w : {static_cast<QWidget*>(PageControl), static_cast<QWidget*>(cbLayer),
                       static_cast<QWidget*>(btClose), static_cast<QWidget*>(Logo)})
        w->setEnabled(!busy);
    // While busy, Show and On Air are off whatever the frame count.
    if (busy) {
        btShow->setEnabled(false);
        btOnAir->setEnabled(false);
        return;
    }
    btShow->setEnabled(Frame->FrameCount() > 0);
    btOnAir->setEnabled(Frame->FrameCount() > 0);
    if (focusBeforeBusy_) focusBeforeBusy_->setFocus();
}

// --- the view -----------------------------------------------------------

void TSetup::LogoPaintStage(TBitmap32& buffer)
{
    // The checker tile is repeated over the whole buffer.
    TileBitmap(Fonas->Bitmap(), buffer);
}

void TSetup::FormResize()
{
    const QSize limit = LogoPanel->maximumSize();
    // The panel fills the window less 8 pixels across and 192 down, but never passes the cap set
    // in Create.
    LogoPanel->resize(std::min(width() - 8, limit.width()), std::min(height() - 192, limit.height()));
    // The view fills the panel inside its bevels.
    Logo->setGeometry(2, 2, LogoPanel->width() - kPanelBevels, LogoPanel->height() - kPanelBevels);
    // A hidden view hears of its size only once shown.
    LogoResize();
    // Anchored to the right: the page control grows, the close button follows.
    PageControl->resize(width() - 10, kPageControlHeight);
    // The close button stays 125 pixels from the right edge.
    btClose->move(width() - 125, btClose->y());
}

void TSetup::LogoResize()
{
    const QSize picture = Logo->PictureSize();
    // With no picture size yet, the scale is left unchanged.
    if (picture.isEmpty()) return;
    const double insideWidth = LogoPanel->width() - kPanelBevels;
    const double insideHeight = LogoPanel->height() - kPanelBevels;
    // The layer the editor was opened with: a move to another layer keeps
    // the view's size, scale and squeeze.
    double horizontal, vertical;
    if (viewWide_) {
        // The wide view fits both the height and a width of 1024. For example, an inside of 1024
        // by 576 with a 720 by 576 picture gives a vertical scale of 1 and a horizontal scale of
        // about 1.422, so 720 pixels show 1024 wide.
        vertical = std::min(insideHeight / picture.height(), insideWidth / kWideViewWidth);
        horizontal = vertical / kSqueeze;
    } else {
        // The same scale is used both ways. For example, an inside of 960 by 540 with a 1920 by
        // 1080 picture gives 0.5.
        vertical = horizontal = std::min(insideHeight / picture.height(), insideWidth / picture.width());
    }
    Logo->SetScale(horizontal, vertical);
}

void TSetup::resizeEvent(QResizeEvent* event)
{
    TModalForm::resizeEvent(event);
    // A resize can arrive during MakeForm before LogoPanel exists.
    if (LogoPanel != nullptr) FormResize();
}

void TSetup::showEvent(QShowEvent* event)
{
    TModalForm::showEvent(event);
    // This runs at every showing, but FormActivate acts only the first time.
    FormActivate();
}

void TSetup::FormActivate()
{
    if (activated_) return;
    activated_ = true;
    PageControl->setCurrentWidget(LogoSheet);
}

// --- closing ------------------------------------------------------------

bool TSetup::FormCloseQuery()
{
    // The dialog cannot close while the close button is disabled or a decode runs. When it does
    // close and the frames are not kept in memory, it releases them.
    const bool canClose = btClose->isEnabled() && !busy_;
    if (canClose && !Frame->LoadToMemory) Frame->ReleaseFrames();
    return canClose;
}

void TSetup::done(int result)
{
    // ending_ skips the check, so EndBySignal always closes the dialog.
    if (!ending_ && !FormCloseQuery()) {
        qCDebug(lcUi) << "the logo editor stays open: a decode or a play runs";
        return;
    }
    previewTimer_.stop();
    previewSound_.reset();
    TModalForm::done(result);
}

void TSetup::EndBySignal()
{
    if (previewing_ || onAir_) StopClick();
    if (previewing_) EndPreview();
    ending_ = true;
    // EndBySignal releases the frames itself, since done then skips FormCloseQuery; it does not do
    // so while busy.
    if (!Frame->LoadToMemory && !busy_) Frame->ReleaseFrames();
    done(mrCancel);
}

bool TSetup::event(QEvent* event)
{
    // Graph notifications go to the preview sound and are consumed even when there is none.
    if (event->type() == WM_GRAPHNOTIFY) {
        if (previewSound_) previewSound_->HandleGraphEvent();
        return true;
    }
    return TModalForm::event(event);
}

// --- helpers ------------------------------------------------------------

QString TSetup::GPICaption() const
{
    const int gpi = Frame->GPI();
    // Only 1 to 32 get a number; every other value shows "None".
    return gpi >= 1 && gpi <= 32 ? QStringLiteral("GPI - %1").arg(gpi) : QStringLiteral("GPI - None");
}

std::uint16_t TSetup::ClockCodePage() const
{
    return CharsetCodePage(TimeLayer->FontDialog().Font);
}

void TSetup::FillSwatch(TColorImage* swatch, const TColor32& top, const TColor32& bottom)
{
    TBitmap32& picture = swatch->Bitmap();
    // The picture follows the widget's size, is cleared to 0, then filled from top to bottom.
    picture.SetSize(swatch->width(), swatch->height());
    picture.Clear(0);
    FillGradient(&picture, top, bottom);
    swatch->update();
}
