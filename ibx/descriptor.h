#pragma once
// The descriptor storage of one prepared statement (an XSQLDA and its variables). Internal
// to the layer: only the statement and the values include it.

#include "ibx/sqlvar.h"

#include <ibase.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ibx {

/// An XSQLDA with typed, aligned storage for each of its variables.
class SqlDescriptor {
public:
    explicit SqlDescriptor(int count);
    SqlDescriptor(const SqlDescriptor&) = delete;
    SqlDescriptor& operator=(const SqlDescriptor&) = delete;

    XSQLDA* Get() noexcept { return reinterpret_cast<XSQLDA*>(raw_.data()); }
    /// Whether the server described more variables than there is room for.
    bool NeedsResize() noexcept { return Get()->sqld > Get()->sqln; }
    /// Room for `count` variables; the variables are made again by Setup.
    void Resize(int count);
    /// Creates the variables after a describe: storage for columns, remembers parameter types.
    void Setup(bool forOutput);
    int Count() noexcept { return Get()->sqld; }
    TIBXSQLVAR& operator[](int index) { return vars_[static_cast<std::size_t>(index)]; }
    /// No row delivered: every column reads NULL.
    void ClearValues() noexcept;
    /// Every parameter back to NULL, its storage kept.
    void ResetParams();
    /// Remembers which places repeat a name of an earlier place (`names` holds one name per
    /// variable, empty for an unnamed "?"), once per prepared text.
    void SetNames(const std::vector<std::string>& names);
    /// A name used more than once carries the value given to its first place.
    void CopyRepeatedNames();

private:
    /// (place, first place of its name) for each place that repeats a name.
    std::vector<std::pair<std::size_t, std::size_t>> repeats_;
    std::vector<std::uint64_t> raw_;
    std::vector<TIBXSQLVAR> vars_; ///< made once per Setup; references stay valid until the next
};

} // namespace ibx
