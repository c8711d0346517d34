/*
 * Runs the modal dialog that edits a top and a bottom colour. The spin boxes R, G, B and A hold
 * the live values; the vertical scroll bar shows the pressed component's value negated, and the
 * palette sets the two components that are not pressed. Every change calls Touch, which tells the
 * preview thread to take a new snapshot through TakeSnapshot and redraw. btOkClick commits: it
 * writes the live values into CurrentColor and the swatches back into the custom colours.
 * FormCreate starts the preview thread as its last step, and FormDestroy stops it before anything
 * else goes.
 */
#include "ui/SelectColor.h"

#include "clock/Color32.h"
#include "platform/Bitmap32.h"
#include "ui/ButtonGlyphs.h"
#include "ui/ColorImage.h"
#include "ui/ColorPixels.h"
#include "ui/CustomColors.h"
#include "ui/LogoForm.h"
#include "ui/ModalResults.h"
#include "ui/PreviewThread.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QToolButton>

namespace {

constexpr int kSpeedLeft = 312, kSpinLeft = 336;
// There are four rows, one for each component in the order R, G, B, A, each 32 pixels below the
// one before and holding 24-pixel-high controls.
constexpr int kRowTops[] = {8, 40, 72, 104};
constexpr int kSpeedWidth = 23, kSpinWidth = 41 + 16, kRowHeight = 24;
constexpr int kPreviewSplit = 50;   // a click above this row of the preview chooses the top colour

QFrame* Frame(QWidget* parent, const QRect& geometry, int style)
{
    auto* frame = new QFrame(parent);
    frame->setGeometry(geometry);
    frame->setFrameStyle(style);
    frame->setLineWidth(1);
    frame->setMidLineWidth(0);
    return frame;
}

// The value is set before the dialog connects its handlers, so no handler runs here.
QSpinBox* ValueBox(QWidget* parent, int top)
{
    auto* box = new QSpinBox(parent);
    box->setGeometry(kSpinLeft, top, kSpinWidth, kRowHeight);
    box->setRange(0, 255);
    box->setValue(255);
    return box;
}

// Packs red into the low byte, green into the next byte and blue into the third. For example, (1,
// 2, 3) gives 0x030201. The top byte stays zero, and btOkClick sets alpha separately.
std::uint32_t PlatformColor(int r, int g, int b)
{
    return std::uint32_t(r) | std::uint32_t(g) << 8 | std::uint32_t(b) << 16;
}

}  // namespace

TColorForm::TColorForm() : TModalForm({kColorFormWidth, kColorFormHeight}, kMoneyGreen)
{
    setWindowTitle(QStringLiteral("Select Color"));

    Panel1 = Frame(this, {10, 10, 258, 258}, QFrame::Panel | QFrame::Sunken);
    Palete = new TColorImage(Panel1, {1, 1, kPaletteSize, kPaletteSize}, kPaletteSize, kPaletteSize);
    // A press and a move both go to PaleteMouseMove, so a click and a drag set values the same
    // way.
    Palete->OnMouseDown = [this](Qt::MouseButton button, Qt::MouseButtons held, QPoint at) {
        PaleteMouseDown(button, held, at);
    };
    Palete->OnMouseMove = [this](Qt::MouseButton, Qt::MouseButtons held, QPoint at) { PaleteMouseMove(held, at); };

    OneImage = new TColorImage(this, {272, 10, kStripShownWidth, kStripHeight}, kStripWidth, kStripHeight);
    OneImage->OnMouseDown = [this](Qt::MouseButton button, Qt::MouseButtons held, QPoint at) {
        OneImageMouseDown(button, held, at);
    };
    OneImage->OnMouseMove = [this](Qt::MouseButton, Qt::MouseButtons held, QPoint at) { OneImageMouseMove(held, at); };

    OneColor = new QScrollBar(Qt::Vertical, this);
    OneColor->setGeometry(287, 10, 16, 257);
    // With a range of -255 to 0, the top of the vertical bar stands for 255. The bar always holds
    // minus the pressed spin's value: a spin at 200 puts the bar at -200.
    OneColor->setRange(-255, 0);
    OneColor->setPageStep(0);

    Buttons = new QButtonGroup(this);
    // Only one speed button is checked at a time. If none is checked, Pressed still gives ccRed.
    Buttons->setExclusive(true);
    const char* const captions[] = {"R", "G", "B", "A"};
    const char* const hints[] = {"Red Value", "Green Value", "Blue Value", "Alpha Value"};
    QToolButton** speed[] = {&ButtonR, &ButtonG, &ButtonB, &ButtonA};
    for (int i = 0; i < 4; ++i) {
        auto* button = new QToolButton(this);
        button->setGeometry(kSpeedLeft, kRowTops[i], kSpeedWidth, kRowHeight);
        button->setText(QString::fromLatin1(captions[i]));
        button->setToolTip(QString::fromLatin1(hints[i]));
        button->setCheckable(true);
        // Pressed returns this id as the component, so the order of the captions must match ccRed,
        // ccGreen, ccBlue, ccAlpha.
        Buttons->addButton(button, i);
        *speed[i] = button;
    }
    // This is checked before idToggled is connected, so no Touch runs.
    ButtonR->setChecked(true);
    R = ValueBox(this, kRowTops[0]);
    G = ValueBox(this, kRowTops[1]);
    B = ValueBox(this, kRowTops[2]);
    A = ValueBox(this, kRowTops[3]);

    Preview = Frame(this, {408, 8, 45, 90}, QFrame::Panel | QFrame::Sunken);
    ImagePreview = new TColorImage(Preview, {1, 1, kPreviewWidth, kPreviewHeight}, kPreviewWidth, kPreviewHeight);
    ImagePreview->OnMouseDown = [this](Qt::MouseButton button, Qt::MouseButtons, QPoint at) {
        ImagePreviewMouseDown(button, at);
    };

    Mono = new QCheckBox(QStringLiteral("Solid"), this);
    Mono->setGeometry(408, 104, 52, 17);

    AlphaFill = new TColorImage(this, {440, 144, kAlphaFillSize, kAlphaFillSize}, kAlphaFillSize, kAlphaFillSize);
    AlphaFill->Bitmap() = AlphaFillPicture();
    AlphaFill->hide();

    Label1 = new QLabel(QStringLiteral("Custom colors:"), this);
    Label1->setGeometry(312, 152, 86, 16);

    PopupMenu1 = new QMenu(this);
    Set1 = PopupMenu1->addAction(QStringLiteral("Set"));
    connect(Set1, &QAction::triggered, this, [this] { Set1Click(); });
    // The swatches sit in two rows of seven. For example, n = 9 goes to column 2 of the lower row,
    // at (352, 188).
    for (int n = 0; n < kSwatchCount; ++n) {
        // Etched: the outer bevel lowered, the inner one raised.
        QFrame* panel = Frame(this, {312 + 20 * (n % 7), n < 7 ? 168 : 188, 20, 20}, QFrame::Box | QFrame::Sunken);
        panel->setContextMenuPolicy(Qt::CustomContextMenu);
        // The panel's index is stored first, so that Set1Click knows which swatch the menu's Set
        // command fills.
        connect(panel, &QWidget::customContextMenuRequested, this, [this, n, panel](QPoint at) {
            popupSwatch_ = n;
            PopupMenu1->popup(panel->mapToGlobal(at));
        });
        PCC[std::size_t(n)] = panel;
        auto* shape = new TColorShape(panel, {2, 2, 16, 16});
        // A left click loads the swatch into the live values.
        shape->OnMouseDown = [this, n](Qt::MouseButton button) { CCMouseDown(n, button); };
        CC[std::size_t(n)] = shape;
    }

    // The button's own handler runs before its modal result ends the dialog.
    btOk = new QPushButton(this);
    btOk->setGeometry(316, 241, 53, 25);
    btOk->setIcon(TickGlyph());
    btOk->setToolTip(QStringLiteral("Ok"));
    btOk->setDefault(true);
    connect(btOk, &QPushButton::clicked, this, [this] {
        btOkClick();
        // PickColor reads TopColor and BottomColor only when exec returns mrOk, so the commit must
        // come before done.
        done(mrOk);
    });
    btCancel = new QPushButton(this);
    btCancel->setGeometry(380, 241, 75, 25);
    btCancel->setIcon(CrossGlyph());
    btCancel->setToolTip(QStringLiteral("Cancel"));
    connect(btCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
    // Esc presses Cancel, which ends the dialog with mrCancel and commits nothing.
    SetCancelButton(btCancel);

    connect(Buttons, &QButtonGroup::idClicked, this, [this] { ButtonRGBAClick(); });
    // OneColorChange writes to the pressed spin. That spin's change then runs RGBChange, which
    // sets the bar to the value it already holds; the bar emits no new change, so the loop ends
    // there.
    connect(OneColor, &QScrollBar::valueChanged, this, [this] { OneColorChange(); });
    // The edits' change (any change of their text, the spin's own among
    // them). A's too: a new alpha moves the scroll bar while A is pressed.
    for (QSpinBox* box : {R, G, B, A})
        connect(box, &QSpinBox::valueChanged, this, [this] {
            Touch();
            RGBChange();
        });
    // What else the preview thread's snapshot reads.
    connect(Buttons, &QButtonGroup::idToggled, this, [this] { Touch(); });
    connect(Mono, &QCheckBox::toggled, this, [this] { Touch(); });

    // Runs last, because FormCreate reads the controls and starts the thread.
    FormCreate();
}

TColorForm::~TColorForm()
{
    // This runs while every child control still exists; Qt deletes child widgets only later, in
    // the base destructor.
    FormDestroy();
}

void TColorForm::FormCreate()
{
    AlphaPattern = std::make_unique<TBitmap32>();
    CreateRGB(ccAlpha, *AlphaPattern, 0);
    for (int n = 0; n < kSwatchCount; ++n) {
        // The swatch's brush is opaque RGB, so the alpha is kept in Tag. btOkClick writes both
        // back.
        const TColor32& c = CustomColor(n);
        CC[std::size_t(n)]->SetBrush(QColor(c.R, c.G, c.B));
        CC[std::size_t(n)]->Tag = c.A;
    }
    TopColor = std::make_unique<TColor32>();
    BottomColor = std::make_unique<TColor32>();
    // A change to either colour, including one made by Assign in PickColor, reaches the preview
    // thread.
    TopColor->OnChange = [this](const void*) { Touch(); };
    BottomColor->OnChange = [this](const void*) { Touch(); };
    CurrentColor = TopColor.get();
    SetLabel(QStringLiteral("Top"), 10, 10);
    // This sets the enables and the bar for R. Its RedrawRequest stays set until the first
    // TakeSnapshot.
    ButtonRGBAClick();
    // The thread is made last, once every control and colour it reads exists.
    PreviewThread = std::make_unique<Prev>(*this);
}

void TColorForm::FormActivate()
{
    // CurrentColor is TopColor at this point, which PickColor has already assigned.
    SetColor(*CurrentColor);
}

void TColorForm::FormDestroy()
{
    // The thread stops first, because its snapshots read the colours and controls that are reset
    // after it.
    PreviewThread.reset();
    AlphaPattern.reset();
    CurrentColor = nullptr;
    TopColor.reset();
    BottomColor.reset();
}

void TColorForm::showEvent(QShowEvent* event)
{
    TModalForm::showEvent(event);
    // At the first showing only: coming back to the open dialog keeps the
    // live values that were not committed yet.
    if (activated_) return;
    activated_ = true;
    FormActivate();
}

int TColorForm::Pressed() const
{
    const int id = Buttons->checkedId();
    // checkedId gives -1 when no button is checked.
    return id < 0 ? ccRed : id;
}

QSpinBox* TColorForm::PressedSpin() const
{
    switch (Pressed()) {
    case ccGreen: return G;
    case ccBlue: return B;
    case ccAlpha: return A;
    default: return R;
    }
}

void TColorForm::SetColor(const TColor32& color)
{
    R->setValue(color.R);
    G->setValue(color.G);
    B->setValue(color.B);
    A->setValue(color.A);
    // Each setValue above runs RGBChange only when the value changes. This final line also sets
    // the bar when no spin changed.
    OneColor->setValue(-PressedSpin()->value());
}

void TColorForm::SetLabel(const QString& text, int x, int y)
{
    LabelText = text;
    LabelX = x;
    LabelY = y;
    // The preview thread draws the label, so it must hear of the change.
    Touch();
}

void TColorForm::RequestRedraw()
{
    RedrawRequest = true;
    Touch();
}

void TColorForm::Touch()
{
    // PreviewThread is null before FormCreate's last step and after FormDestroy; Touch then does
    // nothing.
    if (PreviewThread) PreviewThread->Changed();
}

TPickerSnapshot TColorForm::TakeSnapshot()
{
    TPickerSnapshot s;
    s.r = std::uint8_t(R->value());
    s.g = std::uint8_t(G->value());
    s.b = std::uint8_t(B->value());
    s.a = std::uint8_t(A->value());
    s.pressed = Pressed();
    s.currentIsTop = CurrentColor == TopColor.get();
    s.top = TopColor->GetValue();
    s.bottom = BottomColor->GetValue();
    s.mono = Mono->isChecked();
    // Taking the request clears it, so one request gives one forced redraw.
    s.force = RedrawRequest;
    RedrawRequest = false;
    return s;
}

void TColorForm::ButtonRGBAClick()
{
    // In alpha mode the palette and the R, G and B spins are disabled; only the strip and A change
    // the value.
    const bool colours = Pressed() != ccAlpha;
    for (QWidget* w : {static_cast<QWidget*>(R), static_cast<QWidget*>(G), static_cast<QWidget*>(B),
                       static_cast<QWidget*>(Palete)})
        w->setEnabled(colours);
    OneColor->setValue(-PressedSpin()->value());
    RequestRedraw();
}

void TColorForm::OneColorChange()
{
    // For example, a bar at -200 puts 200 into the pressed spin.
    PressedSpin()->setValue(-OneColor->value());
}

void TColorForm::RGBChange()
{
    OneColor->setValue(-PressedSpin()->value());
    MarkerOnOff();
}

void TColorForm::PaleteMouseDown(Qt::MouseButton, Qt::MouseButtons held, QPoint at)
{
    PaleteMouseMove(held, at);
}

void TColorForm::PaleteMouseMove(Qt::MouseButtons held, QPoint at)
{
    if (Pressed() == ccAlpha || !(held & Qt::LeftButton)) return;
    // The palette's axes are the two components that are not pressed: with Red pressed, x is G and
    // y is B; with Green, R and B; with Blue, R and G. With Red pressed, (100, 55) sets G to 100
    // and B to 200.
    QSpinBox* first = Pressed() == ccRed ? G : R;
    QSpinBox* second = Pressed() == ccBlue ? G : B;
    // The spin boxes keep their range: a drag past an edge stops there.
    first->setValue(at.x());
    second->setValue(255 - at.y());
}

void TColorForm::OneImageMouseDown(Qt::MouseButton, Qt::MouseButtons held, QPoint at)
{
    OneImageMouseMove(held, at);
}

void TColorForm::OneImageMouseMove(Qt::MouseButtons held, QPoint at)
{
    // Strip row y maps to the bar at y - 255: row 0 gives 255 and row 255 gives 0. The bar clamps
    // rows outside its range.
    if (held & Qt::LeftButton) OneColor->setValue(at.y() - 255);
}

void TColorForm::ImagePreviewMouseDown(Qt::MouseButton button, QPoint at)
{
    if (button != Qt::LeftButton) return;
    // The edits to the current colour are committed before the dialog switches to another colour.
    btOkClick();
    // In solid mode only the top colour is edited, whichever half was clicked.
    if (Mono->isChecked()) {
        CurrentColor = TopColor.get();
        SetLabel(QStringLiteral("Solid"), 7, 42);
    } else if (at.y() < kPreviewSplit) {
        CurrentColor = TopColor.get();
        SetLabel(QStringLiteral("Top"), 10, 10);
    } else {
        CurrentColor = BottomColor.get();
        SetLabel(QStringLiteral("Bottom"), 2, 65);
    }
    RequestRedraw();
    SetColor(*CurrentColor);
}

void TColorForm::btOkClick()
{
    CurrentColor->SetColor(PlatformColor(R->value(), G->value(), B->value()));
    CurrentColor->SetAlpha(std::uint8_t(A->value()));
    // In solid mode the bottom takes a copy of the committed colour, so both stay equal.
    if (Mono->isChecked()) BottomColor->Assign(*CurrentColor);
    // Every commit, OK included, writes all swatches back into the custom colours.
    for (int n = 0; n < kSwatchCount; ++n) {
        const TColorShape& shape = *CC[std::size_t(n)];
        const QColor brush = shape.Brush();
        CustomColor(n).SetColor(PlatformColor(brush.red(), brush.green(), brush.blue()));
        CustomColor(n).SetAlpha(std::uint8_t(shape.Tag));
    }
}

void TColorForm::Set1Click()
{
    // The value stays -1 until a panel's context menu has opened.
    if (popupSwatch_ < 0) return;
    TColorShape& shape = *CC[std::size_t(popupSwatch_)];
    shape.SetBrush(QColor(R->value(), G->value(), B->value()));
    shape.Tag = A->value();
}

void TColorForm::CCMouseDown(int n, Qt::MouseButton button)
{
    if (button != Qt::LeftButton) return;
    const TColorShape& shape = *CC[std::size_t(n)];
    const QColor brush = shape.Brush();
    // Each setValue runs Touch and RGBChange, which moves the bar and the marker.
    R->setValue(brush.red());
    G->setValue(brush.green());
    B->setValue(brush.blue());
    A->setValue(shape.Tag);
}

void TColorForm::MonoClick()
{
    // Ticking "Solid" commits first, then edits the top colour. Unticking only relabels the
    // preview: CurrentColor stays the top colour.
    if (Mono->isChecked()) {
        btOkClick();
        CurrentColor = TopColor.get();
        SetColor(*TopColor);
        SetLabel(QStringLiteral("Solid"), 7, 42);
    } else {
        SetLabel(QStringLiteral("Top"), 10, 10);
    }
    RequestRedraw();
}

void TColorForm::Marker(int x, int y)
{
    // Exclusive-or drawing undoes itself. Drawing the same point twice restores the palette, so
    // MarkerOnOff first draws the old point to erase it and then draws the new one.
    XorMarker(Palete->Bitmap(), x, y);
    MarkerX = x;
    MarkerY = y;
    Palete->update();
}

void TColorForm::MarkerOnOff()
{
    int x = MarkerX, y = MarkerY;
    // In alpha mode the point is unchanged, so the check below returns without drawing.
    switch (Pressed()) {
    case ccRed: x = G->value(); y = 255 - B->value(); break;
    case ccGreen: x = R->value(); y = 255 - B->value(); break;
    case ccBlue: x = R->value(); y = 255 - G->value(); break;
    default: break;
    }
    // The marker is drawn only when the point moves; drawing it again at the same place would
    // erase it.
    if (x == MarkerX && y == MarkerY) return;
    Marker(MarkerX, MarkerY);
    Marker(x, y);
}

bool PickColor(TColor32& Top, TColor32& Bottom, bool SolidOnly, const QString& Caption)
{
    auto form = std::make_unique<TColorForm>();
    form->setWindowTitle(Caption);
    form->Mono->setChecked(SolidOnly);
    // With SolidOnly the box is hidden, so the operator cannot untick it.
    form->Mono->setVisible(!SolidOnly);
    form->TopColor->Assign(Top);
    form->BottomColor->Assign(Bottom);
    // Equal colours open in solid mode even without SolidOnly.
    if (form->TopColor->GetValue() == form->BottomColor->GetValue()) {
        form->SetLabel(QStringLiteral("Solid"), 7, 42);
        form->Mono->setChecked(true);
    }
    TColorForm* f = form.get();
    // This is connected to clicked and not to toggled, so the setChecked calls above do not run
    // MonoClick; only the operator's click does.
    QObject::connect(form->Mono, &QCheckBox::clicked, f, [f] { f->MonoClick(); });
    form->CentreOver(ExistingLogoForm());
    const bool ok = form->exec() == mrOk;
    if (ok) {
        Top.Assign(*form->TopColor);
        Bottom.Assign(*form->BottomColor);
    }
    // The form is destroyed before the function returns, which stops its preview thread.
    form.reset();
    return ok;
}
