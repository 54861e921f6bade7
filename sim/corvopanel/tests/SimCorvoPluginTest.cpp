// The simulated Corvo panel as a test of the Corvo driver reaches it:
// SimConnection.so loaded by name, the panel selected by the connection
// parameter "corvo", and its control found by its exports.
#include <gtest/gtest.h>

#include "catalogue/CatalogueIds.h"
#include "framework/attributes/AttrValue.h"
#include "framework/plugins/PluginLoader.h"
#include "sim/corvopanel/tests/SimCorvoFixture.h"
#include "sim/q2panel/SimQ2PanelControl.h"

namespace simcorvo {

namespace {

TEST(SimCorvoPluginTest, TheLoadedPluginCarriesThePanelUnderItsOwnKind)
{
    CConnectionLoader loader;
    ASSERT_EQ(loader.Load("SimConnection.so", nullptr), 0);
    // Symbol gives an untyped address, so the compiler cannot check these casts. Each function
    // type has to match the exported function's signature, and the null checks below only show
    // that the name was found.
    auto thePanel = reinterpret_cast<SimCorvoPanelControlFn>(loader.Library().Symbol(kSimCorvoPanelControlExport));
    auto panelOf = reinterpret_cast<SimCorvoPanelControlOfFn>(loader.Library().Symbol(kSimCorvoPanelControlOfExport));
    auto q2Of = reinterpret_cast<simq2::SimQ2PanelControlOfFn>(
        loader.Library().Symbol(simq2::kSimQ2PanelControlOfExport));
    ASSERT_NE(thePanel, nullptr);
    ASSERT_NE(panelOf, nullptr);
    ASSERT_NE(q2Of, nullptr);
    ISimCorvoPanelControl* control = thePanel();
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(panelOf(kSimCorvoPanelName), control);
    EXPECT_EQ(control->Address(), kSimCorvoPanelName);
    EXPECT_EQ(panelOf("q2"), nullptr);
    EXPECT_EQ(panelOf(nullptr), nullptr);
    EXPECT_EQ(q2Of(kSimCorvoPanelName), nullptr); // not one of Brisa's panels
    // A name with a suffix after the colon reaches a panel of its own, apart from the one called
    // just "corvo".
    ISimCorvoPanelControl* unit = panelOf("corvo:plugin-unit");
    ASSERT_NE(unit, nullptr);
    EXPECT_NE(unit, control);
    // The test reaches one and the same panel through its control and through the connection, so
    // it is reset before the connection uses it and again at the end.
    control->Reset();

    simq2::Q2TestSink sink;
    IFpdConnection* connection = loader.Object();
    FpdAttrEntry entries[1] = {{ids::Cfg_USBConnStr, MakeTextValue(kSimCorvoPanelName)}};
    FpdConnParams params{1, entries};
    ASSERT_EQ(connection->Connect(&params, &sink), 0);
    const Bytes read = Request(0, 0x75);
    ASSERT_EQ(connection->Send(read.data(), static_cast<uint16_t>(read.size()), 0), static_cast<int32_t>(read.size()));
    // The answer comes through the sink and need not be there when Send returns, so the test waits
    // before it reads the first frame.
    ASSERT_TRUE(sink.WaitFor([&] { return !sink.frames.empty(); }));
    EXPECT_EQ(sink.Frames()[0], Response(0, 0x80, 0x75, control->Block(SimCorvoBlock::User)));
    EXPECT_TRUE(control->Status().linked);
    connection->Close();
    EXPECT_FALSE(control->Status().linked);
    control->Reset();
    // The connection is the loader's object, so it is destroyed last, after Close and after the
    // final use of the control.
    loader.DestroyObject();
}

} // namespace

} // namespace simcorvo
