// Acquisitions of Q1.so stopped or aborted on the simulated Q1 panel: a
// continuous one while SimCalibration keeps the machine waiting in a
// correction (the frames received before the stop pile up behind that
// frame, more come while the stop waits for the machine), and an
// inner-trigger shot aborted before its image, which comes after the end.
// Every frame the panel sent that does not reach the client is named by its
// number in the log (given up in the plug-in, not yet handed to it, or
// refused for want of room), whether it came before the stop or after it.
#include <cctype>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/q1/tests/Q1TemplateEndToEnd.h"
#include "testing/TextChecks.h"

namespace q1 {

namespace {

using namespace simq1;
using namespace q1test;

struct StopNamingCase {
    const char* name;
    /// A continuous acquisition held in the plug-in, else an inner-trigger
    /// shot whose image comes late.
    bool stream;
    /// Ended by Abort(), else by Cmd_StopAcq.
    bool abort;
    /// The frames sent, and those of them dropped, at least.
    size_t leastSent;
    size_t leastDropped;
};

void PrintTo(const StopNamingCase& c, std::ostream* os) { *os << c.name; }

class Q1StopNamesDroppedFramesTest : public Q1TemplateEndToEndTest,
                                     public ::testing::WithParamInterface<StopNamingCase> {
protected:
    /// The frame numbers the panel began sending, in order.
    std::vector<uint32_t> FramesSent()
    {
        const std::string prefix = "image frame ";
        std::vector<uint32_t> sent;
        for (const SimQ1LogEntry& e : m_panel->Log())
            if (e.direction == SimQ1Direction::ToDriver && e.note.rfind(prefix, 0) == 0)
                sent.push_back(static_cast<uint32_t>(std::stoul(e.note.substr(prefix.size()))));
        return sent;
    }

    /// The driver's lines that name frame `frame` ("CDetectorQ1::...,
    /// FrameNo:<frame>" with nothing but a comma or the line's end after the
    /// number).
    static size_t LinesNaming(const std::string& log, uint32_t frame)
    {
        const std::string name = "FrameNo:" + std::to_string(frame);
        size_t count = 0;
        size_t lineStart = 0;
        while (lineStart < log.size()) {
            size_t lineEnd = log.find('\n', lineStart);
            if (lineEnd == std::string::npos) lineEnd = log.size();
            const std::string line = log.substr(lineStart, lineEnd - lineStart);
            const size_t at = line.find(name);
            if (at != std::string::npos && line.find("CDetectorQ1::") != std::string::npos) {
                const size_t after = at + name.size();
                if (after == line.size() || !std::isdigit(static_cast<unsigned char>(line[after]))) ++count;
            }
            lineStart = lineEnd + 1;
        }
        return count;
    }
};

TEST_P(Q1StopNamesDroppedFramesTest, NamesEveryFrameItDrops)
{
    const StopNamingCase& c = GetParam();
    ConnectWithPlugin(c.stream ? kTriggerSoft : kTriggerInner);
    struct LetGo {
        ISimCalibrationControl* calibration;
        ~LetGo() { calibration->HoldCorrections(false); }
    } letGo{m_cali};
    const size_t endsBefore = TaskEnds().size();
    if (c.stream) {
        // The stream's third frame keeps the machine in the plug-in.
        m_cali->HoldCorrectionsFrom(m_cali->FrameCount() + 2);
        FpdParam count{};
        count.kind = FpdParamKind_Value;
        count.value = MakeIntValue(0);
        ASSERT_EQ(m_detector->Invoke(ids::Cmd_ForceContinuousAcq, &count, 1), 1);
        ASSERT_TRUE(RunUntil([&] { return m_cali->HeldCorrections() == 1; }, 30000)) << Describe();
        // Frames received before the stop wait behind the held one.
        ASSERT_TRUE(Run(450));
    } else {
        // The shot's image comes well after its exposure.
        SimQ1ImagePlan plan;
        plan.imageAfterMs = 1500;
        m_panel->SetImagePlan(plan);
        ASSERT_EQ(m_detector->Invoke(ids::Cmd_StartAcq, nullptr, 0), 1);
        ASSERT_TRUE(Run(300));
        ASSERT_EQ(m_panel->ImageCounts().frames, 0);
    }
    if (c.abort)
        MoveTickDuring([&] { EXPECT_EQ(m_detector->Abort(), 1); });
    else
        MoveTickDuring([&] { EXPECT_EQ(m_detector->Invoke(ids::Cmd_StopAcq, nullptr, 0), 0); });
    // More come while the stop waits for the machine.
    if (c.stream) {
        ASSERT_TRUE(Run(450));
    }
    m_cali->HoldCorrections(false);
    ASSERT_TRUE(RunUntilInParts([&] { return TaskEnds().size() > endsBefore && Attr(ids::Attr_CurrentTask) == 0; },
                                30000))
        << Describe();
    ASSERT_TRUE(m_cali->WaitDelivered(20000));
    ASSERT_TRUE(Run(2000));
    EXPECT_EQ(TaskEnds().back().eventId, 6) << "code " << LastCode();

    std::set<uint32_t> delivered;
    for (const RecordedEvent& e : m_client.EventsOf(ids::Evt_Image))
        if (const FpdAttrEntry* number = e.Property(ids::Enm_ImageTag_FrameNo))
            delivered.insert(static_cast<uint32_t>(number->value.intValue));
    const std::vector<uint32_t> sent = FramesSent();
    ASSERT_GE(sent.size(), c.leastSent) << "frames before and after the stop";
    const std::string log = m_dir->Log();
    size_t dropped = 0;
    for (const uint32_t frame : sent) {
        if (delivered.count(frame) != 0) continue;
        ++dropped;
        EXPECT_GE(LinesNaming(log, frame), 1u) << "frame " << frame << " dropped without a line\n" << log;
    }
    EXPECT_GE(dropped, c.leastDropped);
}

INSTANTIATE_TEST_SUITE_P(Table, Q1StopNamesDroppedFramesTest,
                         ::testing::Values(StopNamingCase{"StreamStopped", true, false, 10, 8},
                                           StopNamingCase{"StreamAborted", true, true, 10, 8},
                                           StopNamingCase{"InnerTriggerShotAbortedBeforeItsImage", false, true, 1, 1}),
                         [](const ::testing::TestParamInfo<StopNamingCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace

} // namespace q1
