#pragma once
// Whether standard error is the systemd journal, and its syslog priority prefixes.

#include <string>
#include <string_view>

namespace platform {

/// Syslog priorities a line may carry in the journal.
enum class Priority { Error = 3, Warning = 4, Info = 6 };

/// Whether JOURNAL_STREAM ("device:inode", set by systemd for a service's output) names the
/// file that standard error is now. A stream redirected by the service's own command, or a
/// variable inherited by a process started from a service, does not count.
bool StandardErrorIsJournal();

/// Whether JOURNAL_STREAM's value names the file with this device and inode.
bool JournalStreamNames(std::string_view journalStream, unsigned long long device,
                        unsigned long long inode);

/// text with "<N>" before each of its lines, N the priority, and the carriage returns of CR LF
/// line ends dropped (the journal keeps them as part of the message). A final line without a
/// line end gets one.
std::string WithPriority(Priority priority, std::string_view text);

} // namespace platform
