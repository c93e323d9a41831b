#pragma once
// The window's boxes and their texts: the default error report, the plain message (a test not
// copied, the end of a run), the connection failure question, and the title they share.

#include <QString>

#include <exception>
#include <stdexcept>
#include <string>

/// An error the window raises itself. Its text is already Unicode (UTF-8), unlike the
/// server's texts, which arrive as WIN1251 bytes.
class EPeriodError : public std::runtime_error {
public:
    explicit EPeriodError(const std::string& utf8Message) : std::runtime_error(utf8Message) {}
};

/// The per-test failure message for an indicator name given as WIN1251 bytes.
QString AnalysisFailureText(const std::string& indicatorNameWin1251);

/// The text of the default error report: the error's message, decoded from WIN1251 unless the
/// window raised it itself, with the report's full stop rule applied.
QString DefaultErrorText(const std::exception& error);

/// The title of the program's boxes: ApplicationTitle of the running executable.
QString ProgramTitle();

/// The default error report: a modal box titled with the program's title, the error icon,
/// one OK button and DefaultErrorText(error). Returns when it is closed.
void ShowDefaultErrorReport(const std::exception& error);

/// The default error report for a refused settings value (it names the file and the key),
/// shown before the connection failure question, which names neither; nothing for any other
/// error.
void ShowSettingsRefusal(const std::exception& error);

/// A plain message box: the program's title, no icon, the text, one OK button (Enter and Esc
/// press it). With `details`, the box offers them behind its details button (Qt's detailed
/// text). Returns when it is closed.
void ShowPlainMessage(const QString& text, const QString& details = QString());

/// The connection failure dialog; true when the operator answered "OK", false for "Cancel",
/// Esc or closing it by its title bar.
bool AskConnectionFailure();
