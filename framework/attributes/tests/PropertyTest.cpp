/*
 * Exercises CPropertyT through an Owner that binds its properties in its constructor, to a member
 * function and to lambdas. The tests write and read the owner through them, compare a reference
 * property with a detached copy, and match the error text raised where a function is not bound.
 */
#include "framework/attributes/PropertyT.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

class Owner {
public:
    Owner()
    {
        Value.BindGetter(this, &Owner::ReadValue);
        // The lambdas capture this, so an Owner must stay where it was constructed.
        Value.BindSetter([this](int v) { m_value = v; });
        // With m_value 8, index 2 gives 8 * 10 + 2 = 82.
        Item.BindIndexedGetter([this](int index) { return m_value * 10 + index; });
        // Without the explicit return type the lambda would return a temporary string instead of
        // the member.
        Name.BindGetter([this]() -> const std::string& { return m_name; });
    }
    CPropertyT<int> Value;
    CPropertyT<int> Item;       // indexed getter only
    CPropertyT<const std::string&> Name;
    CPropertyT<int> Unbound;

    std::string m_name = "first";

private:
    int ReadValue() const { return m_value; }
    int m_value = 3;
};

// Exceptions not derived from std::runtime_error pass through and fail the test.
std::string MessageOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "no exception";
}

TEST(PropertyTest, BoundFunctionsReadAndWriteTheOwner)
{
    Owner owner;
    EXPECT_EQ(owner.Value.Get(), 3);
    owner.Value.Set(8);
    EXPECT_EQ(owner.Value.Get(), 8);
    EXPECT_EQ(owner.Item.GetAt(2), 82);
}

TEST(PropertyTest, ReferencePropertySeesTheMemberAndGetCopyDetachesFromIt)
{
    Owner owner;
    const std::string& live = owner.Name.Get();
    const std::string copy = owner.Name.GetCopy();
    owner.m_name = "second";
    EXPECT_EQ(live, "second");
    EXPECT_EQ(copy, "first");
}

TEST(PropertyTest, UnboundFunctionsRaiseTheirErrors)
{
    Owner owner;
    EXPECT_EQ(MessageOf([&] { owner.Unbound.Get(); }), "property no getter");
    EXPECT_EQ(MessageOf([&] { owner.Unbound.GetCopy(); }), "property no getter");
    // A plain getter does not stand in for an indexed one, nor the reverse in the next check.
    EXPECT_EQ(MessageOf([&] { owner.Value.GetAt(1); }), "property no getter");
    EXPECT_EQ(MessageOf([&] { owner.Item.Get(); }), "property no getter");
    EXPECT_EQ(MessageOf([&] { owner.Unbound.Set(1); }), "property no setter");
    EXPECT_EQ(MessageOf([&] { owner.Name.Set("x"); }), "property no setter");
}

} // namespace
