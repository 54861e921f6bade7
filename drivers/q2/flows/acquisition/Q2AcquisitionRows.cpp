// Q2_FSM: the acquisition tasks (start by trigger mode, single, prep,
// prep-single-time, ACQ2 and pre-exposure, sequence, the exposure window,
// stop, end and time-outs) and the rows of other flows' states that lead
// into them.
#include "drivers/q2/common/Q2Action.h"
#include "drivers/q2/flows/acquisition/Q2AcquisitionFlow.h"
#include "drivers/q2/fsm/Q2Events.h"
#include "drivers/q2/fsm/Q2FlowRows.h"
#include "drivers/q2/fsm/Q2States.h"

namespace q2 {

namespace acquisition_rows {

using namespace q2main;
using namespace q2state;
using D = CQ2AcquisitionFlow;

constexpr FsmTransitionRow kRows[] = {
    // state   event                     action                                            next
    {kAnyState, kEvStopAcquisition,       Q2Action<&D::StopAcquisition>::Row,               kFsmStay},
    {kAnyState, kEvAcquisitionTimeout,    Q2Action<&D::AcquisitionTimeout>::Row,            36},
    {kAnyState, kEvCycleExposureTimeout,  Q2Action<&D::AfterAcqCmdFailed>::Row,             36},
    {2,         kEvClear,                 Q2Action<&D::SendPrep>::Row,                      20},
    {2,         kEvForceSingleAcq,        Q2Action<&D::SendSingleAcq>::Row,                 22},
    {2,         kEvStartAcq,              Q2Action<&D::StartAcquisition>::Row,              19},
    {2,         kEvPanelExposure,         nullptr,                                          21},
    {2,         kEvForceContinuousAcq,    Q2Action<&D::StartSequence>::Row,                 33},
    {2,         kEvClearAcq,              Q2Action<&D::SendPrepSingleTime>::Row,            24},
    {2,         kEvAcq2,                  Q2Action<&D::SendAcq2>::Row,                      26},
    {2,         kEvCloseExposureWindow,   Q2Action<&D::SendExposureWindowClose>::Row,       31},
    {2,         kEvEnterGainTemplate,     nullptr,                                          43},
    {2,         kEvEnterDefectTemplate,   nullptr,                                          44},
    {2,         kEvEnterGridTemplate,     nullptr,                                          126},
    {2,         kEvAecPreExp,             Q2Action<&D::SendAcq2PreExp>::Row,                94},
    {2,         kEvPrepExposureDetected,  nullptr,                                          24},
    {2,         kEvStopSequence,          Q2Action<&D::StopSequence>::Row,                  12},
    {10,        kEvResumeGain,            nullptr,                                          43},
    {10,        kEvResumeDefect,          nullptr,                                          44},
    {12,        kEvPanelExposure,         nullptr,                                          21},
    {19,        kEvClear,                 Q2Action<&D::SendPrep>::Row,                      20},
    {19,        kEvForceSingleAcq,        Q2Action<&D::SendSingleAcq>::Row,                 22},
    {19,        kEvClearAcq,              Q2Action<&D::SendPrepSingleTime>::Row,            24},
    {19,        kEvAcq2,                  Q2Action<&D::SendAcq2>::Row,                      26},
    {20,        kFsmTickMessage,          Q2Action<&D::WaitPrepAck>::Row,                   21},
    {21,        kEvExposureTimeout,       Q2Action<&D::FinishSingle>::Row,                  2},
    {21,        kEvCloseExposureWindow,   Q2Action<&D::SendExposureWindowClose>::Row,       31},
    {21,        kEvPanelFinished,         Q2Action<&D::EndAcquisition>::Row,                2},
    {21,        kEvResumeGain,            nullptr,                                          43},
    {21,        kEvResumeDefect,          nullptr,                                          44},
    {21,        kEvResumeGrid,            nullptr,                                          126},
    {21,        kFsmTickMessage,          Q2Action<&D::WaitSingleEnd>::Row,                 kFsmStay},
    {22,        kFsmTickMessage,          Q2Action<&D::WaitSingleAcqAck>::Row,              23},
    {23,        kEvCloseExposureWindow,   Q2Action<&D::SendExposureWindowClose>::Row,       31},
    {23,        kEvPanelFinished,         Q2Action<&D::EndAcquisition>::Row,                2},
    {23,        kFsmTickMessage,          Q2Action<&D::WaitAcquisitionEnd>::Row,            kFsmStay},
    {24,        kEvCycleExposureTimeout,  Q2Action<&D::AfterAcqCmdFailed>::Row,             2},
    {24,        kFsmTickMessage,          Q2Action<&D::WaitPrepSingleTimeAck>::Row,         25},
    {25,        kEvCloseExposureWindow,   Q2Action<&D::SendExposureWindowClose>::Row,       31},
    {25,        kFsmTickMessage,          Q2Action<&D::WaitPrepSingleTimeEnd>::Row,         23},
    {26,        kFsmTickMessage,          Q2Action<&D::WaitAcq2Ack>::Row,                   27},
    {27,        kEvCloseExposureWindow,   Q2Action<&D::SendExposureWindowClose>::Row,       31},
    {27,        kFsmTickMessage,          Q2Action<&D::WaitAcq2End>::Row,                   23},
    {31,        kEvInnerExposureTimeout,  Q2Action<&D::BeginReceiving>::Row,                23},
    {31,        kEvWindowCloseFailedIn21, nullptr,                                          21},
    {31,        kEvWindowCloseFailedIn25, nullptr,                                          25},
    {31,        kEvWindowCloseFailedIn27, nullptr,                                          27},
    {31,        kFsmTickMessage,          Q2Action<&D::WaitExposureWindowClose>::Row,       2},
    {32,        kEvSequenceStopped,       Q2Action<&D::EndAcquisition>::Row,                2},
    {32,        kEvStopDynamic,           Q2Action<&D::StopAcquisition>::Row,               35},
    {32,        kFsmTickMessage,          Q2Action<&D::WatchSequence>::Row,                 kFsmStay},
    {33,        kFsmTickMessage,          Q2Action<&D::WaitSequenceAck>::Row,               32},
    {35,        kEvPanelExposure,         nullptr,                                          21},
    {36,        kEvResumeGain,            nullptr,                                          43},
    {36,        kEvResumeDefect,          nullptr,                                          44},
    {36,        kEvResumeGrid,            nullptr,                                          126},
    {37,        kEvPanelFinished,         Q2Action<&D::EndAcquisition>::Row,                2},
    {37,        kFsmTickMessage,          Q2Action<&D::CheckBusyTimeout>::Row,              kFsmStay},
    {38,        kFsmTickMessage,          Q2Action<&D::CheckBusyTimeout>::Row,              kFsmStay},
    {43,        kEvClear,                 Q2Action<&D::SendPrep>::Row,                      20},
    {43,        kEvForceSingleAcq,        Q2Action<&D::SendSingleAcq>::Row,                 22},
    {43,        kEvStartAcq,              Q2Action<&D::StartAcquisition>::Row,              19},
    {43,        kEvInnerExposureTimeout,  Q2Action<&D::BeginReceiving>::Row,                23},
    {43,        kEvClearAcq,              Q2Action<&D::SendPrepSingleTime>::Row,            24},
    {43,        kEvAcq2,                  Q2Action<&D::SendAcq2>::Row,                      26},
    {43,        kEvPrepExposureDetected,  nullptr,                                          24},
    {44,        kEvClear,                 Q2Action<&D::SendPrep>::Row,                      20},
    {44,        kEvForceSingleAcq,        Q2Action<&D::SendSingleAcq>::Row,                 22},
    {44,        kEvStartAcq,              Q2Action<&D::StartAcquisition>::Row,              19},
    {44,        kEvInnerExposureTimeout,  Q2Action<&D::BeginReceiving>::Row,                23},
    {44,        kEvClearAcq,              Q2Action<&D::SendPrepSingleTime>::Row,            24},
    {44,        kEvAcq2,                  Q2Action<&D::SendAcq2>::Row,                      26},
    {44,        kEvPrepExposureDetected,  nullptr,                                          24},
    {48,        kEvEnterGainTemplate,     nullptr,                                          43},
    {48,        kEvEnterDefectTemplate,   nullptr,                                          44},
    {48,        kEvEnterGridTemplate,     nullptr,                                          126},
    {53,        kEvPanelExposure,         nullptr,                                          21},
    {54,        kEvPanelExposure,         nullptr,                                          21},
    {63,        kEvPanelExposure,         nullptr,                                          21},
    {66,        kEvEnterGainTemplate,     nullptr,                                          43},
    {66,        kEvEnterDefectTemplate,   nullptr,                                          44},
    {66,        kEvEnterGridTemplate,     nullptr,                                          126},
    {72,        kEvPanelExposure,         nullptr,                                          21},
    {73,        kEvPanelExposure,         nullptr,                                          21},
    {74,        kEvPanelExposure,         nullptr,                                          21},
    {76,        kEvPanelExposure,         nullptr,                                          21},
    {87,        kEvForceContinuousAcq,    Q2Action<&D::StartSequence>::Row,                 33},
    {87,        kEvResumeGain,            nullptr,                                          43},
    {87,        kEvResumeDefect,          nullptr,                                          44},
    {88,        kEvInnerExposureTimeout,  Q2Action<&D::BeginReceiving>::Row,                23},
    {89,        kEvResumeGain,            nullptr,                                          43},
    {89,        kEvResumeDefect,          nullptr,                                          44},
    {92,        kEvClearAcq,              Q2Action<&D::SendPrepSingleTime>::Row,            24},
    {92,        kEvAcq2,                  Q2Action<&D::SendAcq2>::Row,                      26},
    {93,        kEvResumeGain,            nullptr,                                          43},
    {93,        kEvResumeDefect,          nullptr,                                          44},
    {93,        kEvResumeGrid,            nullptr,                                          43},
    {94,        kFsmTickMessage,          Q2Action<&D::WaitAcq2PreExpAck>::Row,             23},
    {95,        kEvResumeGain,            nullptr,                                          43},
    {95,        kEvResumeDefect,          nullptr,                                          44},
    {108,       kEvPanelExposure,         nullptr,                                          21},
    {109,       kEvPanelExposure,         nullptr,                                          21},
    {126,       kEvClear,                 Q2Action<&D::SendPrep>::Row,                      20},
    {126,       kEvForceSingleAcq,        Q2Action<&D::SendSingleAcq>::Row,                 22},
    {126,       kEvStartAcq,              Q2Action<&D::StartAcquisition>::Row,              19},
    {126,       kEvClearAcq,              Q2Action<&D::SendPrepSingleTime>::Row,            24},
    {126,       kEvAcq2,                  Q2Action<&D::SendAcq2>::Row,                      26},
    {126,       kEvPrepExposureDetected,  nullptr,                                          24},
};

constexpr FsmStateRow kEnters[] = {
    // state  enter action                               posted         exit
    {21,      Q2Action<&D::MarkStateEntry>::Enter,       kFsmNoMessage, nullptr},
    {23,      Q2Action<&D::EnterAcquiring>::Enter,       kFsmNoMessage, nullptr},
    {32,      Q2Action<&D::EnterAcquiring>::Enter,       kFsmNoMessage, nullptr},
    {35,      Q2Action<&D::MarkState35Entry>::Enter,     kFsmNoMessage, nullptr},
};

} // namespace acquisition_rows

Q2FlowRows Q2AcquisitionRows() { return {"acquisition", acquisition_rows::kRows, acquisition_rows::kEnters}; }

} // namespace q2
