/*
 * Drives CIniParser with small ini texts, loaded from a temporary file or straight from memory,
 * and checks lookups, the exact bytes of a save, the logged warnings and what a failed save leaves
 * behind. A save does not copy the source text: it writes CR LF line ends, moves comments to the
 * head of their section and closes a section with an empty line, so expected texts often differ
 * from the input even where no value changed. Lookup rows are shared by the file and the memory
 * tests, which keeps both entries to the same rules. Later tests add limits, file modes and two
 * processes saving at once.
 */
#include "framework/attributes/IniParser.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "platform/log/Log.h"
#include "testing/DeadlockGuard.h"
#include "testing/TempFolder.h"
#include "testing/TextChecks.h"

namespace {

using Names = std::vector<std::string>;

// ---- lookups after a load ---------------------------------------------------

struct LookupCase {
    const char* name;
    const char* file;
    const char* section;
    const char* key;
    // When false, the value column is not compared; the output must come back empty instead.
    bool found;
    const char* value;
};

void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

class IniLookupTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(IniLookupTest, FindsWhatTheFileSays)
{
    const LookupCase& c = GetParam();
    TempFolder folder;
    WriteFileBytes(folder.File("a.ini"), c.file);
    CIniParser parser;
    ASSERT_TRUE(parser.Load(folder.File("a.ini")));
    // Filled beforehand because GetString empties its output when the entry is missing; a call
    // that left it alone would show here.
    std::string value = "unchanged";
    EXPECT_EQ(parser.GetString(c.section, c.key, value), c.found);
    EXPECT_EQ(value, c.found ? std::string(c.value) : std::string());
}

// The first '=' splits an entry, so "k=a=b" gives "a=b", and a ';' counts as a comment mark only
// before that '='. A header runs to its last ']', so "[a]b]" names the section "a]b". A header
// without ']' opens nothing: after "[A]" and "[B", the entry k=1 still belongs to A.
const LookupCase kLookupCases[] = {
    {"CapitalHeaderLowerKey", "[SYSTEM]\r\ncfg_loglevel=3\r\n", "sYsTeM", "CFG_LogLevel", true, "3"},
    {"BlankBeforeEqualsEndsTheKey", "[S]\nKey = v\n", "S", "Key ", true, " v"},
    {"KeyWithoutItsBlankIsMissing", "[S]\nKey = v\n", "S", "Key", false, ""},
    {"SecondEqualsBelongsToTheValue", "[S]\nk=a=b\n", "S", "k", true, "a=b"},
    {"SemicolonAfterValueBelongsToTheValue", "[S]\nk=v ;note\n", "S", "k", true, "v ;note"},
    {"HashAfterValueBelongsToTheValue", "[S]\nk=v#x\n", "S", "k", true, "v#x"},
    {"BracketsAfterEqualsAreValue", "[S]\nk=[x]\n", "S", "k", true, "[x]"},
    {"CaseTwinHeadersMakeOneSection", "[Sec]\na=1\n[SEC]\nb=2\n", "sec", "b", true, "2"},
    {"RepeatedKeyTakesTheLastValue", "[S]\nk=1\nK=2\n", "S", "k", true, "2"},
    {"EntryBeforeFirstHeaderGoesToEmptySection", "k=1\n[S]\n", "", "k", true, "1"},
    {"HeaderWithoutCloseKeepsTheCurrentSection", "[A]\n[B\nk=1\n", "A", "k", true, "1"},
    {"HeaderWithoutCloseMakesNoSection", "[A]\n[B\nk=1\n", "B", "k", false, ""},
    {"TextAfterCloseIsIgnored", "[A] tail\nk=1\n", "A", "k", true, "1"},
    {"NameEndsAtTheLastClose", "[a]b]\nk=1\n", "a]b", "k", true, "1"},
    {"CrLfLineReadsLikeLfLine", "[S]\r\nk=v\r\nj=w\n", "S", "k", true, "v"},
    {"LastLineWithoutNewline", "[S]\nk=v", "S", "k", true, "v"},
    {"LastLineEndingInCrAlone", "[S]\nk=v\r", "S", "k", true, "v"},
    {"CrInsideALineIsKept", "[S]\nk=a\rb\n", "S", "k", true, "a\rb"},
    {"LineWithoutMarkIsSkipped", "[S]\ngarbage\nk=v\n", "S", "k", true, "v"},
    {"CommentedEntryIsNoEntry", "[S]\n;k=v\n", "S", "k", false, ""},
    {"SemicolonBeforeEqualsMakesAComment", "[S]\nk;=v\n", "S", "k", false, ""},
    {"EmptyValue", "[S]\nk=\n", "S", "k", true, ""},
    {"EmptyKey", "[S]\n=v\n", "S", "", true, "v"},
    {"EmptySectionName", "[]\nk=v\n", "", "k", true, "v"},
    {"NonAsciiLettersCompareExactly", "[S]\n\xC3\x84k=1\n", "S", "\xC3\xA4k", false, ""},
};

INSTANTIATE_TEST_SUITE_P(Lines, IniLookupTest, ::testing::ValuesIn(kLookupCases),
                         [](const ::testing::TestParamInfo<LookupCase>& info) { return std::string(info.param.name); });

// ---- saving -------------------------------------------------------------------

TEST(IniParserTest, SaveWritesCrLfWithCommentsAtTheHeadOfTheirSection)
{
    TempFolder folder;
    // The input mixes LF and CR LF, puts an entry before the first header, opens Alpha twice in
    // different letter case and holds lines that are not entries, so that one save shows how these
    // rules combine.
    WriteFileBytes(folder.File("a.ini"),
                   "; file comment 1\r\n"
                   "#file comment 2\n"
                   "\n"
                   "top=1\n"
                   "[Alpha]\n"
                   "a=1\n"
                   "# between keys\n"
                   "B = 2\n"
                   "text before;comment\n"
                   "[beta\n"
                   "c=3\n"
                   "[ALPHA]\n"
                   "a=9\n"
                   "[Gamma]\n"
                   "garbage line\n"
                   "g=x;y\n");
    CIniParser parser;
    ASSERT_TRUE(parser.Load(folder.File("a.ini")));
    ASSERT_TRUE(parser.Save(folder.File("a.ini")));
    // Comments come first in a section, then the lines that could not be parsed, then the keys.
    // "#" becomes ";", and of "text before;comment" just the part from the ';' on survives.
    // "[beta" opens no section, so it stays as a line of Alpha and c=3 joins Alpha's keys. The
    // second "[ALPHA]" changes a to 9 in its old position, and top=1 gets a "[]" header of its
    // own.
    const std::string expected =
        "; file comment 1\r\n"
        ";file comment 2\r\n"
        "\r\n"
        "[]\r\n"
        "top=1\r\n"
        "\r\n"
        "[Alpha]\r\n"
        "; between keys\r\n"
        ";comment\r\n"
        "[beta\r\n"
        "a=9\r\n"
        "B = 2\r\n"
        "c=3\r\n"
        "\r\n"
        "[Gamma]\r\n"
        "garbage line\r\n"
        "g=x;y\r\n"
        "\r\n";
    EXPECT_EQ(ReadFileBytes(folder.File("a.ini")), expected);
    // The temporary file of a save carries the target's name plus ".bak", so an empty list means
    // it was cleaned up.
    EXPECT_EQ(NamesBeginningWith(folder.File("a.ini.bak")), Names{});

    // Loading the saved file again gives the same content.
    CIniParser again;
    ASSERT_TRUE(again.Load(folder.File("a.ini")));
    ASSERT_TRUE(again.Save(folder.File("b.ini")));
    // The saved form is stable: loading it and saving again changes no byte, even for the odd
    // lines and the "[]" header.
    EXPECT_EQ(ReadFileBytes(folder.File("b.ini")), expected);
}

TEST(IniParserTest, RepeatedKeyKeepsItsFirstPositionAndSpelling)
{
    TempFolder folder;
    WriteFileBytes(folder.File("a.ini"), "[S]\nKey=1\nother=x\nKEY=2\n");
    CIniParser parser;
    ASSERT_TRUE(parser.Load(folder.File("a.ini")));
    ASSERT_TRUE(parser.Save(folder.File("a.ini")));
    // The later KEY=2 replaces the value in place; it neither moves the key behind "other" nor
    // changes its spelling.
    EXPECT_EQ(ReadFileBytes(folder.File("a.ini")), "[S]\r\nKey=2\r\nother=x\r\n\r\n");
}

TEST(IniParserTest, SetOperationsAppendAndFormat)
{
    TempFolder folder;
    CIniParser parser;
    // The last argument permits creation. With false on an empty parser the call fails, and the
    // count below shows that it left no empty section behind either.
    EXPECT_FALSE(parser.SetString("S", "k", "v", false));
    EXPECT_EQ(parser.SectionCount(), 0);
    EXPECT_TRUE(parser.SetDouble("S", "d", 2.5));
    // "s" finds the section made as "S", so the saved file has one section holding both keys.
    EXPECT_TRUE(parser.SetInt("s", "i", -7));
    EXPECT_FALSE(parser.SetString("S", "missing", "v", false));
    // False forbids creating but not replacing: "D" finds "d", the new text goes in as it is, and
    // the key keeps its lower-case spelling.
    EXPECT_TRUE(parser.SetString("S", "D", "replaced?", false));
    // Doubles are written with six decimals and no exponent, so 1e20 comes out as all its digits.
    EXPECT_TRUE(parser.SetDouble("T", "big", 1e20));
    // Rounded to six decimals the value is zero, but its minus sign remains: "-0.000000".
    EXPECT_TRUE(parser.SetDouble("T", "neg", -0.0000004));
    ASSERT_TRUE(parser.Save(folder.File("a.ini")));
    EXPECT_EQ(ReadFileBytes(folder.File("a.ini")),
              "[S]\r\nd=replaced?\r\ni=-7\r\n\r\n[T]\r\nbig=100000000000000000000.000000\r\nneg=-0.000000\r\n\r\n");

    CIniParser numbers;
    numbers.SetDouble("S", "d", 2.5);
    std::string text;
    ASSERT_TRUE(numbers.GetString("S", "d", text));
    EXPECT_EQ(text, "2.500000");
}

TEST(IniParserTest, GettersReportMissingEntries)
{
    CIniParser parser;
    // The number getters read the decimal prefix after leading blanks, so this text gives 42 as an
    // integer and 42.0 as a double.
    parser.SetString("S", "n", " 42 apples", true);
    int32_t i = 5;
    double d = 5;
    std::string s = "x";
    EXPECT_FALSE(parser.GetInt("S", "missing", i));
    EXPECT_FALSE(parser.GetDouble("Nope", "n", d));
    EXPECT_FALSE(parser.GetString("S", "missing", s));
    // A failed GetInt or GetDouble keeps the caller's number, which can therefore serve as a
    // default. GetString differs: it has emptied s.
    EXPECT_EQ(i, 5);
    EXPECT_EQ(d, 5);
    EXPECT_EQ(s, "");
    EXPECT_TRUE(parser.GetInt("s", "N", i));
    EXPECT_EQ(i, 42);
    EXPECT_TRUE(parser.GetDouble("S", "n", d));
    EXPECT_EQ(d, 42.0);
}

TEST(IniParserTest, SectionAndKeyIndexes)
{
    CIniParser parser;
    EXPECT_EQ(parser.AddSection("A"), 0);
    EXPECT_EQ(parser.AddSection("B"), 1);
    // An existing name appends nothing; the answer is still the last index.
    EXPECT_EQ(parser.AddSection("a"), 1);
    EXPECT_EQ(parser.SectionCount(), 2);
    int32_t index = -1;
    EXPECT_TRUE(parser.FindSection("b", index));
    EXPECT_EQ(index, 1);
    parser.SetString("B", "x", "1", true);
    parser.SetString("B", "y", "2", true);
    EXPECT_TRUE(parser.FindKey(1, "Y", index));
    EXPECT_EQ(index, 1);
    // There are two sections, so index 2 is one past the end; that and a negative index give false
    // rather than an access outside the list.
    EXPECT_FALSE(parser.FindKey(2, "y", index));
    EXPECT_FALSE(parser.FindKey(-1, "y", index));
}

TEST(IniParserTest, LoadFailsWithoutASection)
{
    TempFolder folder;
    CIniParser missing;
    EXPECT_FALSE(missing.Load(folder.File("none.ini")));
    // The path is recorded even though the load failed.
    EXPECT_EQ(missing.Path(), folder.File("none.ini"));

    WriteFileBytes(folder.File("empty.ini"), "");
    CIniParser empty;
    EXPECT_FALSE(empty.Load(folder.File("empty.ini")));

    WriteFileBytes(folder.File("comments.ini"), ";one\n#two\n");
    CIniParser comments;
    EXPECT_FALSE(comments.Load(folder.File("comments.ini")));
    // The load is refused for want of a section, yet the comments it met are kept, without their
    // ';' or '#'.
    EXPECT_EQ(comments.FileComments(), (std::vector<std::string>{"one", "two"}));

    CIniParser directory;
    // A directory can be opened on some systems but holds no bytes to parse; the load must answer
    // false for it.
    EXPECT_FALSE(directory.Load(folder.Path()));
}

TEST(IniParserTest, LoadAddsToWhatIsHeld)
{
    TempFolder folder;
    WriteFileBytes(folder.File("a.ini"), "[A]\nk=1\nj=1\n");
    WriteFileBytes(folder.File("b.ini"), "[a]\nk=2\n[B]\nm=3\n");
    CIniParser parser;
    ASSERT_TRUE(parser.Load(folder.File("a.ini")));
    ASSERT_TRUE(parser.Load(folder.File("b.ini")));
    ASSERT_TRUE(parser.Save(folder.File("c.ini")));
    // The second load merges by name: k takes the value 2, j stays although the second file lacks
    // it, and the header keeps the spelling "[A]" from the first load.
    EXPECT_EQ(ReadFileBytes(folder.File("c.ini")), "[A]\r\nk=2\r\nj=1\r\n\r\n[B]\r\nm=3\r\n\r\n");
}

TEST(IniParserTest, MalformedLinesAreLoggedByNumberOnly)
{
    TempFolder folder;
    WriteFileBytes(folder.File("a.ini"), "[S]\nCfg_FTP_Download_PWD hunter2\n[Broken hunter3\nk=v\n   \n");
    CLog log(folder.File("test.log"));
    CIniParser parser;
    parser.SetLog(&log);
    ASSERT_TRUE(parser.Load(folder.File("a.ini")));
    const std::string logged = ReadFileBytes(folder.File("test.log"));
    EXPECT_NE(logged.find("line 2 is neither"), std::string::npos) << logged;
    EXPECT_NE(logged.find("line 3 has no closing"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("line 5"), std::string::npos) << logged; // blanks only
    // The text of a malformed line must stay out of the log, since a password typed without its
    // '=' would otherwise end up there.
    EXPECT_EQ(logged.find("hunter"), std::string::npos) << logged;
}

// ---- the name index -------------------------------------------------------------

struct NamePairCase {
    const char* name;
    // A std::string, because one row stores a name with a zero byte inside.
    std::string stored; // a section and a key of this name are stored
    std::string asked;  // and looked up by this one
    bool equal;
};

void PrintTo(const NamePairCase& c, std::ostream* os) { *os << c.name; }

class IniNameIndexTest : public ::testing::TestWithParam<NamePairCase> {};

// The index finds exactly what the byte-wise comparison calls equal.
TEST_P(IniNameIndexTest, FindsWhatTheComparisonCallsEqual)
{
    const NamePairCase& c = GetParam();
    EXPECT_EQ(CIniParser::NamesEqual(c.stored, c.asked), c.equal);
    // Folding must agree with the comparison in both directions: equal names fold to the same text
    // and different names to different ones, or a lookup through the folded name would miss
    // entries or merge strangers.
    EXPECT_EQ(CIniParser::FoldName(c.stored) == CIniParser::FoldName(c.asked), c.equal);
    // The section "other" and the key "first" stand in front, so the wanted section and key both
    // have index 1. An answer of 0 or an untouched -1 cannot pass by chance.
    const std::string text = "[other]\nx=1\n[" + c.stored + "]\nfirst=1\n" + c.stored + "=2\n";
    CIniParser parser;
    ASSERT_TRUE(parser.LoadBuffer(text.data(), text.size(), "memory"));
    int32_t section = -1;
    EXPECT_EQ(parser.FindSection(c.asked, section), c.equal);
    if (c.equal) {
        EXPECT_EQ(section, 1);
        int32_t key = -1;
        EXPECT_TRUE(parser.FindKey(section, c.asked, key));
        EXPECT_EQ(key, 1);
    }
    // Section 0 holds just the key "x", so the name stored in section 1 must not be found through
    // it.
    int32_t key = -1;
    EXPECT_FALSE(parser.FindKey(0, c.asked, key)) << "a key of another section";
}

// '@' and '`', '[' and '{', '^' and '~' differ by the same 0x20 as 'A' and 'a'. A fold that flips
// this bit without checking for a letter would make them equal. The same gap separates the bytes
// 0xC9 and 0xE9, which must also stay different.
const NamePairCase kNamePairs[] = {
    {"SameBytes", "System", "System", true},
    {"AllCapitals", "System", "SYSTEM", true},
    {"MixedCase", "cfg_HostPort", "CFG_hOSTpORT", true},
    {"DigitsAndMarksAsThey", "a]b 1_2.3", "A]B 1_2.3", true},
    {"EmptyName", "", "", true},
    {"TrailingBlankDiffers", "k ", "k", false},
    {"LongerDiffers", "key", "keys", false},
    {"AtSignIsNoBackquote", "@", "`", false},
    {"BracketIsNoBrace", "[x", "{x", false},
    {"CaretIsNoTilde", "^", "~", false},
    {"NonAsciiLettersAsTheyAre", "\xC3\x84", "\xC3\xA4", false},
    {"HighBytesAsTheyAre", "\xE9", "\xC9", false},
    {"ZeroByteCounts", std::string("a\0b", 3), std::string("A\0B", 3), true},
};

INSTANTIATE_TEST_SUITE_P(Pairs, IniNameIndexTest, ::testing::ValuesIn(kNamePairs),
                         [](const ::testing::TestParamInfo<NamePairCase>& info) { return std::string(info.param.name); });

// Many sections, each given twice in other letter case, and keys given twice:
// the saved file has the first order and spelling and the last values, and
// what is set afterwards lands in its own section.
TEST(IniParserTest, ManySectionsKeepTheirFirstOrderAndSpellingAndTheirLastValues)
{
    // Large enough that the sections are not found by luck of position, and divisible by 3 so that
    // every third one can be repeated below.
    constexpr int kSections = 3000;
    std::string text;
    std::string expected;
    for (int i = 0; i < kSections; ++i) {
        const std::string n = std::to_string(i);
        text += "[Sec" + n + "]\nKey=" + n + "\nother=o\n";
        // Section 3 is repeated later and ends with Key=last3, section 4 is not and keeps Key=4.
        // Section 1234 is not repeated either, and gets one more line for the key set after
        // loading.
        expected += "[Sec" + n + "]\r\nKey=" + (i % 3 == 0 ? "last" + n : n) + "\r\nother=o\r\n" +
                    (i == 1234 ? "added=v\r\n" : "") + "\r\n";
    }
    // Header and key return in other letter case, so these lines may only change values: the
    // section count and the order must stay as the first pass left them.
    for (int i = 0; i < kSections; i += 3) text += "[SEC" + std::to_string(i) + "]\nkey=last" + std::to_string(i) + "\n";
    CIniParser parser;
    ASSERT_TRUE(parser.LoadBuffer(text.data(), text.size(), "memory"));
    EXPECT_EQ(parser.SectionCount(), kSections);
    EXPECT_TRUE(parser.SetString("sec1234", "ADDED", "x", true));
    // With creation forbidden this succeeds only if the key made on the line above is found. It
    // replaces "x" by "v" and leaves the spelling "ADDED".
    EXPECT_TRUE(parser.SetString("SEC1234", "added", "v", false));
    int32_t section = -1;
    ASSERT_TRUE(parser.FindSection("sEc2999", section));
    // Names start at Sec0 and the repeated headers append nothing, so the number in the name
    // equals the index.
    EXPECT_EQ(section, 2999);
    std::string value;
    ASSERT_TRUE(parser.GetString("sec2998", "KEY", value));
    EXPECT_EQ(value, "2998");

    TempFolder folder;
    ASSERT_TRUE(parser.Save(folder.File("a.ini")));
    // The first set decides the spelling in the file, so the expected text changes from "added" to
    // "ADDED".
    expected.replace(expected.find("added=v"), 7, "ADDED=v");
    EXPECT_EQ(ReadFileBytes(folder.File("a.ini")), expected);
}

// A section's keys are looked through while it has few and indexed once it
// has many: every count around that change finds every key in any letter
// case, keeps their order and takes their last values.
TEST(IniParserTest, KeysAreFoundAtEveryCountOfASection)
{
    // Starts below the count where the index takes over and runs to three times that count, so the
    // change happens inside the tested range, whatever the constant is. The key added further down
    // crosses it once more from the other side of a load.
    for (size_t count = 1; count <= 3 * CIniParser::kKeysWithoutIndex; ++count) {
        std::string text = "[S]\n";
        std::string expected = "[S]\r\n";
        for (size_t i = 0; i < count; ++i) text += "Key" + std::to_string(i) + "=first\n";
        // Keys with even numbers come a second time in capitals; they must take the new value but
        // keep their place and their first spelling.
        for (size_t i = 0; i < count; i += 2) text += "KEY" + std::to_string(i) + "=last\n";
        for (size_t i = 0; i < count; ++i)
            expected += "Key" + std::to_string(i) + "=" + (i % 2 == 0 ? "last" : "first") + "\r\n";
        CIniParser parser;
        ASSERT_TRUE(parser.LoadBuffer(text.data(), text.size(), "memory"));
        for (size_t i = 0; i < count; ++i) {
            int32_t index = -1;
            ASSERT_TRUE(parser.FindKey(0, "kEY" + std::to_string(i), index)) << count << " " << i;
            EXPECT_EQ(index, static_cast<int32_t>(i));
        }
        int32_t index = -1;
        // The number equal to the count is the first one not given, so neither a lookup nor a set
        // without creation may find it.
        EXPECT_FALSE(parser.FindKey(0, "Key" + std::to_string(count), index));
        EXPECT_FALSE(parser.SetString("s", "key" + std::to_string(count), "x", false));
        EXPECT_TRUE(parser.SetString("s", "added", "new", true));
        EXPECT_TRUE(parser.SetString("S", "ADDED", "newer", false));
        // Creation is allowed but not needed: the key exists, so its value is replaced and no
        // second entry appears.
        EXPECT_TRUE(parser.SetString("S", "kEy0", "set", true));
        // Key0 has an even number, so its loaded value is "last"; the nine characters "Key0=last"
        // are exchanged for the value set above.
        expected.replace(expected.find("Key0=last"), 9, "Key0=set");
        expected += "added=newer\r\n\r\n";
        TempFolder folder;
        ASSERT_TRUE(parser.Save(folder.File("a.ini")));
        EXPECT_EQ(ReadFileBytes(folder.File("a.ini")), expected) << count;
    }
}

// ---- names given more than once ---------------------------------------------------

struct MergedCase {
    const char* name;
    std::string file;
    std::string warning; // after "Ini file memory: "; "" for none
};

void PrintTo(const MergedCase& c, std::ostream* os) { *os << c.name; }

std::string ManyKeysTwice(int count)
{
    // Both rounds write the same keys under one header, first with value 0 and then with 1, so
    // each name is given exactly twice.
    std::string text = "[S]\n";
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < count; ++i) text += "k" + std::to_string(i) + "=" + std::to_string(round) + "\n";
    return text;
}

// A name counts once however often it returns, and is shown in its first spelling. Header and key
// count separately: "[a]" with "K=2" after "[A]" with "k=1" gives 2 names. Entries ahead of a
// first "[]" share its section, but that header is not a repetition. Of 20 names 8 are listed and
// 12 counted. Names are cut after 64 characters, and a backslash is written as \x5C so that it
// can't be mistaken for an escape.
const MergedCase kMergedCases[] = {
    {"NothingTwiceSaysNothing", "[A]\nk=1\n[B]\nk=2\n;k=3\n", ""},
    {"KeyTwice", "[S]\nKey=1\nother=x\nKEY=2\n",
     "1 name(s) given more than once, merged (a key keeps its last value): key 'Key' of section 'S'"},
    {"KeyThriceIsNamedOnce", "[S]\nk=1\nk=2\nk=3\n",
     "1 name(s) given more than once, merged (a key keeps its last value): key 'k' of section 'S'"},
    {"SectionTwiceInOtherCase", "[Sec]\na=1\n[SEC]\nb=2\n",
     "1 name(s) given more than once, merged (a key keeps its last value): section 'Sec'"},
    {"SectionAndKeyAcrossHeaders", "[A]\nk=1\n[B]\nk=1\n[a]\nK=2\n",
     "2 name(s) given more than once, merged (a key keeps its last value): section 'A', key 'k' of section 'A'"},
    {"EntriesBeforeTheFirstHeader", "k=1\n[]\nk=2\n",
     "1 name(s) given more than once, merged (a key keeps its last value): key 'k' of section ''"},
    {"ControlBytesAreWrittenAsHex", "[S]\na\x01\\b=1\na\x01\\b=2\n",
     "1 name(s) given more than once, merged (a key keeps its last value): key 'a\\x01\\x5Cb' of section 'S'"},
    {"LongNamesAreCut", "[S]\n" + std::string(1000, 'k') + "=1\n" + std::string(1000, 'K') + "=2\n",
     "1 name(s) given more than once, merged (a key keeps its last value): key '" + std::string(64, 'k') +
         "...' of section 'S'"},
    {"ManyAreCounted", ManyKeysTwice(20),
     "20 name(s) given more than once, merged (a key keeps its last value): key 'k0' of section 'S', key 'k1' of "
     "section 'S', key 'k2' of section 'S', key 'k3' of section 'S', key 'k4' of section 'S', key 'k5' of section "
     "'S', key 'k6' of section 'S', key 'k7' of section 'S' and 12 more"},
};

/// The test's log as written so far ("" before its first line).
std::string LogLines(const TempFolder& folder)
{
    const std::string text = ReadFileBytes(folder.File("test.log"));
    // A log without lines may have no file at all, which ReadFileBytes reports as "<missing>";
    // both cases become the empty string here.
    return text == "<missing>" ? std::string() : text;
}

/// What a log got while `parser` loaded `file` from memory (as "memory");
/// `loaded` is what the load answered.
std::string LoggedByLoad(CIniParser& parser, const std::string& file, bool& loaded)
{
    TempFolder folder;
    {
        CLog log(folder.File("test.log"));
        parser.SetLog(&log);
        loaded = parser.LoadBuffer(file.data(), file.size(), "memory");
        // The parser belongs to the caller and outlives this log, so the pointer is taken back
        // before the log is destroyed at the end of the block.
        parser.SetLog(nullptr);
    }
    return LogLines(folder);
}

/// The log holds the one warning `warning` about the file "memory".
void ExpectOneWarning(const std::string& logged, const std::string& warning)
{
    // One line end means one message: several names must share a warning instead of producing one
    // each.
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
    EXPECT_TRUE(Contains(logged, "WARN")) << logged;
    EXPECT_TRUE(Contains(logged, "Ini file memory: " + warning + "\n")) << logged;
}

class IniMergedNamesTest : public ::testing::TestWithParam<MergedCase> {};

TEST_P(IniMergedNamesTest, AreNamedInOneWarning)
{
    const MergedCase& c = GetParam();
    CIniParser parser;
    bool loaded = false;
    const std::string logged = LoggedByLoad(parser, c.file, loaded);
    if (c.warning.empty()) {
        EXPECT_EQ(logged, "");
    } else {
        ExpectOneWarning(logged, c.warning);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, IniMergedNamesTest, ::testing::ValuesIn(kMergedCases),
                         [](const ::testing::TestParamInfo<MergedCase>& info) { return std::string(info.param.name); });

// ---- NUL bytes ------------------------------------------------------------------

// A NUL byte is read as any other byte (a section named with one is not the
// section without it, so its items keep their defaults), and one warning
// names every line that holds one, by the name it stands in, never a value.
struct NulCase {
    const char* name;
    std::string file;
    std::string warning; // after "Ini file memory: "
};

void PrintTo(const NulCase& c, std::ostream* os) { *os << c.name; }

std::string NulInManyValues(int count)
{
    std::string text = "[S]\n";
    // The NUL is appended as a one-character string because a literal would end at it. Key i
    // stands on line i + 2, below the header, which gives the line numbers in the expected
    // warning.
    for (int i = 0; i < count; ++i) text += "k" + std::to_string(i) + "=a" + std::string(1, '\0') + "\n";
    return text;
}

const std::string kNulPrefix = "line(s) hold NUL bytes, read as they stand (a name holding one matches no item): ";

// The lengths are given because a literal with a NUL inside would otherwise be cut there:
// "[Sys\0tem]\nk=1\n" has 14 bytes. Where the NUL is in a comment or behind a header's ']' there
// is no name to quote, so the line number stands alone. As with repeated names, 8 places are
// listed and the rest counted.
const NulCase kNulCases[] = {
    {"InASectionName", std::string("[Sys\0tem]\nk=1\n", 14), "1 " + kNulPrefix + "section 'Sys\\x00tem' (line 1)"},
    {"InAKey", std::string("[S]\nk\0=1\n", 9), "1 " + kNulPrefix + "key 'k\\x00' of section 'S' (line 2)"},
    {"InAValue", std::string("[S]\nk=a\0b\n", 10), "1 " + kNulPrefix + "the value of key 'k' of section 'S' (line 2)"},
    {"InACommentAndAfterAHeader", std::string("[S]\n;a\0\n[T]\0\n", 13), "2 " + kNulPrefix + "line 2, line 3"},
    {"ManyAreCounted", NulInManyValues(10),
     "10 " + kNulPrefix +
         "the value of key 'k0' of section 'S' (line 2), the value of key 'k1' of section 'S' (line 3), the value of "
         "key 'k2' of section 'S' (line 4), the value of key 'k3' of section 'S' (line 5), the value of key 'k4' of "
         "section 'S' (line 6), the value of key 'k5' of section 'S' (line 7), the value of key 'k6' of section 'S' "
         "(line 8), the value of key 'k7' of section 'S' (line 9) and 2 more"},
};

class IniNulBytesTest : public ::testing::TestWithParam<NulCase> {};

TEST_P(IniNulBytesTest, AreNamedInOneWarningAndReadAsTheyStand)
{
    const NulCase& c = GetParam();
    CIniParser parser;
    bool loaded = false;
    ExpectOneWarning(LoggedByLoad(parser, c.file, loaded), c.warning);
    EXPECT_TRUE(loaded);
    // The loading is as it was: the bytes are kept, the section without
    // them is not there.
    int32_t section = 0;
    // In the first row the stored name is "Sys\0tem"; finding it as "System" would mean that the
    // lookup drops the NUL.
    EXPECT_FALSE(parser.FindSection("System", section));
    TempFolder folder;
    ASSERT_TRUE(parser.Save(folder.File("saved.ini")));
    CIniParser again;
    ASSERT_TRUE(again.Load(folder.File("saved.ini")));
    // The NUL bytes must survive a save and a second load without splitting or joining sections.
    EXPECT_EQ(again.SectionCount(), parser.SectionCount());
}

INSTANTIATE_TEST_SUITE_P(Files, IniNulBytesTest, ::testing::ValuesIn(kNulCases),
                         [](const ::testing::TestParamInfo<NulCase>& info) { return std::string(info.param.name); });

// A name is given twice only within one load: a second file that repeats
// what the first one gave is merged without a word, as loading it has
// always been.
TEST(IniParserTest, ASecondLoadRepeatingTheFirstSaysNothing)
{
    TempFolder folder;
    CLog log(folder.File("test.log"));
    CIniParser parser;
    parser.SetLog(&log);
    const std::string first = "[A]\nk=1\n";
    const std::string second = "[a]\nK=2\n";
    ASSERT_TRUE(parser.LoadBuffer(first.data(), first.size(), "first"));
    ASSERT_TRUE(parser.LoadBuffer(second.data(), second.size(), "second"));
    std::string value;
    // The new value proves that the second load did meet and merge the same names; the empty log
    // is not just the result of a load that did nothing.
    ASSERT_TRUE(parser.GetString("A", "k", value));
    EXPECT_EQ(value, "2");
    EXPECT_EQ(LogLines(folder), "");
}

// ---- files that are not read --------------------------------------------------

struct RefusedCase {
    const char* name;
    std::function<void(const std::string& path)> make;
    const char* reason;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

// Opening a FIFO for reading can wait for a writer, and reading /dev/zero never reaches an end, so
// both must be turned down by their file type. A regular file is refused by its size.
const RefusedCase kRefused[] = {
    {"FifoWithoutWriter", [](const std::string& path) { ::mkfifo(path.c_str(), 0600); }, "not a regular file"},
    {"LinkToAnEndlessDevice", [](const std::string& path) { ::symlink("/dev/zero", path.c_str()); },
     "not a regular file"},
    {"LargerThanTheLimit",
     [](const std::string& path) {
         // The content is a valid ini file, so the size alone can be the reason for refusing it.
         WriteFileBytes(path, "[S]\nk=1\n");
         // Sparse: the size is there without the bytes.
         ::truncate(path.c_str(), static_cast<off_t>(CIniParser::kMaxFileBytes + 1));
     },
     "too large"},
};

class IniRefusedFileTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(IniRefusedFileTest, IsNotLoadedAndNeverWaitedOn)
{
    TempFolder folder;
    const std::string path = folder.File("ParamRange.ini");
    GetParam().make(path);
    CLog log(folder.File("test.log"));
    CIniParser parser;
    parser.SetLog(&log);
    // A load that waited on the FIFO or read the device without end would hang the whole test
    // program, hence the guard around the call.
    RunOrReportDeadlock([&] { EXPECT_FALSE(parser.Load(path)); });
    // The oversized file begins with a valid section; a count of 0 shows that the refusal came
    // before any of it was parsed.
    EXPECT_EQ(parser.SectionCount(), 0);
    const std::string logged = ReadFileBytes(folder.File("test.log"));
    EXPECT_NE(logged.find("Ini file " + path + ": " + GetParam().reason + ", not loaded"), std::string::npos)
        << logged;
}

INSTANTIATE_TEST_SUITE_P(Table, IniRefusedFileTest, ::testing::ValuesIn(kRefused),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

TEST(IniParserTest, ATenMegabyteValueLoadsAndIsSavedWhole)
{
    TempFolder folder;
    const std::string big(10u << 20, 'v');
    WriteFileBytes(folder.File("a.ini"), "[S]\r\nk=" + big + "\r\n\r\n");
    CIniParser parser;
    ASSERT_TRUE(parser.Load(folder.File("a.ini")));
    std::string value;
    ASSERT_TRUE(parser.GetString("S", "k", value));
    EXPECT_EQ(value.size(), big.size());
    ASSERT_TRUE(parser.Save(folder.File("a.ini")));
    // The 11 extra bytes are "[S]\r\n" with 5, "k=" with 2, and two line ends of 2 each.
    EXPECT_EQ(boost::filesystem::file_size(folder.File("a.ini")), big.size() + 11);
}

// ---- failed saves -------------------------------------------------------------

class IniSaveFailureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WriteFileBytes(Target(), kOld);
        // Set without loading the target, so old and new content can't be confused, and long
        // enough to exceed the file-size limit used further down.
        parser.SetString("S", "k", std::string(4096, 'x'), true);
    }
    std::string Target() const { return folder.File("config.ini"); }

    // Already in the form a save writes, so a difference in the target can come only from a save
    // that touched it.
    static constexpr const char* kOld = "[S]\r\nk=old\r\n\r\n";
    TempFolder folder;
    CIniParser parser;
};

TEST_F(IniSaveFailureTest, ParentThatIsAFileFails)
{
    // The path treats the existing file as a folder, so no file can be created beneath it.
    EXPECT_FALSE(parser.Save(Target() + "/config.ini"));
    EXPECT_EQ(ReadFileBytes(Target()), kOld);
}

TEST_F(IniSaveFailureTest, TargetThatIsAFolderFailsAndLeavesNoTemporaryFile)
{
    boost::filesystem::create_directory(folder.File("dir.ini"));
    EXPECT_FALSE(parser.Save(folder.File("dir.ini")));
    EXPECT_TRUE(boost::filesystem::is_directory(folder.File("dir.ini")));
    // Wherever the save gives up, it must take its own temporary file away again.
    EXPECT_EQ(NamesBeginningWith(folder.File("dir.ini.bak")), Names{});
}

TEST_F(IniSaveFailureTest, TemporaryFileThatCannotBeCreatedFails)
{
    // A file name that leaves no room for the temporary file's ending.
    const std::string longName = folder.File(std::string(250, 'c'));
    // The 250 characters fit the usual limit of 255 for a file name, but ".bak." and six random
    // characters add 11 and make 261. The target can exist while its temporary file can't.
    WriteFileBytes(longName, kOld);
    EXPECT_FALSE(parser.Save(longName));
    EXPECT_EQ(ReadFileBytes(longName), kOld);
    EXPECT_EQ(WithTemporaryEndingsMasked(parser.SaveError()),
              "cannot create " + longName + ".bak.??????: File name too long");
    EXPECT_EQ(NamesBeginningWith(longName + "."), Names{});
    WriteFileBytes(folder.File("other.ini"), "");
    EXPECT_TRUE(parser.Save(folder.File("other.ini")));
    // A successful save clears the reason left by the failed one, so the text describes the latest
    // attempt.
    EXPECT_EQ(parser.SaveError(), "");
}

// Lowers the file-size limit of the process for one scope; writes past it
// fail with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        // SIGXFSZ ends the process by default. It is ignored before the limit drops, and the
        // destructor restores the two in reverse order, so the lowered limit never meets the
        // default handler.
        m_oldHandler = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        // Lowering just the soft limit keeps the hard one, so an ordinary user can raise it again
        // in the destructor.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        ::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_saved{};
    sighandler_t m_oldHandler;
};

TEST_F(IniSaveFailureTest, FullDiskFailsAndKeepsTheOldFileWhole)
{
    bool saved = true;
    {
        // The limit holds for the whole process, so the block contains nothing but the save; the
        // checks and any output they write come after it is lifted. The file needs 4107 bytes, so
        // the write breaks off at 1024.
        FileSizeLimit limit(1024);
        saved = parser.Save(Target());
    }
    EXPECT_FALSE(saved);
    EXPECT_EQ(ReadFileBytes(Target()), kOld);
    EXPECT_EQ(NamesBeginningWith(Target() + ".bak"), Names{});
    // With room again the same save succeeds.
    EXPECT_TRUE(parser.Save(Target()));
    // The value's 4096 bytes plus 11 for the header, "k=" and the line ends, which shows that the
    // failed attempt left nothing missing or doubled.
    EXPECT_EQ(ReadFileBytes(Target()).size(), 4096u + 11u);
}

// What the user set on "config.ini" stays: a file that is there keeps its
// mode, owner and group, one made read-only is refused also for root and
// left as it is, and a new one is owner-only (it can hold passwords), set
// exactly whatever the umask.
struct SaveModeCase {
    const char* name;
    bool exists;
    // Not used when the file does not exist beforehand.
    mode_t mode;
    bool ofNobody; ///< the file belongs to nobody:nogroup (root only)
    const char* refusal; ///< after the path: why the save is refused; null when it is not
    mode_t savedMode;
};

void PrintTo(const SaveModeCase& c, std::ostream* os) { *os << c.name; }

const SaveModeCase kSaveModes[] = {
    {"ANewFileIsOwnerOnly", false, 0, false, nullptr, 0600},
    {"ReadableByAllStays", true, 0644, false, nullptr, 0644},
    {"SharedWithAGroupStaysNobodys", true, 0664, true, nullptr, 0664},
    {"ReadOnlyIsRefusedAlsoForRoot", true, 0444, false, " is read-only (mode 0444)", 0444},
};

class IniSaveModeTest : public ::testing::TestWithParam<SaveModeCase> {};

TEST_P(IniSaveModeTest, KeepsWhatTheUserSet)
{
    const SaveModeCase& c = GetParam();
    if (c.ofNobody && ::geteuid() != 0) GTEST_SKIP() << "giving the file to nobody needs root";
    TempFolder folder;
    const std::string path = folder.File("config.ini");
    // 65534 is the customary number of nobody and nogroup. In the other rows the process gives the
    // file its own ids, which needs no rights, so the same chown call and the checks at the end
    // serve both.
    const uid_t uid = c.ofNobody ? 65534 : ::geteuid();
    const gid_t gid = c.ofNobody ? 65534 : ::getegid();
    if (c.exists) {
        WriteFileBytes(path, "[S]\nk=1\n");
        ASSERT_EQ(::chown(path.c_str(), uid, gid), 0);
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    }
    CIniParser parser;
    parser.SetString("S", "k", "2", true);
    // With an empty umask no permission bit is removed behind the save's back, so the 0600 of a
    // new file must come from the save itself. The old mask returns right after the call because
    // it applies to the whole process.
    const mode_t umask = ::umask(0);
    const bool saved = parser.Save(path);
    ::umask(umask);
    EXPECT_EQ(saved, c.refusal == nullptr);
    EXPECT_EQ(parser.SaveError(), c.refusal == nullptr ? "" : "refused to write " + path + ": " + path + c.refusal);
    // A refused file still has its LF line ends, which shows that it was not even rewritten with
    // the same values.
    EXPECT_EQ(ReadFileBytes(path), c.refusal == nullptr ? "[S]\r\nk=2\r\n\r\n" : "[S]\nk=1\n");
    EXPECT_EQ(NamesBeginningWith(path + "."), Names{});
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file-type bits that stat puts in the same field.
    EXPECT_EQ(st.st_mode & 07777, c.savedMode);
    EXPECT_EQ(st.st_uid, uid);
    // A save that puts a new file in the old one's place would make it the saver's own, so owner
    // and group must be carried over; the row of nobody's file shows this when run by root.
    EXPECT_EQ(st.st_gid, gid);
}

INSTANTIATE_TEST_SUITE_P(Files, IniSaveModeTest, ::testing::ValuesIn(kSaveModes),
                         [](const ::testing::TestParamInfo<SaveModeCase>& info) { return std::string(info.param.name); });

// Two processes saving one file at once, over and over, as two programs on
// one work directory do: every save succeeds, and a reader looking at any
// instant finds one of the two whole files, never an empty or partial one.
TEST(IniParserTest, TwoProcessesSavingOneFileAtOnceEachLeaveItWhole)
{
    TempFolder folder;
    const std::string path = folder.File("config.ini");
    // About 2 MB in many keys, as a big config.ini; the two savers' files
    // differ in size, so that each instant's size says whose file it is.
    std::string text = "[System]\r\n";
    for (int i = 0; i < 2000; ++i) text += "Key" + std::to_string(i) + "=" + std::string(1000, 'v') + "\r\n";
    // The file is in place before the savers start, so a moment without one can only come from a
    // save.
    WriteFileBytes(path, text);
    constexpr int kSaves = 12;
    const std::string values[2] = {"first", "the second"};
    pid_t savers[2] = {};
    for (int i = 0; i < 2; ++i) {
        // Pending output is written before the fork; otherwise the child would inherit a copy of
        // the buffers.
        std::fflush(nullptr);
        savers[i] = ::fork();
        ASSERT_GE(savers[i], 0);
        // The child reports through its exit status and stderr, as a failed check here would not
        // reach the parent's results. It leaves with _exit, which skips destructors and the rest
        // of the test, so the folder object it inherited is not torn down while others use it.
        if (savers[i] == 0) {
            CIniParser parser;
            parser.LoadBuffer(text.data(), text.size(), "memory");
            // The value's length tells the savers apart: "the second" is five characters longer
            // than "first", and so is its file.
            parser.SetString("System", "Saver", values[i], true);
            int failed = 0;
            for (int n = 0; n < kSaves; ++n)
                if (!parser.Save(path)) {
                    std::fprintf(stderr, "save %d failed: %s\n", n, parser.SaveError().c_str());
                    ++failed;
                }
            ::_exit(failed == 0 ? 0 : 1);
        }
    }
    // The whole files' sizes: the text as saved plus each saver's key.
    const size_t sizes[2] = {text.size() + std::string("Saver=first\r\n\r\n").size(),
                             text.size() + std::string("Saver=the second\r\n\r\n").size()};
    size_t looks = 0;
    std::vector<long long> otherSizes;
    int status[2] = {};
    int running = 2;
    // The parent looks at the file's size as fast as it can for as long as a saver runs. A size
    // other than the starting file's or one of the two results means that a partial file was
    // visible, and a failed stat, noted as -1, that there was none for a moment.
    while (running > 0) {
        struct stat st {};
        ++looks;
        if (::stat(path.c_str(), &st) != 0)
            otherSizes.push_back(-1);
        else if (static_cast<size_t>(st.st_size) != sizes[0] && static_cast<size_t>(st.st_size) != sizes[1] &&
                 static_cast<size_t>(st.st_size) != text.size())
            otherSizes.push_back(st.st_size);
        // WNOHANG keeps the looking going instead of waiting for a child. A collected child's id
        // is set to 0 and skipped from then on, because waitpid with 0 would mean any child of the
        // process group.
        for (int i = 0; i < 2; ++i)
            if (savers[i] > 0 && ::waitpid(savers[i], &status[i], WNOHANG) == savers[i]) {
                savers[i] = 0;
                --running;
            }
    }
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(WIFEXITED(status[i]) && WEXITSTATUS(status[i]) == 0) << "saver " << i << " had a failed save";
    // A single look would say nothing about the time during the saves.
    EXPECT_GT(looks, 1u);
    EXPECT_EQ(otherSizes.size(), 0u) << "sizes that are no whole file (-1: none there), first: "
                                     << (otherSizes.empty() ? 0 : otherSizes[0]);
    const std::string last = ReadFileBytes(path);
    // Whichever saver came last, its whole file stands; the starting size is no longer accepted
    // here.
    EXPECT_TRUE(last.size() == sizes[0] || last.size() == sizes[1]) << last.size();
    EXPECT_EQ(NamesBeginningWith(path + "."), Names{});
}

// ---- loading from memory -------------------------------------------------------

// The bytes entry reads every case of the file table as Load does.
class IniBufferLookupTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(IniBufferLookupTest, FindsWhatTheBytesSay)
{
    const LookupCase& c = GetParam();
    const std::string text(c.file);
    CIniParser parser;
    ASSERT_TRUE(parser.LoadBuffer(text.data(), text.size(), "memory"));
    // The name given to LoadBuffer serves the messages and is not taken for a file path.
    EXPECT_TRUE(parser.Path().empty());
    std::string value = "unchanged";
    EXPECT_EQ(parser.GetString(c.section, c.key, value), c.found);
    EXPECT_EQ(value, c.found ? std::string(c.value) : std::string());
}

INSTANTIATE_TEST_SUITE_P(Lines, IniBufferLookupTest, ::testing::ValuesIn(kLookupCases),
                         [](const ::testing::TestParamInfo<LookupCase>& info) { return std::string(info.param.name); });

// A file of entries without any section header has no section its items
// could be read from: it is refused, as a file without a section is.
TEST(IniParserTest, EntriesUnderNoSectionHeaderMakeNoFile)
{
    const std::string text = "Cfg_ConnImp=SimConnection\r\nCfg_LogLevel=1\r\n";
    CIniParser parser;
    EXPECT_FALSE(parser.LoadBuffer(text.data(), text.size(), "memory"));
    std::string value;
    EXPECT_TRUE(parser.GetString("", "Cfg_ConnImp", value)) << "the entries are kept for a save";
}

TEST(IniParserTest, BufferKeepsZeroBytesAndNeedsNoTerminator)
{
    // The array has no terminator and ends right after "j=1", so the last value must be closed by
    // the given size and not by a line end or a zero byte.
    const char bytes[] = {'[', 'S', ']', '\n', 'k', '=', 'a', '\0', 'b', '\n', 'j', '=', '1'};
    CIniParser parser;
    ASSERT_TRUE(parser.LoadBuffer(bytes, sizeof bytes, "memory"));
    std::string value;
    ASSERT_TRUE(parser.GetString("S", "k", value));
    EXPECT_EQ(value, std::string("a\0b", 3));
    int32_t j = 0;
    ASSERT_TRUE(parser.GetInt("S", "j", j));
    EXPECT_EQ(j, 1);
    // A null pointer is refused even with a size, and so are valid bytes with the size 0. Fresh
    // parsers are used because one that already holds sections could hide the failure.
    EXPECT_FALSE(CIniParser().LoadBuffer(nullptr, 5, "memory"));
    EXPECT_FALSE(CIniParser().LoadBuffer(bytes, 0, "memory"));
}

} // namespace
