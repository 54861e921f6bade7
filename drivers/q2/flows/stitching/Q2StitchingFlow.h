// CQ2StitchingFlow: the stitching flow of Q2_FSM. Entering the panel's
// stitching work flow (kStitchingEntering), the flow's idle state between
// exposures (kStitching) with its prep (kStitchingPrep) and its exposures
// through the acquisition exchanges, leaving it by request
// (kStitchingLeaving) or by the panel's own push, the query of the fresh
// images the panel keeps (kStitchingQuery) and their clear.
//
// While the flow is active Attr_CurrentTransaction is 5 and the detector
// stays Busy. The entry's parameters and the exposure window are the ones
// the command gate stored (Q2SharedState); the fresh-image query's answer
// and the upload reports reach the flow through its hand-offs.
//
// Ownership: made and destroyed by CDetectorQ2 (CQ2Flow).
// Threads: the actions on Q2_FSM's thread; TakeQueryAnswer and
// TakeClearAnswer on the waiting action's thread (the answer decoding);
// OnPositionTaken and OnImageUploaded on the receive thread. The flow's
// scalars are relaxed atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "drivers/q2/flows/Q2Flow.h"
#include "drivers/q2/flows/Q2FlowWaits.h"
#include "drivers/shared/wait/StepWait.h"

namespace q2 {

class CQ2StitchingFlow final : public CQ2Flow {
public:
    explicit CQ2StitchingFlow(CDetectorQ2& detector) : CQ2Flow(detector) {}

    static CQ2StitchingFlow* FromFsmOwner(FsmControlBlock* block) { return OwnerOf(block, &CQ2FlowSet::Stitching); }

    // --- Q2_FSM actions --------------------------------------------------------
    // Start actions answer 1 once their request went out; waits 1 when their
    // row's transition is due.
    int32_t EnterStitching();
    int32_t WaitEnterStitching();
    /// Enter action of the flow's idle state.
    int32_t MarkStitchingEntry();
    int32_t SendStitchingPrep();
    int32_t WaitStitchingPrep();
    int32_t SendStitchingExposure();
    int32_t QuitStitching();
    int32_t WaitQuitStitching();
    /// The panel left the flow on its own: no transaction, the state resumes.
    int32_t LeaveStitching();
    /// The fresh-image query (kMsgRetrieveFreshImages; its data: only look, do not fetch).
    int32_t QueryStitchingImages();
    int32_t WaitStitchingImages();
    int32_t ClearStitchingImages();

    // --- Hand-offs ---------------------------------------------------------------
    /// A successful answer to the fresh-image query: the first image's id
    /// and the number of images left (Evt_RemainImages).
    void TakeQueryAnswer(uint32_t firstId, uint8_t count);
    /// A successful answer to the clear of the fresh images.
    void TakeClearAnswer();
    /// The panel took one more exposure position of Cmd_StitchingAcqOnce
    /// (Evt_PostOffsetFinished with the count).
    void OnPositionTaken();
    /// The panel finished one image of a fresh-image upload: the next one is
    /// fetched, or the upload ends.
    void OnImageUploaded();

    // --- What the flow knows -------------------------------------------------------
    /// The fresh images the query found, and the id of the next one.
    uint8_t ImagesLeft() const { return m_imagesLeft.load(std::memory_order_relaxed); }
    uint32_t NextImageId() const { return m_imageId.load(std::memory_order_relaxed); }
    /// When the flow's idle state was last entered.
    uint32_t EntryTick() const { return m_entryTick.load(std::memory_order_relaxed); }

    /// The flow's step waits (Q2FlowWaits.h).
    struct Waits {
        using Wait = drv::StepWait<CQ2StitchingFlow>;
        static const Wait kEnterStitching;
        static const Wait kStitchingPrep[2];
        static const Wait kQuitStitching;
        static const Wait kStitchingImages;
        static std::span<const drv::WaitEntry<CQ2StitchingFlow>> All();
    };

private:
    void BeginStitchingTransaction();
    void StampAcquisition();
    void EndStitchingTransaction();
    void FetchStitchingImages();

    std::atomic<uint8_t> m_onlyExamining{1}; ///< the fresh-image query only looks
    std::atomic<uint32_t> m_entryTick{0};    ///< the stitching state was entered
    std::atomic<int32_t> m_positions{0};     ///< exposure positions the panel took
    std::atomic<uint8_t> m_imagesLeft{0};
    std::atomic<uint32_t> m_imageId{0};
    std::atomic<bool> m_query{false};
    std::atomic<uint32_t> m_endId{0};
    std::atomic<bool> m_cleared{false};
};

} // namespace q2
