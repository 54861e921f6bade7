// The simulated Q2 panel as a test of a driver reaches it: SimConnection.so
// loaded by name, the panel selected by the connection parameter "q2", and
// the test-only control found by its export.
#include <gtest/gtest.h>

#include "catalogue/CatalogueIds.h"
#include "framework/attributes/AttrValue.h"
#include "framework/plugins/PluginLoader.h"
#include "sim/connection/SimConnectionControl.h"
#include "sim/q2panel/SimQ2PanelControl.h"
#include "sim/q2panel/tests/SimQ2Fixture.h"

namespace simq2 {

namespace {

// Drives the panel from both sides in one process: exports resolved from the loaded library give a
// control that prepares and inspects the panel, while the loader's own object carries the
// connection a driver would use. State is set through the control before Connect, one sync frame
// is exchanged, and its effects are read back through the control.
TEST(SimQ2PluginTest, TheLoadedPluginCarriesThePanelAndItsControl)
{
    CConnectionLoader loader;
    ASSERT_EQ(loader.Load("SimConnection.so", nullptr), 0);
    auto find = reinterpret_cast<SimQ2PanelControlFn>(loader.Library().Symbol(kSimQ2PanelControlExport));
    ASSERT_NE(find, nullptr);
    ISimQ2PanelControl* control = find();
    ASSERT_NE(control, nullptr);
    // The same pointer on every lookup matters here, because the control obtained before Connect
    // is later used to observe what the connection did.
    EXPECT_EQ(find(), control); // the panel at "q2"
    EXPECT_EQ(control->Address(), kSimQ2PanelName);
    control->Reset();
    SimQ2Identity identity = control->Identity();
    identity.productNo = 6;
    // The changed product number surfaces below as the first byte of the FactoryRom block, 6.
    ASSERT_TRUE(control->SetIdentity(identity));

    Q2TestSink sink;
    IFpdConnection* connection = loader.Object();
    FpdAttrEntry entries[1] = {{ids::Cfg_USBConnStr, MakeTextValue(kSimQ2PanelName)}};
    FpdConnParams params{1, entries};
    ASSERT_EQ(connection->Connect(&params, &sink), 0);
    // The channel reports may come after Connect has returned, so both are awaited before their
    // values are compared.
    EXPECT_TRUE(sink.WaitFor([&] { return !sink.commandChannel.empty() && !sink.imageChannel.empty(); }));
    EXPECT_EQ(sink.commandChannel, (std::vector<bool>{true}));
    EXPECT_EQ(sink.imageChannel, (std::vector<int32_t>{4}));

    const Bytes sync = Sync(0);
    ASSERT_EQ(connection->Send(sync.data(), static_cast<uint16_t>(sync.size()), 1), static_cast<int32_t>(sync.size()));
    // The answer arrives asynchronously; the fatal assertion also keeps the index 0 below from
    // reaching into an empty list.
    ASSERT_TRUE(sink.WaitFor([&] { return !sink.frames.empty(); }));
    EXPECT_EQ(sink.Frames()[0], Response(0, 0x80, 0x00));
    EXPECT_TRUE(control->Status().linked);
    const auto log = control->Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].command, 0x00);
    EXPECT_EQ(control->Block(SimQ2Block::FactoryRom)[0], 6);

    connection->Close();
    EXPECT_FALSE(control->Status().linked);
    control->Reset();
    // Destruction comes last, after Close and after the final use of the connection.
    loader.DestroyObject();
}

TEST(SimQ2PluginTest, ATestReachesThePanelAndTheConnectionOfAnAddress)
{
    CConnectionLoader loader;
    ASSERT_EQ(loader.Load("SimConnection.so", nullptr), 0);
    auto panelOf = reinterpret_cast<SimQ2PanelControlOfFn>(loader.Library().Symbol(kSimQ2PanelControlOfExport));
    auto connectionOf =
        reinterpret_cast<SimConnectionControlOfFn>(loader.Library().Symbol(kSimConnectionControlOfExport));
    auto thePanel = reinterpret_cast<SimQ2PanelControlFn>(loader.Library().Symbol(kSimQ2PanelControlExport));
    ASSERT_NE(panelOf, nullptr);
    ASSERT_NE(connectionOf, nullptr);
    ASSERT_NE(thePanel, nullptr);
    EXPECT_EQ(panelOf(kSimQ2PanelName), thePanel());
    // An address of another panel and a null address both give null, not the default panel.
    EXPECT_EQ(panelOf("q1"), nullptr);
    EXPECT_EQ(panelOf(nullptr), nullptr);
    // A suffix after "q2:" names a panel of its own, with its own log and link state, so the
    // default panel must stay unlinked throughout.
    ISimQ2PanelControl* unit = panelOf("q2:plugin-unit");
    ASSERT_NE(unit, nullptr);
    EXPECT_NE(unit, thePanel());
    unit->Reset();

    Q2TestSink sink;
    IFpdConnection* connection = loader.Object();
    EXPECT_EQ(connectionOf("q2:plugin-unit"), nullptr); // not linked yet
    FpdAttrEntry entries[1] = {{ids::Cfg_USBConnStr, MakeTextValue("q2:plugin-unit")}};
    FpdConnParams params{1, entries};
    ASSERT_EQ(connection->Connect(&params, &sink), 0);
    // The lookup that gave null before Connect now succeeds, and it gives null again after Close,
    // so this pointer is not used past that point.
    ISimConnectionControl* control = connectionOf("q2:plugin-unit");
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->PanelAddress(), "q2:plugin-unit");
    EXPECT_TRUE(unit->Status().linked);
    EXPECT_FALSE(thePanel()->Status().linked);

    const Bytes sync = Sync(0);
    ASSERT_EQ(connection->Send(sync.data(), static_cast<uint16_t>(sync.size()), 1), static_cast<int32_t>(sync.size()));
    ASSERT_TRUE(sink.WaitFor([&] { return !sink.frames.empty(); }));
    EXPECT_EQ(unit->Log().size(), 2u);
    connection->Close();
    EXPECT_EQ(connectionOf("q2:plugin-unit"), nullptr);
    EXPECT_FALSE(unit->Status().linked);
    unit->Reset();
    loader.DestroyObject();
}

} // namespace

} // namespace simq2
