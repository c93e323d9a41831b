#pragma once

#include <QString>

/// The title the program gives its message boxes, made from the executable's file name: no
/// directory, nothing from the first "." on, the first letter as it is and the rest in lower case.
QString ApplicationTitle(const QString& executablePath);
