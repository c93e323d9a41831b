#pragma once
// Error classes of the database layer. They live outside any namespace so that the
// unhandled-error report names them exactly as written here (EIBClientError, ...).

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

/// Every database failure: the layer raises nothing else for a database problem.
class EDatabaseError : public std::runtime_error {
public:
    explicit EDatabaseError(const std::string& message) : std::runtime_error(message) {}
};

/// A failure with the server's classification: SQLCODE and the engine's own error code.
class EIBError : public EDatabaseError {
public:
    EIBError(const std::string& message, long sqlCode, long ibErrorCode,
             std::vector<long> codes = {})
        : EDatabaseError(message), sqlCode_(sqlCode), ibErrorCode_(ibErrorCode),
          codes_(std::move(codes)) {}
    /// The SQLCODE of a server-reported failure, 0 for one found by the layer.
    long SQLCode() const noexcept { return sqlCode_; }
    /// The engine's error code (the first code of the status vector), 0 when none.
    long IBErrorCode() const noexcept { return ibErrorCode_; }
    /// Every engine code of the status vector, in order (a wrapper such as "I/O error"
    /// comes first and the operating system's or the network's reason after it).
    const std::vector<long>& Codes() const noexcept { return codes_; }
    /// Whether `code` is among Codes().
    bool HasCode(long code) const noexcept {
        return std::find(codes_.begin(), codes_.end(), code) != codes_.end();
    }

private:
    long sqlCode_;
    long ibErrorCode_;
    std::vector<long> codes_;
};

namespace ibx {

/// Whether a failure says the connection is gone: the network lost, the server or the
/// database shut down. Nothing more can be done on it, and what it says afterwards is a
/// consequence. Classified by the engine codes of the status vector, not by the text.
bool IsConnectionLoss(const EIBError& error) noexcept;

/// Whether the server refused the login: the user unknown or the password wrong (it never
/// says which).
bool IsLoginRefused(const EIBError& error) noexcept;

/// Whether the engine refused to open a database for writing ("no permission for read-write
/// access to database ..."): the file, or its folder, is read-only to this process.
bool IsWriteAccessRefused(const EIBError& error) noexcept;

} // namespace ibx

/// Reported by the server or its client library.
class EIBInterBaseError : public EIBError {
public:
    using EIBError::EIBError;
};

/// Reported by the server with SQLCODE -551 (no permission for the role or user).
class EIBInterBaseRoleError : public EIBError {
public:
    using EIBError::EIBError;
};

/// Found by the layer itself, before or without asking the server; fixed texts.
class EIBClientError : public EIBError {
public:
    /// The refusals a program answers with advice of its own (which package, which key), so
    /// that it need not recognise them by their wording; every other one is Other.
    enum class Refusal {
        Other,
        ClientLibraryNotLoaded,
        DatabaseNameMissing,
        BadSetting,            ///< a key of the settings file holds a value that is refused
        PasswordFileUnreadable ///< the file that should hold the password cannot be read
    };
    explicit EIBClientError(const std::string& message, Refusal refusal = Refusal::Other)
        : EIBError(message, 0, 0), refusal_(refusal) {}
    Refusal Refused() const noexcept { return refusal_; }

private:
    Refusal refusal_;
};

/// An operating-system failure, such as a client library lacking an entry point.
/// Deliberately not a database error: nothing that handles database errors catches it.
class EOSError : public std::runtime_error {
public:
    explicit EOSError(const std::string& message) : std::runtime_error(message) {}
};
