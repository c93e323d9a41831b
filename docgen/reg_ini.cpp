/*
 * Turns the settings key table, which the manual pages' key sections also read, into INI text: a
 * wrapped introduction, one section header, then each key's help above its name=example line.
 */
#include "docgen/documents.h"

#include "transfer/program_help.h"
#include "transfer/settings.h"

namespace {

/// `text` as comment lines of at most 80 columns.
std::string Comment(const std::string& text) {
    std::string lines;
    // Wrapping at 78 leaves room for the two characters of "; ", which makes 80.
    for (const std::string& line : WrappedLines(text, 78))
        lines += "; " + line + "\n";
    return lines;
}

} // namespace

std::string ShippedSettingsFile() {
    std::string text = Comment(
        "Read by DailyTransfer and RangeTransfer at every start (through the link "
        "/usr/lib/labtransfer/Reg.INI). A database name is a plain file path (opened by the "
        "embedded engine), host:path or host/port:path (a Firebird server). See "
        "DailyTransfer(1). The user name comes from ISC_USER, the password from a file or "
        "ISC_PASSWORD; for the scheduled run they are in /etc/labtransfer/environment and "
        "/etc/labtransfer/password. Made from /usr/share/labtransfer/Reg.INI at the first "
        "install; upgrades leave this file alone and keep that copy current (compare them for "
        "new keys).");
    text += "[options]\n";
    bool optional = false;
    for (const KeyHelp& key : SettingsKeysHelp()) {
        // An empty Default marks a required key, as in KeysSection; its line is written live, with
        // the example as its value.
        if (key.Default.empty()) {
            text += Comment(key.Help) + key.Name + "=" + key.Example + "\n";
            continue;
        }
        // Written once, before the first key with a default, so a required key listed after that
        // would appear under this heading.
        if (!optional)
            text += Comment("Optional, each with its default (an example where it has none):");
        optional = true;
        // A folder or file name says what it must be in its own words.
        text += Comment(key.Help + (key.NamesAPath ? "" : " (" + key.Expected + ")")) + ";" +
                key.Name + "=" + key.Example + "\n";
    }
    return text;
}
