/*
 * Compares the device and inode written in JOURNAL_STREAM with those fstat reports for standard
 * error, and separately puts a syslog priority prefix before each line of a text.
 */
#include "platform/journal.h"

#include "platform/text_lines.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>

namespace platform {

bool JournalStreamNames(std::string_view journalStream, unsigned long long device,
                        unsigned long long inode) {
    const auto colon = journalStream.find(':');
    if (colon == std::string_view::npos)
        return false;
    const auto number = [](std::string_view digits, unsigned long long& value) {
        const auto* end = digits.data() + digits.size();
        // from_chars stops quietly at the first non-digit, so "12x" would give 12; stop == end
        // refuses it, and a number too large sets error.
        const auto [stop, error] = std::from_chars(digits.data(), end, value);
        return !digits.empty() && error == std::errc{} && stop == end;
    };
    unsigned long long namedDevice = 0, namedInode = 0;
    // With "8:" the second part is empty and refused; "8:12:3" fails at its second colon.
    return number(journalStream.substr(0, colon), namedDevice) &&
           number(journalStream.substr(colon + 1), namedInode) && namedDevice == device &&
           namedInode == inode;
}

bool StandardErrorIsJournal() {
    const char* journalStream = std::getenv("JOURNAL_STREAM");
    struct stat status {};
    // An unset variable must return here, since a string_view cannot be made from a null pointer.
    if (journalStream == nullptr || fstat(STDERR_FILENO, &status) != 0)
        return false;
    return JournalStreamNames(journalStream, status.st_dev, status.st_ino);
}

std::string WithPriority(Priority priority, std::string_view text) {
    // Built by appending: GCC 12 at -O2 warns falsely (-Wrestrict) about a chain of "+".
    std::string prefix = "<";
    prefix += std::to_string(static_cast<int>(priority));
    prefix += '>';
    std::string result;
    // Ends because TakeLine shortens text; empty text gives an empty result, without a prefix.
    while (!text.empty()) {
        result += prefix;
        result += TakeLine(text);
        result += '\n';
    }
    return result;
}

} // namespace platform
