// The logo button's form, its constructor and setters, and its preview.

#include "logos/LogoFrame.h"

#include "link/MemoryLayer.h"
#include "logos/ButtonArtwork.h"
#include "logos/CaptionFit.h"
#include "logos/VideoThread.h"
#include "platform/DesignFont.h"

#include <cmath>

#include <QFontMetrics>
#include <QPainter>
#include <QPushButton>

namespace {

// Builds a logo button's form and keeps its preview image in step with its frames, caption and
// on-air state. The constructor makes the child controls first, because the setters and DrawButton
// draw into image_. It then sets the defaults and the first preview. Each setter that changes what
// is shown returns early when nothing changes and otherwise redraws through DrawButton. DrawButton
// fits the preview frame into the image and draws the caption band over its top-left corner.
constexpr int kImageLeft = 4, kImageTop = 4, kImageWidth = 91, kImageHeight = 81;
const QString kCaptionFace = QStringLiteral("Liberation Sans");   // metric-compatible Arial
constexpr int kCaptionPoints = 12;

QFont CaptionFont()
{
    return DesignFont(kCaptionFace, kCaptionPoints, true);
}

}   // namespace

TLogoFrame::TLogoFrame(QWidget* owner, TMemoryLayer* layer) : QFrame(owner)
{
    // The controls must exist before the setters below, which draw into image_.
    MakeForm();
    // The defaults, in the constructor's order.
    gpi_ = 0;
    OnGPIClick = nullptr;
    Append = false;
    Loop = false;
    LoopToEnd = true;
    caption_.clear();
    X = 0;
    Y = 0;
    soundFile_.clear();
    fileName_.clear();
    LoadToMemory = true;
    AudioEnabled = false;
    timeEnabled_ = false;   // the field only: the clock mark stays hidden
    // The empty shared set is in place before SetPreviewFrame, which draws only when the index
    // changes.
    frames_ = FrameSet::None();
    SetPreviewFrame(0);
    // The preview picture takes the size of its view, which DrawButton uses for fitting and for
    // the caption's width.
    image_->Bitmap().SetSize(image_->width(), image_->height());
    Layer = layer;
    SetLayerCaption();
    TimeStream.clear();
}

TLogoFrame::~TLogoFrame()
{
    Destroy();
}

void TLogoFrame::MakeForm()
{
    resize(kWidth, kHeight);
    setFont(PixelFont(kDesignFace, 11));

    // Every control is a child of this frame, so Qt's parent ownership deletes them with it.
    panel_ = new QFrame(this);   // owned by this frame, as are all the controls
    panel_->setGeometry(0, 0, kWidth, kHeight);
    panel_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel_->setAutoFillBackground(true);
    SetPanelColour(kHotLight);

    image_ = new TBitmapView(panel_, kOpaqueBlack);
    image_->setGeometry(kImageLeft, kImageTop, kImageWidth, kImageHeight);

    clockImage_ = new TBitmapView(image_);
    clockImage_->setGeometry(0, 21, 60, 20);
    clockImage_->Bitmap() = MakeClockPicture(60, 20);
    clockImage_->hide();

    clockImage_->OnClick = [this] { ClockImageClick(); };

    layerButton_ = new QPushButton(image_);
    layerButton_->setGeometry(0, 60, 19, 21);
    connect(layerButton_, &QPushButton::clicked, this, [this] { LayerButtonClick(); });

    cbLayer_ = new TDropDownList(image_);
    cbLayer_->setGeometry(0, 60, 86, 21);
    cbLayer_->hide();
    // The operator's pick only: filling and preselecting the list moves nothing.
    connect(cbLayer_, &QComboBox::activated, this, [this](int index) { cbLayerChange(index); });
    cbLayer_->OnCloseUp = [this] { cbLayerClick(); };

    gpiButton_ = new QPushButton(image_);
    gpiButton_->setGeometry(72, 60, 19, 21);
    connect(gpiButton_, &QPushButton::clicked, this, [this] { GPIButtonClick(); });

    stopImage_ = new TBitmapView(image_);
    stopImage_->setGeometry(0, 0, kImageWidth, kImageHeight);
    stopImage_->Bitmap() = MakeStopPicture(kImageWidth, kImageHeight);
    stopImage_->hide();
    stopImage_->OnClick = [this] { StopImageClick(); };

    onAirImage_ = new TBitmapView(image_);
    onAirImage_->setGeometry(0, 0, kImageWidth, kImageHeight);
    onAirImage_->Bitmap() = MakeOnAirPicture(kImageWidth, kImageHeight);
    onAirImage_->hide();
    onAirImage_->OnClick = [this] { StopImageClick(); };
}

void TLogoFrame::SetPanelColour(Pixel32 colour)
{
    QPalette palette = panel_->palette();
    palette.setColor(QPalette::Window, QColor::fromRgb(colour));
    panel_->setPalette(palette);
}

Pixel32 TLogoFrame::PanelColour() const
{
    return panel_->palette().color(QPalette::Window).rgba();
}

void TLogoFrame::SetGPI(std::uint8_t n)
{
    // GPI 0 shows a blank button.
    if (n == gpi_) return;
    gpi_ = n;
    gpiButton_->setText(n == 0 ? QString() : QString::number(n));
}

void TLogoFrame::SetCaption(const QString& s)
{
    if (s == caption_) return;
    caption_ = s;
    DrawButton();
}

void TLogoFrame::SetPreviewFrame(std::int32_t i)
{
    if (i == previewFrame_) return;
    previewFrame_ = i;
    DrawButton();
}

void TLogoFrame::SetSoundFile(const QString& s)
{
    if (s != soundFile_) soundFile_ = s;
}

void TLogoFrame::SetFileName(const QString& s)
{
    if (s != fileName_) fileName_ = s;
}

void TLogoFrame::SetTimeEnabled(bool b)
{
    timeEnabled_ = b;
    clockImage_->setVisible(b);
}

void TLogoFrame::SetOnAir(bool b)
{
    if (b == onAir_) return;
    onAir_ = b;
    DrawButton();
}

void TLogoFrame::DrawButton()
{
    TBitmap32& picture = image_->Bitmap();
    // The picture is first cleared to 0, and then to silver when there are no frames.
    picture.Clear(0);
    const FrameSet& frames = *frames_;
    if (frames.Count() < 1) {
        picture.Clear(kSilver);
    } else {
        if (previewFrame_ < 0 || previewFrame_ >= frames.Count()) {
            // Redraws with an index in range.
            SetPreviewFrame(std::min(frames.Count() - 1, 12));
            return;
        }
        const int sw = frames.Width(previewFrame_), sh = frames.Height(previewFrame_);
        const int cw = image_->width(), ch = image_->height();
        Rect32 dst;
        if (sw > cw || sh > ch) {
            // A frame too large for the image is scaled down with its aspect ratio kept. 1920 x
            // 1080 into 91 x 81 gives s = 21.1 and a 91 x 51 box at top 15; a smaller frame is
            // centred at its own size.
            const double s = std::max(double(sw) / cw, double(sh) / ch);
            const int w = int(std::nearbyint(sw / s));
            const int h = int(std::nearbyint(sh / s));
            dst.left = (cw - w) / 2;
            dst.top = (ch - h) / 2;
            dst.right = dst.left + w;
            dst.bottom = dst.top + h;
        } else {
            dst.left = (cw - sw) / 2;
            dst.top = (ch - sh) / 2;
            dst.right = dst.left + sw;
            dst.bottom = dst.top + sh;
        }
        image_->SetBlend(true);
        frames.StretchTo(picture, dst, previewFrame_);
    }

    const QFont font = CaptionFont();
    const QFontMetrics metrics(font);
    const QString text = FittedCaption(caption_, picture.Width(), metrics);
    const int textWidth = metrics.horizontalAdvance(text);
    const int textHeight = metrics.height();
    // The caption band starts at (1, 1) and is one pixel wider and taller than the text; it is red
    // while on air.
    picture.FillRect({1, 1, textWidth + 2, textHeight + 2}, onAir_ ? kCaptionRed : kCaptionBlack);
    QImage image = picture.Image();
    if (!image.isNull() && !text.isEmpty()) {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setFont(font);
        painter.setPen(QColor::fromRgba(kCaptionText));
        // The baseline at 2 plus the ascent puts the top of the text at y = 2, inside the band.
        painter.drawText(QPoint(2, 2 + metrics.ascent()), text);
    }
    image_->update();
}
