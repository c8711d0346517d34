// The logo button's small controls on its preview: the layer button and its
// drop-down list, the GPI button and the clock picture.

#include "logos/LogoFrame.h"

#include "clock/Font.h"
#include "clock/GlyphMeasure.h"
#include "link/MemoryLayer.h"
#include "link/OutputLink.h"
#include "logos/VideoThread.h"
#include "platform/DesignFont.h"
#include "platform/Log.h"

#include <algorithm>

#include <QPushButton>

namespace {

constexpr int kControlHeight = 21;
constexpr int kTextMargin = 8;          // added to a measured text width
constexpr int kLayerButtonMinWidth = 22;
constexpr int kButtonFontPoints = 8;    // the button form's font: 11 px

// The layer header's UTF-16 text as the 8-bit text the controls show.
QString EightBitText(const QString& text)
{
    return QString::fromLatin1(text.toLatin1());
}

// The font of the button form's controls, for measuring.
void ButtonFont(TFont& font)
{
    font.SetName(kDesignFace);
    font.SetSize(kButtonFontPoints);
}

int TextWidth(const QString& text)
{
    TFont font;
    ButtonFont(font);
    return MeasureTextWidth(font, text);
}

}   // namespace

void TLogoFrame::SetLayerCaption()
{
    layerButton_->setText(EightBitText(Layer ? Layer->GetShortName() : QString()));
}

QStringList TLogoFrame::LayerItems()
{
    QStringList items;
    const LayerTable& layers = MemoryLayers();
    for (std::size_t i = 0; i < layers.size(); ++i) {
        // Item index = layer number; a layer the table lacks keeps its place
        // under its default names and cannot be chosen.
        const QString name = layers[i] ? layers[i]->GetLayerName() : QStringLiteral("Layer%1").arg(i);
        const QString shortName = layers[i] ? layers[i]->GetShortName() : QStringLiteral("L%1").arg(i);
        items << EightBitText(name + QStringLiteral(" (") + shortName + QStringLiteral(")"));
    }
    return items;
}

void TLogoFrame::LayerButtonClick()
{
    if (HoldsLayer()) return;
    cbLayer_->clear();
    const QStringList items = LayerItems();
    cbLayer_->addItems(items);
    const int own = Layer ? Layer->Number() : 0;
    cbLayer_->setCurrentIndex(own < cbLayer_->count() ? own : 0);
    int widest = 0;
    for (const QString& item : items) widest = std::max(widest, TextWidth(item));
    cbLayer_->resize(widest + kTextMargin, kControlHeight);
    cbLayer_->show();
    cbLayer_->raise();
    cbLayer_->showPopup();
}

void TLogoFrame::cbLayerChange(int index)
{
    const LayerTable& layers = MemoryLayers();
    if (HoldsLayer()) {
        // Only the keyboard or a late pick can get here: a play keeps its layer.
        qCInfo(lcLogos).noquote() << QStringLiteral("logo %1 (\"%2\") keeps its layer while it is taken or plays")
                                         .arg(Tag)
                                         .arg(caption_);
    } else if (index >= 0 && index < int(layers.size()) && layers[std::size_t(index)]) {
        Layer = layers[std::size_t(index)].get();
        SetLayerCaption();
        layerButton_->resize(std::max(TextWidth(layerButton_->text()) + kTextMargin, kLayerButtonMinWidth),
                             kControlHeight);
    }
    cbLayer_->hide();
}

void TLogoFrame::cbLayerClick()
{
    cbLayer_->hide();
}

void TLogoFrame::ClockImageClick()
{
    if (image_->OnClick) image_->OnClick();
}

void TLogoFrame::GPIButtonClick()
{
    if (OnGPIClick) OnGPIClick(this);
}

void TLogoFrame::HoldLayer(bool held)
{
    layerHeld_ = held;
    RefreshLayerControls();
}

bool TLogoFrame::PlayHoldsLayer() const
{
    // A playout thread inside its OnDone has ended its play: the OnDone is the last of it.
    if (stillPlaying_ || (videoThread_ && !videoThread_->Ended() && !videoThread_->InDone())) return true;
    return std::any_of(queue_.begin(), queue_.end(), [](const Request& r) { return r.kind == Request::Play; });
}

bool TLogoFrame::HoldsLayer() const
{
    return layerHeld_ || PlayHoldsLayer();
}

void TLogoFrame::RefreshLayerControls()
{
    const bool held = HoldsLayer();
    if (held && cbLayer_->isVisible()) {
        cbLayer_->hidePopup();
        cbLayer_->hide();
    }
    layerButton_->setEnabled(!held);
    cbLayer_->setEnabled(!held);
}
