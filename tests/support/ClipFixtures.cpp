#include "support/ClipFixtures.h"

#include "support/PictureFixtures.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <cstdint>

namespace fixtures {

bool HaveFfmpeg()
{
    return !QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty();
}

bool HaveEncoder(const QString& name)
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), {QStringLiteral("-hide_banner"), QStringLiteral("-encoders")});
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return false;
    return p.readAllStandardOutput().contains(" " + name.toLatin1() + " ");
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
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), args);
    const bool done = p.waitForFinished(-1);
    QFile::remove(raw);
    if (!done || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        const QString said = QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
        *error = QStringLiteral("ffmpeg %1 failed: %2").arg(args.join(QLatin1Char(' ')), said.isEmpty() ? p.errorString() : said);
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
