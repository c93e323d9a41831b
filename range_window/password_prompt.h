#pragma once
// The operator's password: asked for in a masked dialog when a database is reached through a
// server and no password was set, kept in memory only.

#include <optional>
#include <string>
#include <string_view>

class QWidget;

/// Whether a Firebird database name goes through a server: "host:path", "host/port:path",
/// "inet://host/path" and the like, or a Windows share "\\host\path"; a plain file path or an
/// alias is opened by the embedded engine, which asks for no password.
bool ReachedThroughServer(std::string_view databaseName);

/// The masked password dialog; the text typed, as UTF-8, or nothing when the operator
/// cancelled it (Cancel, Esc or its close button).
std::optional<std::string> AskPassword(QWidget* parent);
