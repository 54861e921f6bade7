// The simulated Q1 panel as a test of a driver reaches it: SimConnection.so
// loaded by name, the panel selected by the connection parameter "q1" or
// "q1:<unit>", and the test-only control found by its exports.
#include <gtest/gtest.h>

#include "catalogue/CatalogueIds.h"
#include "framework/attributes/AttrValue.h"
#include "framework/plugins/PluginLoader.h"
#include "sim/q1panel/SimQ1PanelControl.h"
#include "sim/q1panel/tests/SimQ1Fixture.h"

namespace simq1 {

namespace {

TEST(SimQ1PluginTest, TheLoadedPluginCarriesThePanelsAndTheirControl)
{
    CConnectionLoader loader;
    ASSERT_EQ(loader.Load("SimConnection.so", nullptr), 0);
    auto find = reinterpret_cast<SimQ1PanelControlFn>(loader.Library().Symbol(kSimQ1PanelControlExport));
    auto findOf = reinterpret_cast<SimQ1PanelControlOfFn>(loader.Library().Symbol(kSimQ1PanelControlOfExport));
    ASSERT_NE(find, nullptr);
    ASSERT_NE(findOf, nullptr);
    ISimQ1PanelControl* control = find();
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(findOf("q1"), control);
    EXPECT_EQ(control->Address(), kSimQ1PanelName);
    ISimQ1PanelControl* other = findOf("q1:left");
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, control);
    EXPECT_EQ(other->Address(), "q1:left");
    EXPECT_EQ(findOf("q2"), nullptr);
    EXPECT_EQ(findOf(nullptr), nullptr);
    control->Reset();
    other->Reset();
    ASSERT_TRUE(other->SetIdentity({12, "OTHERQ1PANEL1"}));

    // A connection on "q1:left" reaches that panel and no other.
    simq2::Q2TestSink sink;
    IFpdConnection* connection = loader.Object();
    FpdAttrEntry entries[1] = {{ids::Cfg_USBConnStr, MakeTextValue("q1:left")}};
    FpdConnParams params{1, entries};
    ASSERT_EQ(connection->Connect(&params, &sink), 0);
    EXPECT_TRUE(sink.WaitFor([&] { return !sink.commandChannel.empty() && !sink.imageChannel.empty(); }));
    EXPECT_EQ(sink.imageChannel, (std::vector<int32_t>{4}));
    const Bytes read = Request(0, 0x75);
    ASSERT_EQ(connection->Send(read.data(), static_cast<uint16_t>(read.size()), 0), static_cast<int32_t>(read.size()));
    ASSERT_TRUE(sink.WaitFor([&] { return !sink.frames.empty(); }));
    EXPECT_EQ(PayloadOf(sink.Frames()[0]), other->Block(SimQ1Block::User));
    EXPECT_TRUE(other->Status().linked);
    EXPECT_FALSE(control->Status().linked);
    EXPECT_TRUE(control->Log().empty());

    connection->Close();
    EXPECT_FALSE(other->Status().linked);
    other->Reset();
    loader.DestroyObject();
}

} // namespace

} // namespace simq1
