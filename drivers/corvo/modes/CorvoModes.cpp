/*
 * Turns each image frame into a calibration record and hands both to the calibration plug-in, with
 * a variation for each acquisition mode. OnImage has Record fill in the record, then Correct
 * counts the frame in with the host and calls CorrectImage. Template runs wrap this in Enter and
 * Leave, which swap the correction option and put the old one back, so the two calls must be
 * paired. The offset run can also hold back a first frame, and compares two host attributes to
 * tell when it has enough frames.
 */
#include "drivers/corvo/modes/CorvoModes.h"

#include <cstring>

#include "catalogue/CatalogueIds.h"
#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/corvo/modes/CorvoModeKinds.h"
#include "drivers/q2/common/Q2ModeRules.h"
#include "fpd/IFpdCalibration.h"
#include "platform/log/Log.h"

namespace corvo {

namespace {

constexpr uint16_t kNoLine = 0xFFFF;
constexpr uint8_t kNoState = 0xFF;
/// The free-sync sub-flow whose offset run counts from the first frame.
constexpr int32_t kSubFlowCountsAtOnce = ids::Enm_FreesyncSubFlow_FFNR;

} // namespace

FpdCaliFrameInfo AcquireImgMode::Record(uint16_t frame, int32_t prefix, Info variant) const
{
    // The panel's free-sync pushes write the marks on the connection's
    // thread: the frame takes the values of the moment it is handed over.
    const CorvoFrameMarks marks = m_host.FrameMarks();
    FpdCaliFrameInfo info;
    // Whatever the lines below leave unset reaches the plug-in as zero.
    std::memset(&info, 0, sizeof info);
    info.frameNumber = frame;
    info.frameKind = static_cast<uint32_t>(prefix);
    info.exposureDelay = static_cast<uint32_t>(marks.acqFrameInfo);
    info.firstPacketTick = static_cast<uint32_t>(marks.frameInfoWord);
    const int32_t line = marks.freeSyncLine;
    const uint8_t state = marks.freeSyncState;
    info.exposureLine = kNoLine;
    info.exposureStatus = kNoState;
    switch (variant) {
    case Info::kNormal: break;
    case Info::kFreeSync:
        if (line >= 0) {
            info.exposureLine = static_cast<uint16_t>(line);
            info.exposureStatus = state;
        }
        break;
    case Info::kSequence: info.exposureStatus = 0; break;
    case Info::kTemplate:
        // Nothing is tested here, unlike the free-sync case: a line of -1 is cut to 0xFFFF, the
        // same as kNoLine, while the state is still copied as it stands.
        info.exposureLine = static_cast<uint16_t>(line);
        info.exposureStatus = state;
        break;
    }
    return info;
}

void AcquireImgMode::Correct(const uint8_t* data, int32_t length, const FpdCaliFrameInfo& info,
                             bool offsetRun) const
{
    IFpdCalibration* calibration = m_host.CalibrationPlugin();
    // The frame is dropped before it is counted in, so the host counts no correction that nothing
    // would answer.
    if (calibration == nullptr) return;
    // Counted in before the plug-in may answer it on its own thread.
    m_host.CountInCorrection(info, offsetRun);
    calibration->CorrectImage(data, length, &info);
}

void AcquireImgMode::PostEnd(uint32_t message) const { m_host.Post(message); }

// --- Template runs ---------------------------------------------------------

void CalibrationMode::Enter()
{
    // Must be read before SetCorrectOption replaces it: Leave restores this value, and the gain
    // run's RunOption works from it.
    m_savedOption = m_host.ReadAttrInt(ids::Attr_CurrentCorrectOption);
    if (CLog* log = m_host.ModeLog()) log->debug("RecordCalibrationMode:0x%x", m_savedOption);
    m_host.SetCorrectOption(RunOption());
}

void CalibrationMode::Leave() { m_host.SetCorrectOption(m_savedOption); }

void CreateOffsetFile::Enter()
{
    m_skip = m_host.ReadAttrInt(ids::Attr_UROM_FreesyncSubFlow) == kSubFlowCountsAtOnce ? 0 : 1;
    CalibrationMode::Enter();
}

void CreateOffsetFile::Leave()
{
    // Before the next mode is current: a dark frame the plug-in is handing
    // back this moment is settled as this run's.
    m_host.EndOffsetRun();
    CalibrationMode::Leave();
    m_skip = 0;
}

int32_t CreateOffsetFile::GetMode() { return corvomode::kOffsetTemplate; }

void CreateOffsetFile::OnImage(uint16_t frame, const uint8_t* data, int32_t length, int32_t prefix, q2::Q2FrameTag)
{
    // While IsAcq2Mode(true) holds, m_skip is not looked at, so even the first frame goes to the
    // plug-in.
    if (m_host.IsAcq2Mode(true) || m_skip <= 0) {
        CorrectWith(Info::kSequence, frame, data, length, prefix, true);
        // The plug-in counts the frame before CorrectImage returns.
        if (m_host.ReadAttrInt(ids::Attr_OffsetValidFrames) == m_host.ReadAttrInt(ids::Attr_OffsetTotalFrames))
            m_host.Post(corvomsg::kMsgOffsetFramesDone);
        return;
    }
    // With m_skip at 1, a frame that counts brings it to 0 and posts kMsgSkippedFramesDone; one
    // that does not leaves it at 1 and posts kMsgAcquireEnd. Either way this frame never reaches
    // the plug-in.
    const bool counts = q2::OffsetSkipCounts(m_host.ReadAttrInt(ids::Attr_UROM_TriggerMode), prefix);
    const int32_t left = counts ? --m_skip : m_skip;
    m_host.Post(left <= 0 ? corvomsg::kMsgSkippedFramesDone : corvomsg::kMsgAcquireEnd);
}

int32_t CreateGainFile::GetMode() { return corvomode::kGainTemplate; }

int32_t CreateGainFile::RunOption()
{
    return q2::GainTemplateOption(SavedOption(), m_host.IsAcq2Mode(true),
                                  m_host.ReadAttrInt(ids::Attr_UROM_ProductNo),
                                  m_host.ReadAttrInt(ids::Cfg_Acq2SubFlow) == 0);
}

int32_t CreateDefectFile::GetMode() { return corvomode::kDefectTemplate; }

int32_t CreateDefectFile::RunOption() { return q2::DefectTemplateOption(m_host.IsAcq2Mode(true)); }

std::unique_ptr<q2::AcquireImgMode> MakeAcquireMode(ICorvoModeHost& host, int32_t kind)
{
    switch (kind) {
    case corvomode::kNormal: return std::make_unique<NormalAcquire>(host);
    case corvomode::kFreeSync: return std::make_unique<FreeSyncAcquire>(host);
    case corvomode::kSequence: return std::make_unique<SequenceAcquire>(host);
    case corvomode::kOffsetTemplate: return std::make_unique<CreateOffsetFile>(host);
    case corvomode::kGainTemplate: return std::make_unique<CreateGainFile>(host);
    case corvomode::kDefectTemplate: return std::make_unique<CreateDefectFile>(host);
    // Ids 7 and 8 of corvomode have no case above and end here too, so a caller must test the
    // result.
    default: return nullptr;
    }
}

} // namespace corvo
