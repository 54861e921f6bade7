/*
 * Fills the template's header and its single block from a caller's image, after checking the
 * arguments.
 */
#include "framework/files/CommonTemplateFile.h"

#include "fpd/FpdResult.h"

CCommonTemplateFile::CCommonTemplateFile()
{
    GetBlocks().resize(1);
}

CCommonTemplateFile::~CCommonTemplateFile() = default;

int CCommonTemplateFile::SetImage(int width, int height, const uint8_t* data, uint32_t length)
{
    // The header keeps width and height as u16.
    if (width <= 0 || height <= 0 || width > UINT16_MAX || height > UINT16_MAX || data == nullptr)
        return fpd::kInvalidParamValue;
    // Copied before anything is changed: if the allocation throws, the header and the old block
    // stay as they were.
    CDataBlock image(data, length);
    SetWidth(static_cast<uint16_t>(width));
    SetHeight(static_cast<uint16_t>(height));
    std::vector<CDataBlock>& blocks = GetBlocks();
    blocks.resize(1);
    blocks[0] = std::move(image);
    return fpd::kOk;
}
