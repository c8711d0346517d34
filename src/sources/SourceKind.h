#pragma once
// Which frame source a logo file goes to, by its extension (any letter
// case): an image sequence (TTGASource), a clip (TAviSource), or else a
// still picture (LoadGraphic). These tables are the only place that says so.

#include <QString>
#include <QStringList>

enum class SourceKind { Still, Sequence, Clip };

// Lower case, each with its ".".
QStringList SequenceExtensions();   // ".tga", ".png": a file without numbered neighbours is one frame
QStringList ClipExtensions();       // ".avi", ".mov"
// The extensions a picture reader knows (PictureFile.h) that are neither a
// sequence's nor a clip's.
QStringList StillExtensions();

// The source of fileName: Sequence or Clip by the tables above, else Still
// (also for an extension no reader knows, which then loads as the placeholder).
SourceKind SourceKindOf(const QString& fileName);
