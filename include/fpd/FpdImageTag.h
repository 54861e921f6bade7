// The ids of an image's properties (the FpdAttrEntry records that an image
// event's descriptor carries) by name: the items of the enumeration
// Enm_ImageTag. 256 to 306 are the TIFF tags of the same meaning, which a
// TIFF file of the image uses; the others are the kit's own tags. Plain
// constants: any thread, any module.
#pragma once

#include <cstdint>

namespace fpd {

// Match these numbers against FpdAttrEntry::id while walking the descriptor's propertyCount
// records; nothing here fixes the order of the records. In a mailbox image event, record i starts
// at payload offset 32 + width x height x 2 + i x 528: for 1000 x 1000 pixels, record 0 lies at
// 2,000,032 and record 1 at 2,000,560.
inline constexpr int32_t kImageTagWidth = 256;
inline constexpr int32_t kImageTagHeight = 257;
inline constexpr int32_t kImageTagBitsPerSample = 258;
inline constexpr int32_t kImageTagCompression = 259;
inline constexpr int32_t kImageTagPhotoMetric = 262;
inline constexpr int32_t kImageTagDescription = 270;
inline constexpr int32_t kImageTagMaker = 271;
inline constexpr int32_t kImageTagModel = 272;
// In memory the pixels are reached through FpdImageDesc::pixels, or at payload offset 32 in the
// mailbox; strip offsets and byte counts (279) only make sense inside a TIFF file.
inline constexpr int32_t kImageTagStripOffsets = 273;
inline constexpr int32_t kImageTagOrientation = 274;
inline constexpr int32_t kImageTagSamplePerPixel = 277;
inline constexpr int32_t kImageTagRowsPerStrip = 278;
inline constexpr int32_t kImageTagStripByteCounts = 279;
inline constexpr int32_t kImageTagXResolution = 282;
inline constexpr int32_t kImageTagYResolution = 283;
inline constexpr int32_t kImageTagResolutionUnit = 296;
inline constexpr int32_t kImageTagSoftware = 305;
inline constexpr int32_t kImageTagDateTime = 306;
// TIFF leaves tags from 32768 upward to private use, so the kit's own numbers cannot collide with
// the baseline tags above.
inline constexpr int32_t kImageTagFrameNo = 32769;
inline constexpr int32_t kImageTagTemperature = 32770;
inline constexpr int32_t kImageTagRealFrequency = 32771;
inline constexpr int32_t kImageTagExposureDelay = 32772;
inline constexpr int32_t kImageTagAcquireTime = 32773;
inline constexpr int32_t kImageTagKV = 32774;
inline constexpr int32_t kImageTagMA = 32775;
inline constexpr int32_t kImageTagMS = 32776;
inline constexpr int32_t kImageTagSID = 32777;
inline constexpr int32_t kImageTagDose = 32778;
inline constexpr int32_t kImageTagExposureLine = 32779;
// The calibration plug-in supplies this in FpdCaliFrameInfo::correctFlag, just as averageValue
// belongs to 32787 and centreValue to 32788.
inline constexpr int32_t kImageTagCorrectFlag = 32780;
inline constexpr int32_t kImageTagBinningMode = 32781;
inline constexpr int32_t kImageTagXRayWindow = 32782;
inline constexpr int32_t kImageTagFrameRate = 32783;
inline constexpr int32_t kImageTagBodyPartSection = 32784;
inline constexpr int32_t kImageTagBodyPart = 32785;
inline constexpr int32_t kImageTagDoseRate = 32786;
inline constexpr int32_t kImageTagAvgValue = 32787;
inline constexpr int32_t kImageTagCenterValue = 32788;
inline constexpr int32_t kImageTagImageQualityNG = 32789;
inline constexpr int32_t kImageTagLagPositionNG = 32790;
inline constexpr int32_t kImageTagVantorProductNO = 32791;
inline constexpr int32_t kImageTagExposureStatus = 32792;
inline constexpr int32_t kImageTagImageID = 32793;
// The numbering jumps here from 32793 to 40962, so a plain range check would also accept the 8168
// unassigned ids between them.
inline constexpr int32_t kImageTagFirmwareVer = 40962;
inline constexpr int32_t kImageTagSoftwareVer = 40963;
inline constexpr int32_t kImageTagFpdSerialNo = 40964;
inline constexpr int32_t kImageTagFilter = 40965;
inline constexpr int32_t kImageTagCheckID = 40966;
inline constexpr int32_t kImageTagPatientID = 40967;
// Check the record's type before reading a value; a text of 512 bytes has no terminating zero.
inline constexpr int32_t kImageTagPatientName = 40968;
inline constexpr int32_t kImageTagPatientGender = 40969;
inline constexpr int32_t kImageTagPatientAge = 40970;
inline constexpr int32_t kImageTagPatientWeight = 40971;
inline constexpr int32_t kImageTagPatientHeight = 40972;
inline constexpr int32_t kImageTagPatientSize = 40973;

} // namespace fpd
