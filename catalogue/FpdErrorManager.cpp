/*
 * Feeds the constant result codes to the base table, one AddError call per row.
 */
#include "catalogue/FpdErrorManager.h"

#include "catalogue/ErrorCatalogue.h"
#include "catalogue/QuotedText.h"

void CFpdErrorManager::BuildTable()
{
    for (const catalogue::ErrorRow& row : catalogue::ErrorRows())
        AddError({row.code, catalogue::QuotedText(row.message), catalogue::QuotedText(row.hint)});
}
