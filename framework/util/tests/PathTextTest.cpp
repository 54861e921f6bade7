#include "framework/util/PathText.h"

#include <functional>

#include <gtest/gtest.h>

namespace {

struct PathCase {
    const char* name;
    std::function<std::string(const std::string&)> fn;
    const char* input;
    const char* expected;
    friend void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name << "(\"" << c.input << "\")"; }
};

class PathTextTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathTextTest, Gives)
{
    const auto& c = GetParam();
    EXPECT_EQ(c.fn(c.input), c.expected) << c.name << "(" << c.input << ")";
}

INSTANTIATE_TEST_SUITE_P(
    Table, PathTextTest,
    ::testing::Values(
        PathCase{"EnsureTrailingSlash", EnsureTrailingSlash, "C:\\work", "C:\\work/"},
        PathCase{"EnsureTrailingSlash", EnsureTrailingSlash, "/data/det1", "/data/det1/"},
        PathCase{"EnsureTrailingSlash", EnsureTrailingSlash, "C:/work/", "C:/work/"},
        PathCase{"EnsureTrailingSlash", EnsureTrailingSlash, "C:\\work\\", "C:\\work\\"},
        PathCase{"EnsureTrailingSlash", EnsureTrailingSlash, "", ""},
        PathCase{"StripTrailingSeparator", StripTrailingSeparator, "/a/b//", "/a/b/"},
        PathCase{"StripTrailingSeparator", StripTrailingSeparator, "C:\\a\\", "C:\\a"},
        PathCase{"StripTrailingSeparator", StripTrailingSeparator, "", ""},
        PathCase{"LastPathComponent", LastPathComponent, "C:\\data\\det1\\", "det1"},
        PathCase{"LastPathComponent", LastPathComponent, "/data/det1/", "det1"},
        PathCase{"LastPathComponent", LastPathComponent, "C:/a/b", "b"},
        PathCase{"LastPathComponent", LastPathComponent, "nobackslash", ""},
        PathCase{"LastPathComponent", LastPathComponent, "", ""},
        PathCase{"DirectoryOf", DirectoryOf, "C:\\a\\b.dat", "C:\\a\\"},
        PathCase{"DirectoryOf", DirectoryOf, "/a/b.dat", "/a/"},
        PathCase{"DirectoryOf", DirectoryOf, "b.dat", ""},
        PathCase{"FileNameOf", FileNameOf, "C:\\a\\b.dat", "b.dat"},
        PathCase{"FileNameOf", FileNameOf, "/a\\mixed/b.dat", "b.dat"},
        PathCase{"FileNameOf", FileNameOf, "b.dat", "b.dat"},
        PathCase{"FileNameOf", FileNameOf, "/a/", ""},
        PathCase{"StripExtension", StripExtension, "C:\\a\\b.dat", "C:\\a\\b"},
        PathCase{"StripExtension", StripExtension, "C:\\a.b\\c", "C:\\a.b\\c"},
        PathCase{"StripExtension", StripExtension, "/a.b/c", "/a.b/c"},
        PathCase{"StripExtension", StripExtension, "x.tar.gz", "x.tar"},
        PathCase{"StripExtension", StripExtension, "noext", "noext"}));

struct LeadsOutRow {
    const char* path;
    bool leadsOut;
};

TEST(LeadsOutOfFolder, AbsolutePathsAndParentComponentsLeadOutWithEitherSeparator)
{
    const LeadsOutRow rows[] = {
        {"", false},           {"Default", false},      {"sub/dir", false},     {"sub\\Dynamic", false},
        {"a..b/..c", false},   {"./x", false},          {"...", false},         {"/", true},
        {"/abs", true},        {"\\abs", true},         {"..", true},           {"../x", true},
        {"..\\x", true},       {"a/../..", true},       {"a\\..\\..", true},    {"a/..", true},
        {"a/b/../c", true},    {"a\\b/..\\c", true},
    };
    for (const LeadsOutRow& row : rows) EXPECT_EQ(LeadsOutOfFolder(row.path), row.leadsOut) << row.path;
}

} // namespace
