/*
 * Gives tests their handle on a simulated panel by passing each call on to the core panel or to
 * the model kept inside it. Reach finds the core panel for an address and returns the control
 * object attached to it. The model is shared with the command handlers, so the methods that touch
 * it hold the core's mutex while they do, and hand out copies rather than references. Setters that
 * can fail check their input before they take the lock or write a byte.
 */
#include "sim/corvopanel/SimCorvoPanel.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "sim/connection/SimPanelRegistry.h"

namespace simcorvo {

namespace {

// Constructed at static initialisation, which enters the factory under the family's name. The
// factory makes a core panel with Corvo's family rules; the control object is not made here but
// obtained through Group in Reach.
const SimPanelRegistration kCorvo(kSimCorvoPanelName, [](const std::string& address) {
    return std::unique_ptr<ISimPanel>(new simq2::CSimQ2Panel(address, kCorvoFamily));
});

// The blocks a mask names, in order.
std::vector<ConfigBlock*> Blocks(SimCorvoModel& model, SimCorvoBlock block)
{
    std::vector<ConfigBlock*> blocks;
    const auto mask = static_cast<int32_t>(block);
    // Each enumerator is tested as a bit, so one value can name both blocks and a setter then
    // writes the two alike.
    if (mask & static_cast<int32_t>(SimCorvoBlock::User)) blocks.push_back(&model.user);
    if (mask & static_cast<int32_t>(SimCorvoBlock::Factory)) blocks.push_back(&model.factory);
    return blocks;
}

// The settings the Corvo panel shares with the core, either way.
template <class From, class To>
void CopySharedSettings(const From& from, To& to)
{
    // One list serves both directions, so a setting missing here would neither reach the core nor
    // be read back.
    to.strict = from.strict;
    to.latencyMs = from.latencyMs;
    to.imageChannelState = from.imageChannelState;
    to.maxLogEntries = from.maxLogEntries;
    to.ackPaced = from.ackPaced;
    to.ackTimeoutMs = from.ackTimeoutMs;
    to.lossRate = from.lossRate;
    to.lossSeed = from.lossSeed;
    to.lostAlways = from.lostAlways;
    to.duplicateRate = from.duplicateRate;
    to.reorderRate = from.reorderRate;
    to.truncateRate = from.truncateRate;
    to.loseLinkMidFrame = from.loseLinkMidFrame;
}

const ConfigBlock& OneBlock(const SimCorvoModel& model, SimCorvoBlock block)
{
    // A reader gets exactly one block: anything other than Factory alone, a mask of both included,
    // reads the user block.
    return block == SimCorvoBlock::Factory ? model.factory : model.user;
}

} // namespace

CSimCorvoPanel* CSimCorvoPanel::Reach(const std::string& address)
{
    simq2::CSimQ2Panel* core = simq2::CSimQ2Panel::Reach(address, kCorvoFamily);
    // Null is passed on, so the caller must check it before use.
    return core != nullptr ? &core->Group<CSimCorvoPanel>() : nullptr;
}

SimCorvoSettings CSimCorvoPanel::Settings() const
{
    SimCorvoSettings settings;
    CopySharedSettings(m_core.Settings(), settings);
    return settings;
}

void CSimCorvoPanel::SetSettings(const SimCorvoSettings& settings)
{
    // Held from the read to the write back, so that two setters on different threads cannot
    // overwrite each other's change halfway. The mutex is recursive, so a core method that locks
    // it again does not deadlock.
    std::lock_guard<std::recursive_mutex> lock(m_core.Mutex());
    // Starts from the core's present settings, so those that Corvo's settings do not carry keep
    // their values.
    simq2::SimQ2Settings core = m_core.Settings();
    CopySharedSettings(settings, core);
    m_core.SetSettings(core);
}

SimCorvoStatus CSimCorvoPanel::Status() const
{
    // One copy is taken and its fields picked from it, rather than asking the core anew for each.
    const simq2::SimQ2Status core = m_core.Status();
    SimCorvoStatus status;
    status.linked = core.linked;
    status.linkLost = core.linkLost;
    status.controlReleased = core.controlReleased;
    status.links = core.links;
    status.expectedSeqNo = core.expectedSeqNo;
    return status;
}

SimCorvoFields CSimCorvoPanel::Fields(SimCorvoBlock block) const
{
    std::lock_guard<std::recursive_mutex> lock(m_core.Mutex());
    // Model returns a reference into the core panel, so the fields are decoded before the lock is
    // released.
    return ReadFields(OneBlock(Model(m_core), block));
}

bool CSimCorvoPanel::SetFields(SimCorvoBlock block, const SimCorvoFields& fields)
{
    // Refuses a product number outside 0 to 65535 as well as a serial of the wrong length, before
    // either block is touched.
    if (!ValidFields(fields)) return false;
    std::lock_guard<std::recursive_mutex> lock(m_core.Mutex());
    for (ConfigBlock* target : Blocks(Model(m_core), block)) WriteFields(*target, fields);
    return true;
}

std::vector<uint8_t> CSimCorvoPanel::Block(SimCorvoBlock block) const
{
    std::lock_guard<std::recursive_mutex> lock(m_core.Mutex());
    const ConfigBlock& b = OneBlock(Model(m_core), block);
    return std::vector<uint8_t>(b.begin(), b.end());
}

bool CSimCorvoPanel::SetBlockBytes(SimCorvoBlock block, size_t offset, const std::vector<uint8_t>& bytes)
{
    // The offset is tested first because the unsigned subtraction would wrap for one above 512. At
    // offset 510 two bytes fit and three are refused; at 512 only an empty list passes.
    if (offset > kBlockSize || bytes.size() > kBlockSize - offset) return false;
    std::lock_guard<std::recursive_mutex> lock(m_core.Mutex());
    for (ConfigBlock* target : Blocks(Model(m_core), block))
        std::copy(bytes.begin(), bytes.end(), target->begin() + static_cast<std::ptrdiff_t>(offset));
    return true;
}

SimCorvoReadings CSimCorvoPanel::Readings() const
{
    std::lock_guard<std::recursive_mutex> lock(m_core.Mutex());
    return Model(m_core).readings;
}

void CSimCorvoPanel::SetReadings(const SimCorvoReadings& readings)
{
    std::lock_guard<std::recursive_mutex> lock(m_core.Mutex());
    // Replaces the whole set, so a caller changing one value should start from Readings(), or the
    // others are overwritten too.
    Model(m_core).readings = readings;
}

SimCorvoAcquisition CSimCorvoPanel::Acquisition() const
{
    std::lock_guard<std::recursive_mutex> lock(m_core.Mutex());
    return Model(m_core).acquisition;
}

void CSimCorvoPanel::SetAcquisition(const SimCorvoAcquisition& acquisition)
{
    std::lock_guard<std::recursive_mutex> lock(m_core.Mutex());
    // The out-of-panel exposure handlers read this plan when a request arrives, so a change counts
    // from the next request. The switch, armed and lock states are kept apart from it and stay as
    // they are.
    Model(m_core).acquisition = acquisition;
}

std::vector<uint8_t> CSimCorvoPanel::WifiBlock() const
{
    std::lock_guard<std::recursive_mutex> lock(m_core.Mutex());
    // The namespace is spelled out because inside this class the bare name WifiBlock finds the
    // method, not the type.
    const simcorvo::WifiBlock& wifi = Model(m_core).wifi;
    return std::vector<uint8_t>(wifi.begin(), wifi.end());
}

bool CSimCorvoPanel::SetWifiBlock(const std::vector<uint8_t>& bytes)
{
    // Only a full block is taken: the copy below has no bound of its own, and a shorter list would
    // leave old bytes at the end.
    if (bytes.size() != kWifiBlockSize) return false;
    std::lock_guard<std::recursive_mutex> lock(m_core.Mutex());
    std::copy(bytes.begin(), bytes.end(), Model(m_core).wifi.begin());
    return true;
}

} // namespace simcorvo
