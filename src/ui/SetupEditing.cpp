// The "Logo Setup" window's handlers that change the logo: its caption,
// files, place, preview frame, options, layer and GPI input, and its clock
// (on or off, rectangle, font, format, colours, border and shadow). Each
// writes into the live logo at once; the registry is written when the
// window has closed (or by the GPI dialog).

#include "ui/Setup.h"

#include "clock/CodePage.h"
#include "clock/GlyphMeasure.h"
#include "link/MemoryLayer.h"
#include "link/OutputLink.h"
#include "logos/BitmapView.h"
#include "logos/LogoFrame.h"
#include "platform/Log.h"
#include "ui/Alignment.h"
#include "ui/ColorImage.h"
#include "ui/FileFilters.h"
#include "ui/FontDialogWindow.h"
#include "ui/MessageForm.h"
#include "ui/ModalResults.h"
#include "ui/SelectColor.h"
#include "ui/TimeFormatDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>

#include <cmath>
#include <utility>

namespace {

constexpr int kMaxFormatBytes = 49;

const QString kPictureFilter = QStringLiteral(
    "All support files|*.avi;*.tga;*.bmp;*.psd;*.pdd;*.tif;*.png;*.mov|Windows Bitmaps (*.bmp)|*.bmp|TrueVision "
    "images (*.tga)|*.tga|Photoshop images (*.psd;*.pdd)|*.psd;*.pdd|Tagged image file format images "
    "(*.tif)|*.tif|Portable Network Graphic (*.png)|*.png|Avi Files (*.avi)|*.avi|Quick Time Movie(*.mov)|*.mov");
const QString kSoundFilter = QStringLiteral("Wave (*.wav)|*.wav");

int Rounded(double v)
{
    return int(std::nearbyint(v));
}

}   // namespace

QFileDialog* TSetup::MakeFileDialog(const QString& title, const QString& filter, const QString& suffix)
{
    auto* dialog = new QFileDialog(this, title);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setOption(QFileDialog::HideNameFilterDetails);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilters(DialogNameFilters(filter));
    dialog->setDefaultSuffix(suffix);
    dialog->setSizeGripEnabled(true);
    return dialog;
}

void TSetup::MakeFileDialogs()
{
    OpenTGA = MakeFileDialog(QStringLiteral("First Logo file"), kPictureFilter, QStringLiteral("tga"));
    OpenDialog = MakeFileDialog(QStringLiteral("Open Sound"), kSoundFilter, QStringLiteral("wav"));
}

// --- the page "Logo" ----------------------------------------------------

void TSetup::Edit2Change()
{
    Frame->SetCaption(Edit2->text());
}

void TSetup::Edit1Change()
{
    const QString text = Edit1->text();
    if (text == Frame->FileName()) return;
    if (QFileInfo(text).isFile()) {
        Bar->show();
        Bar->repaint();
        Frame->SetFileName(text);
        // Every frame, whatever LoadToMemory says; the window is busy until
        // the decode's end arrives.
        SetBusy(true);
        const QPointer<TSetup> self(this);
        Frame->LoadFrames(Bar, true, [self](const LoadResult&) {
            if (!self) return;
            self->ShowFrames();
            self->Bar->hide();
            self->SetBusy(false);
        });
        return;
    }
    Frame->ClearFrames();
    Frame->SetFileName(QString());
    ShowFrames();
    Frame->DrawButton();
}

QString TSetup::ChooseFile(QFileDialog* dialog, const QString& current, bool fullPath)
{
    // Opens on the current file's folder with the file preselected, when
    // there is one; an empty string when the operator cancels.
    const QFileInfo file(current);
    if (file.isFile()) {
        dialog->setDirectory(file.absolutePath());
        dialog->selectFile(fullPath ? file.absoluteFilePath() : file.fileName());
    } else {
        dialog->selectFile(QString());
    }
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return QString();
    return dialog->selectedFiles().constFirst();
}

void TSetup::BitBtn4Click()
{
    const QString chosen = ChooseFile(OpenTGA, Frame->FileName(), false);
    if (!chosen.isEmpty()) Edit1->setText(chosen);
}

void TSetup::BitBtn2Click()
{
    const QString chosen = ChooseFile(OpenDialog, Frame->SoundFile(), true);
    if (chosen.isEmpty()) return;
    Frame->SetSoundFile(chosen);
    Audio1->setEnabled(QFileInfo(chosen).isFile());
    Edit3->setText(chosen);
}

void TSetup::Audio1Click()
{
    Frame->AudioEnabled = Audio1->isChecked();
    if (!Audio1->isChecked() || QFileInfo(Frame->SoundFile()).isFile()) return;
    Frame->AudioEnabled = false;
    Audio1->setChecked(false);   // its handler runs again and stores False
    ShowMessageBox(QStringLiteral("First select sound file !"), 0, QStringLiteral("Warning"), taCenter, -1, -1);
}

void TSetup::XEditChange()
{
    Frame->X = X->value();
    if (!LogoRubberBand.Visible) return;
    const TFloatRect r = LogoRubberBand.Location();
    LogoRubberBand.SetLocation({double(Frame->X), r.top, double(Frame->X) + LogoLayer.Bitmap().Width(), r.bottom});
    Logo->update();
}

void TSetup::YEditChange()
{
    Frame->Y = Y->value();
    if (!LogoRubberBand.Visible) return;
    const TFloatRect r = LogoRubberBand.Location();
    LogoRubberBand.SetLocation({r.left, double(Frame->Y), r.right, double(Frame->Y) + LogoLayer.Bitmap().Height()});
    Logo->update();
}

void TSetup::LogoRubberBandChanged()
{
    // The up-downs keep the place within their ranges; their handlers store
    // it and snap the frame to whole pixels, also when the number did not
    // change (a drag beyond the range snaps back).
    const TFloatRect r = LogoRubberBand.Location();
    {
        const QSignalBlocker muteX(X), muteY(Y);
        X->setValue(Rounded(r.left));
        Y->setValue(Rounded(r.top));
    }
    XEditChange();
    YEditChange();
}

void TSetup::edShowFrameChange()
{
    Frame->SetPreviewFrame(udShowFrame->value());
    ShowLogoFrame(Frame->PreviewFrame());
}

void TSetup::Loop1Click()
{
    Frame->Loop = Loop1->isChecked();
}

void TSetup::LoopToEnd1Click()
{
    Frame->LoopToEnd = LoopToEnd1->isChecked();
}

void TSetup::cbAppendClick()
{
    Frame->Append = cbAppend->isChecked();
}

void TSetup::cbLoadToMemoryClick()
{
    Frame->LoadToMemory = cbLoadToMemory->isChecked();
}

void TSetup::cbLayerChange(int index)
{
    const LayerTable& layers = MemoryLayers();
    if (index < 0 || std::size_t(index) >= layers.size() || !layers[std::size_t(index)]) return;
    if (Frame->HoldsLayer()) {
        qCInfo(lcUi).noquote() << "the logo's layer stays: it plays";
        return;
    }
    Frame->Layer = layers[std::size_t(index)].get();
    Frame->SetLayerCaption();
}

void TSetup::btSetGPIClick()
{
    if (OnGPIClick) OnGPIClick(Frame);
    btSetGPI->setText(GPICaption());
}

// --- the page "Time" ----------------------------------------------------

void TSetup::cbTimeClick()
{
    const bool on = cbTime->isChecked();
    Frame->SetTimeEnabled(on);
    clockLayer_->Visible = on;
    TimePanel->setVisible(on);
    if (on) TimeRubberBand.Show();
    else TimeRubberBand.Hide();
    Logo->update();
}

void TSetup::ShowTimeRect(const QSpinBox* typing)
{
    // The edit the operator types in keeps its text until he leaves it
    // (editingFinished shows it again): a text rewritten under his keys
    // would take his next digit after the wrong ones.
    const Rect32 r = TimeLayer->GetRect();
    const std::pair<QSpinBox*, int> edges[] = {
        {TimeLeft, r.left}, {TimeTop, r.top}, {TimeRight, r.right}, {TimeBottom, r.bottom}};
    for (const auto& [edit, value] : edges) {
        if (edit == typing) continue;
        const QSignalBlocker mute(edit);
        edit->setValue(value);
    }
    TimeRubberBand.SetLocation(TimeLayer->Location());
    Logo->update();
}

void TSetup::SetTimeBounds(const Rect32& rect, const QSpinBox* typing)
{
    // SetBounds never inverts the rectangle (a negative size is 0); the
    // other edits then show what it made.
    TimeLayer->SetBounds(rect);
    ShowTimeRect(typing);
}

void TSetup::ReplaceTimeEdge(int Rect32::*edge, const QSpinBox* edit)
{
    Rect32 r = TimeLayer->GetRect();
    r.*edge = edit->value();
    SetTimeBounds(r, edit);
}

void TSetup::TimeEditLeftChange()
{
    ReplaceTimeEdge(&Rect32::left, TimeLeft);
}

void TSetup::TimeEditRightChange()
{
    ReplaceTimeEdge(&Rect32::right, TimeRight);
}

void TSetup::TimeEditTopChange()
{
    ReplaceTimeEdge(&Rect32::top, TimeTop);
}

void TSetup::TimeEditBottomChange()
{
    ReplaceTimeEdge(&Rect32::bottom, TimeBottom);
}

void TSetup::TimeRubberBandChanged()
{
    // The clock layer, the frame's child, already lies where the frame is.
    const TFloatRect r = TimeRubberBand.Location();
    TimeLayer->SetPictureSize(Rounded(r.right - r.left), Rounded(r.bottom - r.top));
    {
        const QSignalBlocker l(TimeLeft), t(TimeTop), rt(TimeRight), b(TimeBottom);
        TimeLeft->setValue(Rounded(r.left));
        TimeRight->setValue(Rounded(r.right));
        TimeTop->setValue(Rounded(r.top));
        TimeBottom->setValue(Rounded(r.bottom));
    }
    // The edges as the edits keep them (within their ranges).
    SetTimeBounds({TimeLeft->value(), TimeTop->value(), TimeRight->value(), TimeBottom->value()});
    SaveTimeStream();
}

void TSetup::btFontClick()
{
    if (ExecuteFontDialog(TimeLayer->FontDialog(), this)) FontDialogApply();
}

void TSetup::FontDialogApply()
{
    SaveTimeStream();
    const TFont& font = TimeLayer->FontDialog().Font;
    FontLabel->setText(font.Name() + QLatin1Char(',') + QString::number(font.Size()));
}

void TSetup::btFormatClick()
{
    TTFormat dialog;
    dialog.eFormat->setText(AnsiToUnicode(TimeLayer->FormatString(), ClockCodePage()));
    dialog.SetFontName(TimeLayer->FontDialog().Font.Name());
    if (dialog.exec() != mrOk) return;
    // Trimmed, in the clock font's code page ('?' for what it lacks), then
    // cut to what the stream holds.
    QByteArray format = UnicodeToAnsi(dialog.eFormat->text().trimmed(), ClockCodePage());
    format.truncate(kMaxFormatBytes);
    TimeLayer->SetFormatString(format);
    SaveTimeStream();
    FormatLabel->setText(AnsiToUnicode(TimeLayer->FormatString(), ClockCodePage()));
}

void TSetup::ColorClick(int tag)
{
    TNewFontDialog& look = TimeLayer->FontDialog();
    struct Pair {
        TColor32* top;
        TColor32* bottom;
        const char* caption;
        TColorImage* swatch;
    };
    const Pair pairs[] = {
        {&look.ColorBackgroundT, &look.ColorBackgroundB, "Set Background Color", BackgroundColor},
        {&look.ColorForegroundT, &look.ColorForegroundB, "Set Foreground Color", ForegroundColor},
        {&look.ColorBorder, &look.ColorBorderB, "Set Border Color", BorderColor},
        {&look.ColorShadow, &look.ColorShadowB, "Set Shadow Color", ShadowColor},
    };
    if (tag < 0 || tag >= int(std::size(pairs))) return;
    const Pair& pair = pairs[tag];
    PickColor(*pair.top, *pair.bottom, false, QString::fromLatin1(pair.caption));
    FillSwatch(pair.swatch, *pair.top, *pair.bottom);
    SaveTimeStream();
}

void TSetup::ApplyAttributes(bool block)
{
    TNewFontDialog& look = TimeLayer->FontDialog();
    look.SetAttributes({});
    if (ShadowSize->value() > 0) look.SetAttributes(block ? TAtributai{TAtributas::Block} : TAtributai{TAtributas::Shadow});
    if (BorderSize->value() > 0) look.SetAttributes(look.Attributes().With(TAtributas::Border));
}

void TSetup::BSizeChange()
{
    TimeLayer->FontDialog().SetBorderSize(std::uint8_t(BorderSize->value()));
    ApplyAttributes(ShadowDrop->isChecked());
    SaveTimeStream();
}

void TSetup::SSizeChange()
{
    TimeLayer->FontDialog().SetShadowSize(std::uint8_t(ShadowSize->value()));
    ApplyAttributes(ShadowDrop->isChecked());
    SaveTimeStream();
}

void TSetup::ShadowOffsetClick()
{
    ApplyAttributes(false);
    SaveTimeStream();
}

void TSetup::ShadowDropClick()
{
    ApplyAttributes(true);
    SaveTimeStream();
}

void TSetup::SaveTimeStream()
{
    TimeLayer->SaveToStream(Frame->TimeStream);
}
