/*
 * Reads single command parameters by index, with one shared presence test guarding both readers'
 * array access.
 */
#include "detector/InvokeParams.h"

#include "framework/attributes/AttrValue.h"

namespace {

bool Present(const FpdParam* params, int32_t count, int32_t index)
{
    // With count 1 only index 0 passes; a zero or negative count admits none.
    return params != nullptr && index >= 0 && index < count;
}

} // namespace

int32_t IntParam(const FpdParam* params, int32_t count, int32_t index)
{
    // Kind and type are not tested here.
    return Present(params, count, index) ? params[index].value.intValue : 0;
}

std::string TextParam(const FpdParam* params, int32_t count, int32_t index)
{
    return Present(params, count, index) ? ReadTextField(params[index].value.text, kFpdAttrTextSize) : std::string();
}
