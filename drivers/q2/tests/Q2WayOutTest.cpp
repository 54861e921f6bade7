// Every state of Q2_FSM and Q2_FSM_II in which a task can wait has a way
// out of its own: a limit (a row for the tick). The states that need none
// are listed with the reason. Both machines take the link's loss (158) and
// the task results in any state; the reasons below name what else leaves
// each state.
#include <gtest/gtest.h>

#include <vector>

#include "drivers/q2/fsm/Q2FsmTables.h"
#include "drivers/q2/fsm/Q2States.h"
#include "testing/FsmWayOut.h"

namespace q2 {

namespace {

using namespace q2state;

const std::vector<fpdtest::WayOutExemption> kMainExempt = {
    {kInitial, "left by the start message its own enter row posts"},
    {19, "passing: the acquisition start that enters it posts the trigger mode's request (24, 26, 40, 41) behind "
         "it, or fails the task and stays in Ready"},
    {35, "the stopped acquisition's frames end it (58, 59, 56, 94 of the offset run; 206, 208 of the stitching "
         "images; 177, 178 of the dynamic runs); the link's loss (158, any state) ends it; an offset run's abort "
         "waits for the run's next capture; kept as built"},
    {36, "passing: the timeout or failure that enters it posts where to go on (55, 60, 61, 62, 206, 231) with it"},
    {41, "waits for the calibration plug-in's next dark request (99, 223, 150), which it makes once prepared or "
         "fed; a failed preparation posts 94; an abort waits for that request; kept as built"},
    {48, "passing: the make flow's entry wait posts 65, 66, 67 (or 64, any state) as it leaves 46"},
    {49, "passing: the make flow's quit wait posts 65, 66, 67 (or 64, 75, any state) as it leaves 47"},
    {51, "passing: the reset's read-back posts 77 or 78 as it leaves 52"},
    {kDownloadAcknowledged, "passing: the download's wait posts 210 (in-band start) or 83 (failed) as it leaves 57"},
    {93, "passing: the sync cancel that enters it posts 61, 62, 231 or 11 with it"},
    {96, "passing: the dynamic mode that the entering action installs posts its option (169)"},
    {97, "passing: its own enter action posts 172, 177 or 179"},
    {98, "waits for the client's next step of the dynamic run (Cmd_StartAcq 27, Cmd_FinishGenerationProcess "
         "184); the abort posts 167, which ends the run from here"},
    {99, "waits for the client's next sequence of the dynamic defect run (27); the abort posts 167, which ends "
         "the run from here"},
    {101, "no task waits: deep sleep (the sleep's task ended with the panel's answer); Cmd_Wakeup (186) starts "
          "from here"},
    {103, "no task waits: the factory access's reads and writes (19, 20) start from here and end in 16 and 17"},
    {123, "passing: the template information's start posts 135 behind it (230 when its request does not go out)"},
    {kGridTemplate, "no task waits: the grid run's acquisitions and its quit (68, also the abort's) start from here"},
};

const std::vector<fpdtest::WayOutExemption> kImageExempt = {
    {kImageIdle, "no frame is received: a frame's begin (30) starts from here"},
    {kInitial, "left by the start message its own enter row posts"},
    {kImageStartup, "no task waits: frames are delivered by the any-state rows; left by 11, which the delivery "
                    "posts once no frame is held or announced"},
};

TEST(Q2WayOutTest, EveryStateWhereATaskWaitsHasALimit)
{
    for (uint32_t state : fpdtest::StatesWithoutALimit(Q2TransTable(), &Q2EneTable(), kMainExempt))
        ADD_FAILURE() << "Q2_FSM state " << state << " has no limit of its own";
    EXPECT_TRUE(fpdtest::StaleExemptions(Q2TransTable(), kMainExempt).empty());
}

TEST(Q2WayOutTest, EveryStateWhereTheImageChannelWaitsHasALimit)
{
    for (uint32_t state : fpdtest::StatesWithoutALimit(Q2TransTableII(), &Q2EneTableII(), kImageExempt))
        ADD_FAILURE() << "Q2_FSM_II state " << state << " has no limit of its own";
    EXPECT_TRUE(fpdtest::StaleExemptions(Q2TransTableII(), kImageExempt).empty());
}

} // namespace

} // namespace q2
