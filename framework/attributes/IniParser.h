// CIniParser: reads and writes the small INI settings files of the work
// directory ("config.ini", "ParamRange.ini", the calibration settings).
//
// The whole file is kept in memory as sections of key and value texts, with
// the comments attached to the file or to a section, so that a caller can
// change a few values and write the file back without losing the entries it
// does not know. Lines that are neither a section, an entry nor a comment
// are kept too, byte for byte, with the comments of their section. Texts are
// bytes (UTF-8 here); section and key names compare without regard to ASCII
// letter case; keys and values are never trimmed.
//
// Sections are found through an index keyed by the name with its ASCII
// letters folded to capitals (the comparison above); so are the keys of a
// section of more than kKeysWithoutIndex keys (a smaller one is looked
// through). A file therefore loads in time linear in its size however many
// sections and keys it holds. A section header or a key that a load meets a
// second time is merged as the format says (one section; the key keeps its
// place and spelling and takes its last value); the log then names the
// merged names in one warning for the file.
//
// Only a regular file of at most kMaxFileBytes is read (ReadRegularFile): a
// FIFO, a device or a link to one is refused without waiting on it.
//
// Ownership: the parser owns all of its texts; Load adds to what it holds
// and nothing empties it but its destruction.
// Thread safety: none; the owner uses it from one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class CLog;

class CIniParser {
public:
    CIniParser() = default;
    virtual ~CIniParser();
    CIniParser(const CIniParser&) = delete;
    CIniParser& operator=(const CIniParser&) = delete;

    /// The largest file Load reads, in bytes.
    static constexpr uint64_t kMaxFileBytes = 64u << 20;

    /// Reads the file and adds its content. True when the parser holds at
    /// least one section afterwards; false when the file cannot be opened or
    /// read, is not a regular file or is larger than kMaxFileBytes, or holds
    /// no section. The log then says which and why, except for a missing
    /// file, which the caller judges.
    bool Load(const std::string& path);

    /// Adds the content of `length` bytes of INI text, exactly as Load adds a
    /// file's bytes (Load reads the file and hands its bytes here). `name`
    /// stands for the file in log lines; Path() is left alone. True when a
    /// section header has been read (entries before any header stand in a
    /// section without a name, kept for a save, but do not make a file).
    bool LoadBuffer(const char* data, size_t length, const std::string& name);

    /// Writes everything to a file of this save's own, path + ".bak." and six
    /// random characters, flushes it to disk and renames it over `path`
    /// (CReplacingFile): the file at `path` keeps its mode, owner and group;
    /// a new one is owner-only, since "config.ini" can hold passwords; a
    /// file its user made read-only is refused. Lines end in CR LF; comments
    /// are written with ';' at the head of their section, kept lines as they
    /// were read. False when any step fails: `path` then keeps its previous
    /// content, the file that this call created is removed again, and
    /// SaveError() says what failed.
    bool Save(const std::string& path);
    /// Why the last Save failed ("" after a successful one).
    const std::string& SaveError() const { return m_saveError; }

    bool FindSection(const std::string& name, int32_t& index) const;
    /// False also when the section index is out of range.
    bool FindKey(int32_t section, const std::string& key, int32_t& index) const;
    /// Appends an empty section when none has the name; returns the index of
    /// the last section (the new one when one was appended).
    int32_t AddSection(const std::string& name);

    /// True and the value; false and an empty text when section or key is missing.
    bool GetString(const std::string& section, const std::string& key, std::string& out) const;
    /// True and the value read as C atoi does; false and `out` unchanged when missing.
    bool GetInt(const std::string& section, const std::string& key, int32_t& out) const;
    /// True and the value read as C atof does; false and `out` unchanged when missing.
    bool GetDouble(const std::string& section, const std::string& key, double& out) const;

    /// Replaces the value of an existing key. A missing section or key is
    /// appended when `create` is true; otherwise the call returns false and
    /// changes nothing.
    bool SetString(const std::string& section, const std::string& key, const std::string& value, bool create);
    /// Stores "%d" of the value, appending section and key when missing.
    bool SetInt(const std::string& section, const std::string& key, int32_t value);
    /// Stores "%f" of the value (six decimals, '.' as the point), appending
    /// section and key when missing.
    bool SetDouble(const std::string& section, const std::string& key, double value);

    /// The path given to the last Load.
    const std::string& Path() const { return m_path; }
    int32_t SectionCount() const { return static_cast<int32_t>(m_sections.size()); }
    /// Comments read while no section existed yet (without their ';' or '#').
    std::vector<std::string> FileComments() const;

    /// The log that receives a warning for each line that Load keeps as
    /// malformed (by line number, never its text), one for the lines of a
    /// load that hold NUL bytes (by line number and the section or key name
    /// they stand in, never a value), one for the names a load met more than
    /// once (section and key names only, never a value), and one for a file
    /// it refuses. Not owned; may be null.
    void SetLog(CLog* log) { m_log = log; }

    /// True when the two names are equal without regard to ASCII letter case.
    static bool NamesEqual(const std::string& a, const std::string& b);
    /// The name with its ASCII letters in capitals: two names are equal for
    /// NamesEqual exactly when their folded forms are the same bytes.
    static std::string FoldName(std::string_view name);

    /// Longest list of names (merged names, lines with NUL bytes) in one
    /// warning of one load.
    static constexpr size_t kMaxNamedInWarning = 8;
    /// Longest part of one name in that warning, in bytes.
    static constexpr size_t kMaxNamedBytes = 64;
    /// Keys a section holds before it gets an index of them: up to here a
    /// look through its entries is cheaper than a hash table of its own.
    static constexpr size_t kKeysWithoutIndex = 16;

private:
    /// A comment (its text, written after ';') or a kept line (written as read).
    struct HeadLine {
        std::string text;
        bool kept;
    };
    struct Entry {
        std::string key;
        std::string value;
    };
    struct Section {
        std::vector<Entry> entries; // in the order their keys first appeared
        std::vector<HeadLine> head; // comments and kept lines, in file order
        // FoldName(key) -> entry index; made once the section holds more
        // than kKeysWithoutIndex keys.
        std::unique_ptr<std::unordered_map<std::string, int32_t>> keyIndex;
    };
    /// What a warning of one load names: the first kMaxNamedInWarning
    /// descriptions and how many there were.
    struct NamedInWarning {
        std::vector<std::string> named;
        size_t count = 0;
        void Add(std::string description);
        /// "a, b, ... and N more".
        std::string Text() const;
    };
    /// What one LoadBuffer call tracks beside the parser's content, to tell
    /// what this load gives a second time from what an earlier one gave.
    struct LoadState {
        std::string name;    // the file, for log lines
        std::string current; // the current section's name
        int32_t currentIndex = -1;
        size_t sectionsBefore = 0;    // the sections from this index on are this load's
        std::vector<bool> headerRead; // by section index: a header of this load named it
        // Earlier sections this load adds to: their key count before it, and
        // which of those earlier keys this load has stored (section << 32 | key).
        std::unordered_map<int32_t, size_t> keysBefore;
        std::unordered_set<uint64_t> earlierKeysStored;
        std::unordered_set<uint64_t> merged; // names already counted as merged
        NamedInWarning mergedNames;
        NamedInWarning nulLines; // lines holding NUL bytes
    };

    const std::string* FindValue(const std::string& section, const std::string& key) const;
    /// Index of the section, -1 when none has the name.
    int32_t SectionIndex(const std::string& name) const;
    /// Index of the section, appended first when none has the name.
    int32_t FindOrAddSection(const std::string& name);
    /// Index of the key in the section, -1 when it has none of the name.
    static int32_t KeyIndex(const Section& sec, std::string_view key);
    /// Index of the key in the section; when it has none of the name, key
    /// and value are appended (`added` true) and the new key's index given.
    static int32_t FindOrAppendKey(Section& sec, std::string_view key, std::string_view value, bool& added);
    /// Stores an entry read from a file into section `s` (the current one).
    void StoreEntry(int32_t s, std::string_view key, std::string_view value, LoadState& state);
    /// True when this load stored key `k` of section `s` before.
    static bool StoredByThisLoad(int32_t s, int32_t k, LoadState& state);
    std::string Serialize() const;
    void AddHeadLine(const LoadState& state, HeadLine line);
    void ParseLine(std::string_view line, int32_t lineNumber, LoadState& state);
    void NoteMerged(uint64_t id, std::string description, LoadState& state);
    /// Names line `lineNumber` among the lines with NUL bytes: by the section
    /// header's name or the entry's key it stands in, when `name` is given.
    static void NoteNul(int32_t lineNumber, const std::string& name, LoadState& state);
    void WarnAfterLoad(const LoadState& state) const;

    std::string m_path;
    std::vector<Section> m_sections;
    std::vector<std::string> m_sectionNames;
    std::unordered_map<std::string, int32_t> m_sectionIndex; // FoldName(name) -> section index
    std::vector<HeadLine> m_fileHead; // before the first section
    bool m_headerSeen = false;        // a section header was read
    std::string m_saveError;
    CLog* m_log = nullptr;
};
