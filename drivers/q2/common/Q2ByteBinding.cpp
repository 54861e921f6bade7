/*
 * Lets int and enumeration attributes work directly on single bytes of a driver's buffer: the
 * attribute gets the byte's address and a getter and setter that touch just that byte.
 */
#include "drivers/q2/common/Q2ByteBinding.h"

#include <atomic>

#include "catalogue/CatalogueIds.h"
#include "framework/attributes/Attr.h"
#include "framework/attributes/AttrManager.h"

namespace q2 {

namespace {

void ByteGetter(void* value, int32_t* out)
{
    // For a null address the caller's output keeps its old value.
    if (value != nullptr) *out = std::atomic_ref<uint8_t>(*static_cast<uint8_t*>(value)).load(std::memory_order_relaxed);
}

void ByteSetter(void* value, int32_t in)
{
    // The cast keeps the low byte: 300 is stored as 44, and -1 reads back as 255.
    if (value != nullptr)
        std::atomic_ref<uint8_t>(*static_cast<uint8_t*>(value)).store(static_cast<uint8_t>(in), std::memory_order_relaxed);
}

} // namespace

bool BindAttrToByte(CAttr* attr, uint8_t* byte)
{
    if (attr == nullptr) return false;
    const EAttrDataType type = attr->DataType.Get();
    if (type != AttrData_Int && type != AttrData_Enum) return false;
    // Address and accessors belong together, since the accessors are what limit each access to one
    // byte.
    attr->BindValue(byte);
    attr->SetIntGetter(&ByteGetter);
    attr->SetIntSetter(&ByteSetter);
    return true;
}

std::vector<std::string> BindReadoutBytes(const CAttrManager& attrs, uint8_t* readout)
{
    // One failure does not stop the other binding; an empty list means both succeeded.
    std::vector<std::string> failed;
    if (!BindAttrToByte(attrs.Find(ids::Attr_RdResult_OutExpState), readout + 2))
        failed.emplace_back("Attr_RdResult_OutExpState");
    if (!BindAttrToByte(attrs.Find(ids::Attr_RdResult_AutoSleepState), readout + 3))
        failed.emplace_back("Attr_RdResult_AutoSleepState");
    return failed;
}

} // namespace q2
