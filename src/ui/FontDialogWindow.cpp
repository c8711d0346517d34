/*
 * Builds a modal font window over a TNewFontDialog's font. The constructor fills the family,
 * style, size and script controls from dialog_.Font, and ShowSample redraws the sample whenever
 * family, style or size changes. ApplyToFont writes the controls back into dialog_.Font. OK writes
 * through accept, Apply writes and then calls OnApply without closing, and Cancel leaves the font
 * untouched. ExecuteFontDialog runs the whole window on the stack.
 */
#include "ui/FontDialogWindow.h"

#include "clock/FontResolver.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// The scripts (character sets) the window offers.
const struct {
    std::uint8_t charset;
    const char* name;
} kScripts[] = {
    {0, "Western"},     {186, "Baltic"},   {204, "Cyrillic"}, {238, "Central European"},
    {161, "Greek"},     {162, "Turkish"},  {1, "Default"},
};

// Style bits of the four choices, in the order the box shows them.
constexpr std::uint8_t kStyles[] = {0, fsItalic, fsBold, fsBold | fsItalic};

}  // namespace

TFontDialogWindow::TFontDialogWindow(TNewFontDialog& dialog, QWidget* parent)
    : QDialog(parent), dialog_(dialog)
{
    RegisterClockFonts();
    setWindowTitle(tr("Font"));

    family_ = new QComboBox(this);
    QStringList families;
    for (const QString& f : QFontDatabase::families()) {
        if ((dialog_.Options & fdTrueTypeOnly) && !QFontDatabase::isSmoothlyScalable(f))
            continue;
        families.append(f);
    }
    // A stored name missing from the list (not installed, or filtered out by fdTrueTypeOnly) is
    // put first, so it is still shown.
    if (!families.contains(dialog_.Font.Name(), Qt::CaseInsensitive))
        families.prepend(dialog_.Font.Name());
    family_->addItems(families);
    // indexOf compares case-sensitively, so a name listed only in another letter case gives -1
    // here.
    family_->setCurrentIndex(int(families.indexOf(dialog_.Font.Name())));
    if (family_->currentIndex() < 0)
        family_->setCurrentText(dialog_.Font.Name());

    style_ = new QComboBox(this);
    style_->addItems({tr("Regular"), tr("Italic"), tr("Bold"), tr("Bold Italic")});
    // Only bold and italic choose the style item; underline and strike-out are masked off here and
    // kept by ApplyToFont.
    const std::uint8_t style = dialog_.Font.Style() & (fsBold | fsItalic);
    // Each of the four masked values appears once in kStyles, so exactly one item is selected.
    for (int i = 0; i < 4; ++i)
        if (kStyles[i] == style)
            style_->setCurrentIndex(i);

    size_ = new QSpinBox(this);
    // QSpinBox clamps a stored size outside this range when setValue is called.
    size_->setRange(kMinFontSize, kMaxFontSize);
    size_->setValue(dialog_.Font.Size());

    script_ = new QComboBox(this);
    for (const auto& s : kScripts)
        script_->addItem(tr(s.name), int(s.charset));
    // A charset not in kScripts gets its own item, so the stored byte survives OK unchanged; for
    // example, 128 shows as "Character set 128".
    if (script_->findData(int(dialog_.Font.Charset())) < 0)
        script_->addItem(tr("Character set %1").arg(dialog_.Font.Charset()), int(dialog_.Font.Charset()));
    script_->setCurrentIndex(script_->findData(int(dialog_.Font.Charset())));

    sample_ = new QLabel(QStringLiteral("AaBbYyZz 12:34:56"), this);
    sample_->setMinimumHeight(60);
    sample_->setAlignment(Qt::AlignCenter);

    auto* form = new QFormLayout;
    form->addRow(tr("&Font:"), family_);
    form->addRow(tr("Font st&yle:"), style_);
    form->addRow(tr("&Size:"), size_);
    form->addRow(tr("Sc&ript:"), script_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // As the platform's font dialog: an Apply event set brings the button too.
    if ((dialog_.Options & fdApplyButton) || dialog_.OnApply) {
        apply_ = buttons->addButton(QDialogButtonBox::Apply);
        connect(apply_, &QPushButton::clicked, this, [this] {
            // The font is written before OnApply, so the handler reads what the controls show.
            ApplyToFont();
            if (dialog_.OnApply)
                dialog_.OnApply(&dialog_);
        });
    }
    connect(buttons, &QDialogButtonBox::accepted, this, &TFontDialogWindow::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TFontDialogWindow::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(sample_);
    layout->addWidget(buttons);

    // Script changes are not connected, because the sample depends only on family, style and size.
    connect(family_, &QComboBox::currentTextChanged, this, &TFontDialogWindow::ShowSample);
    connect(style_, &QComboBox::currentIndexChanged, this, &TFontDialogWindow::ShowSample);
    connect(size_, &QSpinBox::valueChanged, this, &TFontDialogWindow::ShowSample);
    ShowSample();
}

void TFontDialogWindow::ShowSample()
{
    QFont f(ResolveFontFamily(family_->currentText()));
    // Converts points to pixels at 96 per 72, capped at 48: 12 pt gives 16 px, and 72 pt gives 96
    // but is drawn at 48.
    f.setPixelSize(std::min(int(std::lround(size_->value() * 96.0 / 72.0)), 48));
    // max turns the -1 an empty combo box reports into the first entry.
    const std::uint8_t style = kStyles[std::max(style_->currentIndex(), 0)];
    f.setBold(style & fsBold);
    f.setItalic(style & fsItalic);
    sample_->setFont(f);
}

void TFontDialogWindow::ApplyToFont()
{
    TFont& font = dialog_.Font;
    font.SetName(family_->currentText());
    font.SetSize(size_->value());
    // Underline and strike-out are not offered; they stay as they are.
    const std::uint8_t kept = font.Style() & (fsUnderline | fsStrikeOut);
    font.SetStyle(std::uint8_t(kept | kStyles[std::max(style_->currentIndex(), 0)]));
    // Each script item's data holds its charset byte.
    font.SetCharset(std::uint8_t(script_->currentData().toInt()));
}

void TFontDialogWindow::accept()
{
    ApplyToFont();
    QDialog::accept();
}

bool ExecuteFontDialog(TNewFontDialog& dialog, QWidget* parent)
{
    TFontDialogWindow window(dialog, parent);
    // The window lives on the stack and is gone when this returns; on OK, accept has already
    // written the font.
    return window.exec() == QDialog::Accepted;
}
