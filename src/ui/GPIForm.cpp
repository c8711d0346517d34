/*
 * Builds the GPI choice dialog. FormCreate lays out 32 numbered panels, and SetGPIState colours
 * each one by state. A left click, or the pop-up's Set, goes through GPIClick, which records the
 * panel's Tag in SelectedGPI and closes with mrOk. A right click stores the panel in popupPanel_
 * before the pop-up shows, so Set and Clear act on that panel.
 */
#include "ui/GPIForm.h"

#include "platform/DesignFont.h"
#include "ui/Alignment.h"
#include "ui/MessageForm.h"
#include "ui/ModalResults.h"
#include "ui/Panel.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>

namespace {

// The column is (k - 1) mod 16, with panels 28 pixels apart; for example, panel 20 sits at x 8 + 3
// * 28 = 92 in the lower row at y 36.
constexpr int kPanelSize = 22, kPanelStep = 28, kPanelLeft = 8, kUpperTop = 8, kLowerTop = 36;
constexpr int kPerRow = 16;

}   // namespace

TGPIForm::TGPIForm() : TModalForm({kGPIFormWidth, kGPIFormHeight}, kSkyBlue)
{
    setWindowTitle(QStringLiteral("GPI"));
    btClear = AddButton(QStringLiteral("Clear"), {272, 81, 75, 25}, mrYes);
    btExit = AddButton(QStringLiteral("Cancel"), {368, 81, 75, 25}, mrCancel);
    SetCancelButton(btExit);

    GPIPopup = new QMenu(this);
    Set1 = GPIPopup->addAction(QStringLiteral("Set"));
    ClearGPI = GPIPopup->addAction(QStringLiteral("Clear"));
    connect(Set1, &QAction::triggered, this, [this] { Set1Click(); });
    connect(ClearGPI, &QAction::triggered, this, [this] { ClearGPIClick(); });
    FormCreate();
}

void TGPIForm::FormCreate()
{
    // Resets SelectedGPI and OnClear, so the opener sets both after construction.
    SelectedGPI = -1;
    OnClear = nullptr;
    for (int k = 1; k <= kGPICount; ++k) {
        auto* panel = new TPanel(this);
        panel->SetCaption(QString::number(k));
        panel->setObjectName(QStringLiteral("GPI%1").arg(k));
        panel->Tag = k;
        panel->setGeometry(kPanelLeft + ((k - 1) % kPerRow) * kPanelStep, k <= kPerRow ? kUpperTop : kLowerTop,
                           kPanelSize, kPanelSize);
        panel->SetColor(kMoneyGreen);
        panel->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(panel, &QWidget::customContextMenuRequested, this, [this, panel](const QPoint& at) { PopupAt(panel, at); });
        panel->OnClick = [this, panel] { GPIClick(panel); };
        panel->show();
    }
}

TPanel* TGPIForm::Panel(int number) const
{
    if (number < 1 || number > kGPICount) return nullptr;
    return findChild<TPanel*>(QStringLiteral("GPI%1").arg(number), Qt::FindDirectChildrenOnly);
}

bool TGPIForm::InUse(const TPanel& panel)
{
    // Only the colour tells the state: any colour but money green, state 1 or 2, counts as in use.
    return panel.Color() != kMoneyGreen;
}

void TGPIForm::SetGPIState(int number, int state)
{
    TPanel* panel = Panel(number);
    if (panel == nullptr) return;
    QFont font = panel->font();
    switch (state) {
    case 0:
        panel->SetColor(kMoneyGreen);
        // State 0 undoes what state 2 set; state 1 changes only the colour, so 1 after 2 keeps the
        // white bold caption.
        panel->SetFontColor(Qt::black);
        font.setBold(false);
        font.setItalic(false);
        font.setUnderline(false);
        font.setStrikeOut(false);
        panel->setFont(font);
        break;
    case 1:
        panel->SetColor(kGPIUsedColour);
        break;
    case 2:
        panel->SetColor(kGPIOwnColour);
        panel->SetFontColor(Qt::white);
        font.setBold(true);
        panel->setFont(font);
        break;
    default:
        break;
    }
}

void TGPIForm::GPIClick(TPanel* panel)
{
    if (panel == nullptr) return;
    // The logo's own input (Tag equal to SelectedGPI) is chosen without asking; any other panel in
    // use asks first, and anything but Yes returns with the dialog still open.
    if (InUse(*panel) && panel->Tag != SelectedGPI &&
        ShowMessageBox(QStringLiteral("GPI in use. Replace?"), 1, QStringLiteral("Warning"), taCenter, -1, -1) != mrYes)
        return;
    SelectedGPI = panel->Tag;
    done(mrOk);
}

void TGPIForm::PopupAt(TPanel* panel, const QPoint& at)
{
    popupPanel_ = panel;
    GPIPopupPopup();
    GPIPopup->popup(panel->mapToGlobal(at));
}

void TGPIForm::GPIPopupPopup()
{
    // Clear is offered only for a panel in use; Set is always offered.
    ClearGPI->setEnabled(popupPanel_ != nullptr && InUse(*popupPanel_));
    Set1->setEnabled(true);
}

void TGPIForm::Set1Click()
{
    GPIClick(popupPanel_);
}

void TGPIForm::ClearGPIClick()
{
    if (popupPanel_ == nullptr) return;
    SetGPIState(popupPanel_->Tag, 0);
    // OnClear runs after the panel is already free, and the dialog stays open.
    if (OnClear) OnClear(popupPanel_);
}
