/*
 * Builds the work-flow and stored-image requests. The first payload byte selects the flow (1
 * stitching, 2 template making) or the stored-image operation, because several classes share one
 * command code. The four flow requests are padded to kFlowPayload, with zeros for stitching and
 * 0xFF for template making.
 */
#include "drivers/q2/proto/Q2FlowRequests.h"

#include "framework/util/TextConvert.h"

namespace q2 {

namespace {

constexpr size_t kFlowPayload = 257;
constexpr size_t kTextField = 32;

} // namespace

CQ2Request_GetImageByImageID::CQ2Request_GetImageByImageID(uint32_t imageId, uint32_t second)
{
    AppendU32LE(imageId);
    AppendU32LE(second);
}

CQ2Request_EnterStitchingFlow::CQ2Request_EnterStitchingFlow(const StitchingParams& params)
{
    AppendU8(1);
    // The cast keeps the bit pattern, so a negative timeout of -1 goes out as FF FF FF FF.
    AppendU32LE(static_cast<uint32_t>(params.nTimeOut));
    // Only the low byte of each field is sent, in this order, at bytes 5 to 8: 300 (0x12C) would
    // arrive as 0x2C.
    for (int32_t field : {params.nMemoryAllocByCycles, params.bPreviewEnable, params.bStorage, params.nOffsetMode})
        AppendU8(static_cast<uint8_t>(field & 0xFF));
    // Must come last, since it fills from the length reached so far: 1 + 4 + 4 = 9, leaving 248.
    AppendFill(0, kFlowPayload - PayloadLength());
}

CQ2Request_EnterTemplateMakeFlow::CQ2Request_EnterTemplateMakeFlow(uint8_t value)
{
    AppendU8(2);
    AppendU8(value);
    AppendFill(0xFF, kFlowPayload - 2);
}

CQ2Request_QuitStitchingFlow::CQ2Request_QuitStitchingFlow()
{
    AppendU8(1);
    AppendFill(0, kFlowPayload - 1);
}

CQ2Request_QuitTemplateMakeFlow::CQ2Request_QuitTemplateMakeFlow(uint8_t value)
{
    AppendU8(2);
    AppendU8(value);
    AppendFill(0xFF, kFlowPayload - 2);
}

CQ2Request_ClearStitchingImage::CQ2Request_ClearStitchingImage() { AppendFill(0, 2); }

CQ2Request_GetOfflineImagesInfo::CQ2Request_GetOfflineImagesInfo()
{
    AppendU8(kQ2OfflineOpShortList);
    AppendU8(3);
}

CQ2Request_GetOfflineImagesInfo::CQ2Request_GetOfflineImagesInfo(uint16_t first, uint16_t last)
{
    AppendU8(kQ2OfflineOpLongList);
    AppendU16LE(first);
    AppendU16LE(last);
}

CQ2Request_StartUploadOfflineImages::CQ2Request_StartUploadOfflineImages(const UploadImagesParam& param)
{
    AppendU8(kQ2OfflineOpUpload);
    // Byte order is mixed in this payload: the range is little-endian, the port big-endian. 0x0102
    // is 02 01 here but 01 02 as a port.
    AppendU16LE(param.first);
    AppendU16LE(param.last);
    AppendTextField(WideToNarrow(param.user), kTextField);
    AppendTextField(WideToNarrow(param.password), kTextField);
    AppendIPv4(WideToNarrow(param.hostIp));
    AppendU16BE(param.port);
    SetFlags(true, true);
}

CQ2Request_StopUploadOfflineImage::CQ2Request_StopUploadOfflineImage() { AppendU8(kQ2OfflineOpStop); }

CQ2Request_ClearOfflineImagesInfo::CQ2Request_ClearOfflineImagesInfo() { AppendU8(kQ2OfflineOpClear); }

} // namespace q2
