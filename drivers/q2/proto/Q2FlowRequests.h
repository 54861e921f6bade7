// Q2 requests of the panel's special work flows (stitching, template making)
// and of its stored (offline) images. Stack objects of the sending thread.
#pragma once

#include <cstdint>

#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2Request.h"
#include "drivers/q2/proto/Q2RequestParams.h"

namespace q2 {

/// 0xC3: id, second value (both LE32): 8 bytes.
class CQ2Request_GetImageByImageID : public CQ2RequestT<Q2CMD_GET_IMAGE_DATA_BY_IMAGE_ID> {
public:
    CQ2Request_GetImageByImageID(uint32_t imageId, uint32_t second);
};

/// 0xC5: 1, nTimeOut (LE32), the low bytes of the next four fields, then 248
/// zero bytes: 257 bytes.
class CQ2Request_EnterStitchingFlow : public CQ2RequestT<Q2CMD_ENTER_SPECIAL_WORK_FLOW> {
public:
    explicit CQ2Request_EnterStitchingFlow(const StitchingParams& params);
};

/// 0xC5: 2, value, then 255 bytes of 0xFF: 257 bytes.
class CQ2Request_EnterTemplateMakeFlow : public CQ2RequestT<Q2CMD_ENTER_SPECIAL_WORK_FLOW> {
public:
    explicit CQ2Request_EnterTemplateMakeFlow(uint8_t value);
};

/// 0xC6: 1, then 256 zero bytes: 257 bytes.
class CQ2Request_QuitStitchingFlow : public CQ2RequestT<Q2CMD_QUIT_SPECIAL_WORK_FLOW> {
public:
    CQ2Request_QuitStitchingFlow();
};

/// 0xC6: 2, value, then 255 bytes of 0xFF: 257 bytes.
class CQ2Request_QuitTemplateMakeFlow : public CQ2RequestT<Q2CMD_QUIT_SPECIAL_WORK_FLOW> {
public:
    explicit CQ2Request_QuitTemplateMakeFlow(uint8_t value);
};

/// 0xC8: 0, 0.
class CQ2Request_ClearStitchingImage : public CQ2RequestT<Q2CMD_CLEAR_STITCHING_IMAGE> {
public:
    CQ2Request_ClearStitchingImage();
};

/// 0xEA: 1, 3 (the short list); or 6, first (LE16), last (LE16).
class CQ2Request_GetOfflineImagesInfo : public CQ2RequestT<Q2CMD_UPLOAD_LOCAL_OFFLINE_IMG> {
public:
    CQ2Request_GetOfflineImagesInfo();
    CQ2Request_GetOfflineImagesInfo(uint16_t first, uint16_t last);
};

/// 0xEA: 2, first (LE16), last (LE16), user (32-byte text), password
/// (32-byte text), host address (4 bytes), port (BE16): 75 bytes; Flag1, Flag2.
class CQ2Request_StartUploadOfflineImages : public CQ2RequestT<Q2CMD_UPLOAD_LOCAL_OFFLINE_IMG> {
public:
    explicit CQ2Request_StartUploadOfflineImages(const UploadImagesParam& param);
};

/// 0xEA: 3.
class CQ2Request_StopUploadOfflineImage : public CQ2RequestT<Q2CMD_UPLOAD_LOCAL_OFFLINE_IMG> {
public:
    CQ2Request_StopUploadOfflineImage();
};

/// 0xEA: 7.
class CQ2Request_ClearOfflineImagesInfo : public CQ2RequestT<Q2CMD_UPLOAD_LOCAL_OFFLINE_IMG> {
public:
    CQ2Request_ClearOfflineImagesInfo();
};

} // namespace q2
