// Where the command gate admits each command of the catalogue: for every
// situation (the detector state, the machine's state and the running
// acquisition's mode) the commands that pass the gate's state checks, i.e.
// do not answer 5. The configuration lets every admitted command past its
// other checks or refuses it with another code; either way it was admitted.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "catalogue/CommandCatalogue.h"
#include "drivers/q1/detector/Q1GateTable.h"
#include "drivers/q1/tests/Q1DetectorFixture.h"

namespace q1 {

namespace gate_admission_test {

using namespace q1test;

struct Situation {
    const char* name;
    int32_t detectorState;
    int32_t machineState;
    int32_t acqMode; ///< the running acquisition's mode (and type)
};

std::ostream& operator<<(std::ostream& out, const Situation& s) { return out << s.name; }

constexpr int32_t U = ids::Enm_State_Unknown;
constexpr int32_t R = ids::Enm_State_Ready;
constexpr int32_t B = ids::Enm_State_Busy;

const Situation kSituations[] = {
    {"NotConnected", U, 6, 0},
    {"Ready", R, 2, 0},
    {"ReadyWhileConnecting", R, 8, 0},
    {"ReadyInGainFlow", R, 27, 0},
    {"AcquiringContinuous", B, 23, 7},
    {"ImageOfContinuous", B, 24, 7},
    {"AcquiringInnerTriggered", B, 23, 4},
    {"ImageOfInnerTriggered", B, 24, 4},
    {"AcquiringCleared", B, 23, 2},
    {"GainFlow", B, 27, 0},
    {"DefectFlow", B, 28, 0},
    {"DownloadingFirmware", B, 17, 0},
};

using Names = std::set<std::string>;

const Names kReadyOnly = {"Ready", "ReadyWhileConnecting", "ReadyInGainFlow"};
const Names kNotConnectedOnly = {"NotConnected"};
const Names kReadyOrTemplateFlow = {"Ready", "ReadyWhileConnecting", "ReadyInGainFlow", "GainFlow", "DefectFlow"};

/// The situations each command is admitted in; a command not listed is
/// admitted in all of them (the gate answers 7 for it everywhere).
const std::map<int32_t, Names>& Admissions()
{
    static const std::map<int32_t, Names> admissions = {
        {ids::Cmd_Connect, kNotConnectedOnly},
        {ids::Cmd_Disconnect, kReadyOnly},
        {ids::Cmd_SetCorrectOption, kReadyOnly},
        {ids::Cmd_SetCaliSubset, kReadyOnly},
        {ids::Cmd_Reset, kReadyOnly},
        {ids::Cmd_Clear, kReadyOrTemplateFlow},
        {ids::Cmd_ClearAcq, kReadyOnly},
        {ids::Cmd_Acq2, kReadyOnly},
        // Ready only where the machine can take the start: in Ready or a
        // template flow.
        {ids::Cmd_StartAcq, {"Ready", "ReadyInGainFlow", "GainFlow", "DefectFlow"}},
        {ids::Cmd_StopAcq,
         {"Ready", "ReadyWhileConnecting", "ReadyInGainFlow", "AcquiringContinuous", "ImageOfContinuous",
          "AcquiringInnerTriggered"}},
        {ids::Cmd_ForceSingleAcq, kReadyOnly},
        {ids::Cmd_ForceContinuousAcq, kReadyOnly},
        {ids::Cmd_ProhibOutExp, kReadyOnly},
        {ids::Cmd_EnableOutExp, kReadyOnly},
        {ids::Cmd_SyncStart, kReadyOrTemplateFlow},
        {ids::Cmd_ReadUserROM, kReadyOnly},
        {ids::Cmd_WriteUserROM, kReadyOnly},
        {ids::Cmd_WriteUserRAM, kReadyOnly},
        {ids::Cmd_ReadFactoryROM, kNotConnectedOnly},
        {ids::Cmd_WriteFactoryROM, kNotConnectedOnly},
        {ids::Cmd_Recover, kReadyOnly},
        {ids::Cmd_UpdateFirmware, kReadyOnly},
        {ids::Cmd_ReadTemperature, kReadyOnly},
        {ids::Cmd_ReadHumidity, kReadyOnly},
        {ids::Cmd_OffsetGeneration, kReadyOnly},
        {ids::Cmd_GainInit, kReadyOnly},
        {ids::Cmd_DefectInit, kReadyOnly},
        // By the machine's state alone.
        {ids::Cmd_GainSelectCurrent, {"ReadyInGainFlow", "GainFlow"}},
        {ids::Cmd_GainGeneration, {"ReadyInGainFlow", "GainFlow"}},
        {ids::Cmd_LoadTemporaryDefectFile, {"DefectFlow"}},
        {ids::Cmd_DefectSelectCurrent, {"DefectFlow"}},
        {ids::Cmd_DefectGeneration, {"DefectFlow"}},
        {ids::Cmd_FinishGenerationProcess, {"ReadyInGainFlow", "GainFlow", "DefectFlow"}},
    };
    return admissions;
}

// The expectations are a copy of the gate's table kept apart from it: a
// command has its entry exactly when its row admits it by the situation.
TEST(Q1GateAdmissionExpectations, AreTheRowsAdmittedBySituation)
{
    std::set<int32_t> rows;
    for (const Q1GateRow& row : Q1GateRows())
        if (row.admit != Q1Admit::kAlways) rows.insert(row.cmd);
    std::set<int32_t> expected;
    for (const auto& [cmd, situations] : Admissions()) expected.insert(cmd);
    EXPECT_EQ(rows, expected);
}

class Q1GateAdmissionTest : public Q1DetectorTest, public ::testing::WithParamInterface<Situation> {};

TEST_P(Q1GateAdmissionTest, EveryCommand)
{
    const Situation& s = GetParam();
    Create();
    for (const catalogue::CommandRow& command : catalogue::CommandRows()) {
        SCOPED_TRACE(command.key);
        // A machine of its own for each command: the previous one's start
        // message stays queued in the last.
        Park(s.detectorState, s.machineState);
        SetInt(ids::Attr_UROM_PrepCapMode, ids::Enm_PrepCapMode_ClearAcq);
        SetInt(ids::Attr_UROM_TriggerMode, ids::Enm_TriggerMode_Inner);
        m_detector->SetAcquisition(s.acqMode, s.acqMode);
        const auto listed = Admissions().find(command.id);
        const bool expected = listed == Admissions().end() || listed->second.count(s.name) != 0;
        const int32_t result = m_detector->DoInvoke(command.id, nullptr, 0);
        EXPECT_EQ(result != fpd::kStateError, expected) << "answer " << result;
    }
}

INSTANTIATE_TEST_SUITE_P(Situations, Q1GateAdmissionTest, ::testing::ValuesIn(kSituations),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace gate_admission_test

} // namespace q1
