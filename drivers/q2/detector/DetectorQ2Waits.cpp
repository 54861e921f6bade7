// The list of every step wait of CDetectorQ2's actions (each is defined
// beside its actions).
#include "drivers/q2/detector/DetectorQ2Waits.h"

namespace q2 {

std::span<const CDetectorQ2::Waits::Entry> CDetectorQ2::Waits::All()
{
    static const Entry kAll[] = {
        StepOf("WaitAck", kAck),
        StepsOf("WaitPrepAck", kPrepAck),
        StepOf("WaitSingleAcqAck", kSingleAcqAck),
        StepsOf("WaitPrepSingleTimeAck", kPrepSingleTimeAck),
        StepOf("WaitPrepSingleTimeEnd", kPrepSingleTimeEnd),
        StepsOf("WaitAcq2Ack", kAcq2Ack),
        StepOf("WaitAcq2End", kAcq2End),
        StepsOf("WaitAcq2PreExpAck", kAcq2PreExpAck),
        StepOf("WaitExposureWindowClose", kExposureWindowClose),
        StepOf("WaitSequenceAck", kSequenceAck),
        StepOf("ReadDConfig", kReadDConfig),
        StepOf("WriteDConfig", kWriteDConfig),
        StepOf("DConfigWrittingRomT", kDConfigWrittingRomT),
        StepOf("RecoverConfig", kRecoverConfig),
        StepOf("DConfigReadingRom", kDConfigReadingRom),
        StepOf("DConfigWrittingRom", kDConfigWrittingRom),
        StepOf("WaitConnectSync", kConnectSync),
        StepOf("WaitConnectSyncBC", kConnectSyncBC),
        StepsOf("InitDevice", kInitDevice),
        StepOf("CheckOrphanImage", kOrphanImageCheck),
        StepsOf("WaitWriteCustomUserRom", kWriteCustomUserRom),
        StepOf("WaitReadCustomUserRom", kReadCustomUserRom),
        StepOf("SettingHWOffset", kSettingHWOffset),
        StepOf("CheckingHwOffset", kCheckingHwOffset),
        StepOf("SettingHWGain", kSettingHWGain),
        StepOf("SettingHWDefect", kSettingHWDefect),
        StepOf("WaitHwTemplateInfo", kHwTemplateInfo),
        StepOf("WaitTemplateFileList", kTemplateFileList),
        StepOf("WaitHwGenTemplateAck", kHwGenTemplateAck),
        StepOf("WaitHistoricalImageList", kHistoricalImageList),
        StepOf("WaitHistoricalImageListEx", kHistoricalImageListEx),
        StepOf("WaitUploadStart", kUploadStart),
        StepOf("WaitClearHistoricalImages", kClearHistoricalImages),
        StepOf("WaitImageByImageId", kImageByImageId),
        StepsOf("WaitOffsetCapture", kOffsetCapture),
        StepsOf("WaitCycleDarkCapture", kCycleDarkCapture),
        StepOf("WaitDarkCaptureAck", kDarkCaptureAck),
        StepOf("WaitFpdReadyForDark", kFpdReadyForDark),
        StepsOf("WaitOutExp", kOutExp),
        StepOf("WaitOutExpReenable", kOutExpReenable),
        StepsOf("WaitOutExpDisable", kOutExpDisable),
        StepOf("WaitSyncboxControl", kSyncboxControl),
        StepOf("WaitDeepSleepAck", kDeepSleepAck),
        StepOf("WaitFPDStartUp", kResetAck),
        StepsOf("Resetting", kResetting),
        StepOf("WaitSelectAck", kSelectAck),
        StepsOf("WaitSleep", kSleep),
        StepsOf("WaitWakeup", kWakeup),
        StepsOf("WaitBatteryInfo", kBatteryInfo),
        StepsOf("WaitRtcTime", kRtcTime),
        StepsOf("WaitWriteNetworkConfig", kWriteNetworkConfig),
        StepsOf("WaitShockLog", kShockLog),
        StepOf("WaitEnterTemplateMakeFlow", kEnterTemplateMakeFlow),
        StepOf("WaitQuitTemplateMakeFlow", kQuitTemplateMakeFlow),
        StepOf("WaitAsyncCmdFinish", kAsyncCmdAck),
    };
    return kAll;
}

} // namespace q2
