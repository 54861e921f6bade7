// A template of one image (the lag template): block 0 holds the image bytes,
// the header its width and height. The caller sets the type tag. Used by one
// operation at a time.
#pragma once

#include "framework/files/FpdFileBase.h"

class CCommonTemplateFile : public CFpdFileBase {
public:
    /// One empty block.
    CCommonTemplateFile();
    ~CCommonTemplateFile() override;

    /// Sets width and height and makes the block list one block holding a
    /// copy of `length` bytes of `data` (caller-owned). 20 (object unchanged)
    /// for a width or height not in 1..65535, or no data.
    int SetImage(int width, int height, const uint8_t* data, uint32_t length);
};
