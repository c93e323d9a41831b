#include "password_prompt.h"

#include <QInputDialog>
#include <QLineEdit>

#include <array>

bool ReachedThroughServer(std::string_view databaseName) {
    constexpr std::array<std::string_view, 4> protocols = {"inet://", "inet4://", "inet6://",
                                                           "wnet://"};
    for (std::string_view protocol : protocols)
        if (databaseName.starts_with(protocol))
            return true;
    if (databaseName.starts_with("\\\\"))
        return true;
    // "host:path" or "host/port:path": something before the first colon that is not the
    // start of a file path.
    const std::size_t colon = databaseName.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return false;
    const std::string_view before = databaseName.substr(0, colon);
    return !before.starts_with("/") && !before.starts_with(".") && !before.starts_with("~");
}

std::optional<std::string> AskPassword(QWidget* parent) {
    QInputDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("Пароль"));
    dialog.setLabelText(QStringLiteral("Пароль для подключения к базам данных:"));
    dialog.setTextEchoMode(QLineEdit::Password);
    dialog.setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhHiddenText);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    QString typed = dialog.textValue();
    const QByteArray utf8 = typed.toUtf8();
    std::string password(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    // Qt keeps its own copies as long as the dialog lives; ours go as soon as they are used.
    typed.fill(QChar(u'\0'));
    dialog.setTextValue(QString());
    return password;
}
