#include "StartFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString StartFolder(const QString& ownFolder)
{
    // Asked of the system (access()), so a read-only mount counts as unwritable, for root too.
    if (QFileInfo(ownFolder).isWritable())
        return ownFolder + u'/';
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    QDir().mkpath(pictures);
    return pictures + u'/';
}
