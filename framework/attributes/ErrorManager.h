// CErrorManager: the base of the error catalogue's manager, a map from
// result code to its message and hint.
//
// A concrete manager fills the map in BuildTable (with AddError); the
// detector calls BuildTable once right after construction. Afterwards the map
// is read-only and may be read from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>

/// One row of the error catalogue. The texts are stored as the catalogue
/// gives them, with a double-quote character at the start and at the end.
struct ErrorDef {
    int32_t code = 0;
    std::string message;
    std::string hint;
};

class CErrorManager {
public:
    using ErrorTable = std::map<int32_t, ErrorDef>;

    CErrorManager() = default;
    virtual ~CErrorManager() = default;
    CErrorManager(const CErrorManager&) = delete;
    CErrorManager& operator=(const CErrorManager&) = delete;

    virtual void BuildTable() = 0;

    /// The row of `code`, or null.
    const ErrorDef* Find(int32_t code) const;
    /// Every row, in ascending code order.
    const ErrorTable& Errors() const { return m_errors; }

protected:
    /// Adds the row under its code, replacing an earlier row of the code.
    void AddError(ErrorDef row);

private:
    ErrorTable m_errors;
};
