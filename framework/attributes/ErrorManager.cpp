/*
 * Stores and looks up error rows by their code.
 */
#include "framework/attributes/ErrorManager.h"

#include <utility>

const ErrorDef* CErrorManager::Find(int32_t code) const
{
    const auto it = m_errors.find(code);
    return it != m_errors.end() ? &it->second : nullptr;
}

void CErrorManager::AddError(ErrorDef row)
{
    const int32_t code = row.code;
    // Replacing assigns in place, so pointers from Find stay valid.
    m_errors.insert_or_assign(code, std::move(row));
}
