#include "support/ClipFixtures.h"

#include "support/PictureFixtures.h"
#include "support/ToolOutput.h"

#include <QFile>
#include <QStandardPaths>

#include <cstdint>

namespace fixtures {

bool HaveFfmpeg()
{
    return !QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty();
}

bool HaveEncoder(const QString& name)
{
    const ToolOutput r = RunToEnd(QStringLiteral("ffmpeg"), {QStringLiteral("-hide_banner"), QStringLiteral("-encoders")});
    return r.code == 0 && r.out.contains(" " + name.toLatin1() + " ");
}

bool MakeClip(const QString& path, const ClipOptions& o, QString* error)
{
    const QString raw = path + QStringLiteral(".bgra");
    {
        QByteArray pictures;
        for (int i = 0; i < o.frames; ++i) {
            // The pattern shifted by the frame number: every picture differs.
            const int n = o.firstFrame + i;
            TBitmap32 picture = Pattern(o.width, o.height);
            for (int y = 0; y < o.height; ++y)
                for (int x = 0; x < o.width; ++x) {
                    const Pixel32 p = picture.PixelAt(x, y);
                    picture.SetPixel(x, y, MakePixel(std::uint8_t(PixelR(p) + 40 * n), PixelG(p), std::uint8_t(PixelB(p) ^ (n * 7)), PixelA(p)));
                }
            pictures.append(reinterpret_cast<const char*>(picture.Bits()), qsizetype(picture.ByteSize()));
        }
        if (!WriteFile(raw, pictures)) {
            *error = QStringLiteral("cannot write ") + raw;
            return false;
        }
    }
    QStringList args{"-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgra",
                     "-s", QStringLiteral("%1x%2").arg(o.width).arg(o.height),
                     "-r", QString::number(o.fps), "-i", raw};
    args << o.codec << path;
    const ToolOutput r = RunToEnd(QStringLiteral("ffmpeg"), args);
    QFile::remove(raw);
    if (r.code != 0) {
        const QString said = QString::fromLocal8Bit(r.err).trimmed();
        *error = QStringLiteral("ffmpeg %1 failed (exit %2): %3")
                     .arg(args.join(QLatin1Char(' ')))
                     .arg(r.code)
                     .arg(said.isEmpty() ? QStringLiteral("it said nothing") : said);
        return false;
    }
    return true;
}

QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}   // namespace fixtures
