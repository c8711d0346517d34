#include "FrameDumper.h"

#include "platform/Bitmap32.h"
#include "platform/Log.h"
#include "platform/SharedMemory.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <unistd.h>

#include <QDir>
#include <QImageWriter>
#include <QSaveFile>

FrameDumper::FrameDumper(const QString& dir, int every) : dir_(dir), every_(every < 1 ? 1 : every)
{
    if (const QString why = MakeFolder(dir_); !why.isEmpty())
        qCWarning(lcLink).noquote() << why;
}

QString FrameDumper::MakeFolder(const QString& dir)
{
    const std::filesystem::path path(dir.toStdString());
    std::error_code error;
    if (std::filesystem::exists(path, error) && !std::filesystem::is_directory(path, error))
        return QStringLiteral("the dump folder %1 is not a folder").arg(dir);
    std::filesystem::create_directories(path, error);
    if (error)
        return QStringLiteral("cannot make the dump folder %1: %2").arg(dir, QString::fromStdString(error.message()));
    if (::access(path.c_str(), W_OK | X_OK) != 0)
        return QStringLiteral("cannot write into the dump folder %1: %2")
            .arg(dir, QString::fromStdString(SharedMemory::SystemMessage(errno)));
    return {};
}

QString FrameDumper::FileName(int layer, std::int64_t frame)
{
    return QStringLiteral("layer%1_%2.png").arg(layer).arg(frame, 6, 10, QLatin1Char('0'));
}

void FrameDumper::Take(int layer, TBitmap32& picture)
{
    if (layer < 0 || layer >= layer::kLayerCount)
        return;
    const std::int64_t frame = frames_[std::size_t(layer)]++;
    if (frame % every_ != 0 || picture.Empty())
        return;

    // Format_ARGB32 is straight alpha: the PNG writer stores its B,G,R,A
    // words as R,G,B,A bytes without premultiplying.
    const QImage image = picture.Image();
    QSaveFile file(QDir(dir_).filePath(FileName(layer, frame)));
    bool ok = file.open(QIODevice::WriteOnly);
    if (ok) {
        QImageWriter writer(&file, "png");
        writer.setQuality(80);   // zlib level 1: fast, the dump runs inside the reading loop
        ok = writer.write(image) && file.commit();
    }
    if (!ok && !errorLogged_) {
        qCWarning(lcLink).noquote() << "cannot write" << file.fileName() << ":" << file.errorString();
        errorLogged_ = true;
    }
}
