#include "app_title.h"

#include <QFileInfo>

QString ApplicationTitle(const QString& executablePath) {
    // baseName() is the file name up to its first dot, which is exactly the cut we need.
    const QString name = QFileInfo(executablePath).baseName();
    if (name.isEmpty())
        return name;
    return name.left(1) + name.mid(1).toLower();
}
