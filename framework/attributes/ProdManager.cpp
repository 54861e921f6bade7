/*
 * Keeps product rows by number; Find hands out pointers into the map itself.
 */
#include "framework/attributes/ProdManager.h"

#include <utility>

const ProductDef* CProdManager::Find(int32_t prodNo) const
{
    const auto it = m_products.find(prodNo);
    return it != m_products.end() ? &it->second : nullptr;
}

void CProdManager::AddProduct(ProductDef row)
{
    const int32_t prodNo = row.prodNo;
    // An existing row is overwritten in place, so earlier Find pointers see the new data.
    m_products.insert_or_assign(prodNo, std::move(row));
}
