#include "framework/attributes/IniParser.h"

#include <cerrno>
#include <charconv>
#include <cstring>

#include "framework/attributes/DecimalText.h"
#include "framework/util/Format.h"
#include "framework/util/RegularFile.h"
#include "framework/util/ReplacingFile.h"
#include "platform/log/Log.h"

namespace {

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
    return true;
}

/// Where the NUL byte of a line stands, for the warning: the name of the
/// section header, or the key (or the value) of the entry in `section`, that
/// holds it; "" for any other line. `mark` is the line's first of ";#[=".
std::string NulPlace(std::string_view line, size_t mark, std::string_view section)
{
    constexpr size_t kBytes = CIniParser::kMaxNamedBytes;
    const auto holdsNul = [](std::string_view text) { return text.find('\0') != std::string_view::npos; };
    if (mark == std::string_view::npos) return std::string();
    if (line[mark] == '[') {
        const size_t close = line.rfind(']');
        if (close == std::string_view::npos || close < mark) return std::string();
        const std::string_view name = line.substr(mark + 1, close - mark - 1);
        return holdsNul(name) ? "section " + QuotedForLog(name, kBytes) : std::string();
    }
    if (line[mark] != '=') return std::string();
    const std::string_view key = line.substr(0, mark);
    const std::string entry = "key " + QuotedForLog(key, kBytes) + " of section " + QuotedForLog(section, kBytes);
    return holdsNul(key) ? entry : "the value of " + entry;
}

} // namespace

CIniParser::~CIniParser() = default;

bool CIniParser::NamesEqual(const std::string& a, const std::string& b) { return EqualIgnoringAsciiCase(a, b); }

std::string CIniParser::FoldName(std::string_view name)
{
    std::string folded(name);
    for (char& c : folded) c = AsciiUpper(c);
    return folded;
}

bool CIniParser::Load(const std::string& path)
{
    m_path = path;
    std::string content;
    const FileReadResult read = ReadRegularFile(path, kMaxFileBytes, content);
    if (read != FileReadResult::Ok) {
        // A missing file is an ordinary case (an optional range file) for
        // the caller to judge; every other refusal is said here.
        const int error = errno;
        if (m_log == nullptr) return false;
        if (read != FileReadResult::CannotOpen) {
            m_log->warn("Ini file %s: %s, not loaded", path.c_str(), FileReadResultText(read));
        } else if (error != ENOENT) {
            char buffer[128];
            m_log->warn("Ini file %s: cannot be opened (%s), not loaded", path.c_str(),
                        ::strerror_r(error, buffer, sizeof buffer));
        }
        return false;
    }
    const bool loaded = LoadBuffer(content.data(), content.size(), path);
    if (!loaded && m_log != nullptr)
        m_log->warn("Ini file %s holds no section%s, not loaded", path.c_str(),
                    m_sections.empty() ? "" : " (its entries stand under no section header)");
    return loaded;
}

bool CIniParser::LoadBuffer(const char* data, size_t length, const std::string& name)
{
    LoadState state;
    state.name = name;
    state.sectionsBefore = m_sections.size();
    int32_t lineNumber = 0;
    size_t begin = 0;
    while (data != nullptr && begin < length) {
        // Lines end in LF (a CR before it is dropped by ParseLine); the last
        // may have none.
        const char* found = static_cast<const char*>(std::memchr(data + begin, '\n', length - begin));
        const size_t end = found != nullptr ? static_cast<size_t>(found - data) : length;
        ParseLine(std::string_view(data + begin, end - begin), ++lineNumber, state);
        begin = end + 1;
    }
    WarnAfterLoad(state);
    // Entries before any header are kept for a save, but a file of nothing
    // else has no section any item could be read from.
    return m_headerSeen;
}

void CIniParser::ParseLine(std::string_view line, int32_t lineNumber, LoadState& state)
{
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return;
    const size_t mark = line.find_first_of(";#[=");
    // A NUL byte is read as any other (a name holding one matches no item),
    // but it is never what the user meant to write: the warning names it.
    if (line.find('\0') != std::string_view::npos) NoteNul(lineNumber, NulPlace(line, mark, state.current), state);
    if (mark == std::string_view::npos) {
        // A line of blanks is as good as an empty one. Anything else is text
        // that no rule of the format gives a meaning: kept as it is, so that
        // a save does not lose it.
        if (line.find_first_not_of(" \t") == std::string_view::npos) return;
        if (m_log != nullptr)
            m_log->warn("Ini file %s: line %d is neither a section, an entry nor a comment, kept as it is",
                        state.name.c_str(), lineNumber);
        AddHeadLine(state, HeadLine{std::string(line), true});
        return;
    }
    switch (line[mark]) {
    case ';':
    case '#':
        AddHeadLine(state, HeadLine{std::string(line.substr(mark + 1)), false});
        break;
    case '[': {
        const size_t close = line.rfind(']');
        if (close == std::string_view::npos || close < mark) {
            if (m_log != nullptr)
                m_log->warn("Ini file %s: section header in line %d has no closing ']', kept as it is",
                            state.name.c_str(), lineNumber);
            AddHeadLine(state, HeadLine{std::string(line), true});
            break;
        }
        state.current = line.substr(mark + 1, close - mark - 1);
        const int32_t s = FindOrAddSection(state.current);
        state.currentIndex = s;
        const auto index = static_cast<size_t>(s);
        if (state.headerRead.size() <= index) state.headerRead.resize(index + 1, false);
        if (state.headerRead[index])
            NoteMerged(uint64_t{static_cast<uint32_t>(s)} << 32 | 0xFFFFFFFFu,
                       "section " + QuotedForLog(m_sectionNames[index], kMaxNamedBytes), state);
        state.headerRead[index] = true;
        m_headerSeen = true;
        break;
    }
    default: // '='
        // The entry goes into the current section, made first when no
        // section has its name (entries before any header: the nameless one).
        if (state.currentIndex < 0) state.currentIndex = FindOrAddSection(state.current);
        StoreEntry(state.currentIndex, line.substr(0, mark), line.substr(mark + 1), state);
        break;
    }
}

void CIniParser::AddHeadLine(const LoadState& state, HeadLine line)
{
    if (m_sections.empty()) {
        m_fileHead.push_back(std::move(line));
        return;
    }
    // Once any section exists the current one does: sections are only made
    // by a header (which names the current one) or by an entry (which goes
    // into the current one). Only a parser that held sections before this
    // load can lack it; the line then goes to its last section.
    int32_t index = state.currentIndex >= 0 ? state.currentIndex : SectionIndex(state.current);
    if (index < 0) index = static_cast<int32_t>(m_sections.size()) - 1;
    m_sections[static_cast<size_t>(index)].head.push_back(std::move(line));
}

std::vector<std::string> CIniParser::FileComments() const
{
    std::vector<std::string> comments;
    for (const HeadLine& line : m_fileHead)
        if (!line.kept) comments.push_back(line.text);
    return comments;
}

void CIniParser::StoreEntry(int32_t s, std::string_view key, std::string_view value, LoadState& state)
{
    Section& sec = m_sections[static_cast<size_t>(s)];
    if (static_cast<size_t>(s) < state.sectionsBefore) state.keysBefore.try_emplace(s, sec.entries.size());
    bool added = false;
    const int32_t k = FindOrAppendKey(sec, key, value, added);
    if (added) return;
    Entry& entry = sec.entries[static_cast<size_t>(k)];
    entry.value = value;
    if (StoredByThisLoad(s, k, state))
        NoteMerged(uint64_t{static_cast<uint32_t>(s)} << 32 | static_cast<uint32_t>(k),
                   "key " + QuotedForLog(entry.key, kMaxNamedBytes) + " of section " +
                       QuotedForLog(m_sectionNames[static_cast<size_t>(s)], kMaxNamedBytes),
                   state);
}

bool CIniParser::StoredByThisLoad(int32_t s, int32_t k, LoadState& state)
{
    // Every key of a section this load made, and every key this load
    // appended to an earlier section, was stored by this load.
    if (static_cast<size_t>(s) >= state.sectionsBefore) return true;
    if (static_cast<size_t>(k) >= state.keysBefore.at(s)) return true;
    // A key an earlier load gave: only a second store in this load repeats it.
    return !state.earlierKeysStored.insert(uint64_t{static_cast<uint32_t>(s)} << 32 | static_cast<uint32_t>(k))
                .second;
}

void CIniParser::NamedInWarning::Add(std::string description)
{
    ++count;
    if (named.size() < kMaxNamedInWarning) named.push_back(std::move(description));
}

std::string CIniParser::NamedInWarning::Text() const
{
    std::string list;
    for (const std::string& one : named) list += (list.empty() ? "" : ", ") + one;
    if (count > named.size()) list += " and " + std::to_string(count - named.size()) + " more";
    return list;
}

void CIniParser::NoteMerged(uint64_t id, std::string description, LoadState& state)
{
    // Each merged name counts once, however often the file repeats it.
    if (!state.merged.insert(id).second) return;
    state.mergedNames.Add(std::move(description));
}

void CIniParser::NoteNul(int32_t lineNumber, const std::string& name, LoadState& state)
{
    const std::string line = "line " + std::to_string(lineNumber);
    state.nulLines.Add(name.empty() ? line : name + " (" + line + ")");
}

void CIniParser::WarnAfterLoad(const LoadState& state) const
{
    if (m_log == nullptr) return;
    if (state.nulLines.count > 0)
        m_log->warn("Ini file %s: %zu line(s) hold NUL bytes, read as they stand (a name holding one matches no "
                    "item): %s",
                    state.name.c_str(), state.nulLines.count, state.nulLines.Text().c_str());
    if (state.mergedNames.count > 0)
        m_log->warn("Ini file %s: %zu name(s) given more than once, merged (a key keeps its last value): %s",
                    state.name.c_str(), state.mergedNames.count, state.mergedNames.Text().c_str());
}

std::string CIniParser::Serialize() const
{
    std::string out;
    const auto write = [&out](const HeadLine& line) { out += (line.kept ? "" : ";") + line.text + "\r\n"; };
    for (const HeadLine& line : m_fileHead) write(line);
    if (!m_fileHead.empty()) out += "\r\n";
    for (size_t s = 0; s < m_sections.size(); ++s) {
        const Section& sec = m_sections[s];
        out += "[" + m_sectionNames[s] + "]\r\n";
        for (const HeadLine& line : sec.head) write(line);
        for (const Entry& entry : sec.entries) {
            out += entry.key;
            out += '=';
            out += entry.value;
            out += "\r\n";
        }
        out += "\r\n";
    }
    return out;
}
bool CIniParser::Save(const std::string& path)
{
    // A new file is owner-only: it can hold passwords. One that is replaced
    // keeps the mode, owner and group its user gave it, and one its user
    // made read-only is not replaced (the writer sees to both).
    // config.ini lies in the work directory itself, whose folder is taken
    // as named (it may be a link: the user chose it).
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    CReplacingFile file(folder, path, path + ".bak", 0600, true);
    if (file.IsOpen()) {
        const std::string text = Serialize();
        file.Write(text.data(), text.size());
    }
    const bool saved = file.Commit();
    m_saveError = saved ? std::string() : file.Error();
    return saved;
}

int32_t CIniParser::SectionIndex(const std::string& name) const
{
    const auto found = m_sectionIndex.find(FoldName(name));
    return found != m_sectionIndex.end() ? found->second : -1;
}

int32_t CIniParser::KeyIndex(const Section& sec, std::string_view key)
{
    if (sec.keyIndex != nullptr) {
        const auto found = sec.keyIndex->find(FoldName(key));
        return found != sec.keyIndex->end() ? found->second : -1;
    }
    for (size_t i = 0; i < sec.entries.size(); ++i)
        if (EqualIgnoringAsciiCase(sec.entries[i].key, key)) return static_cast<int32_t>(i);
    return -1;
}

int32_t CIniParser::FindOrAppendKey(Section& sec, std::string_view key, std::string_view value, bool& added)
{
    const auto next = static_cast<int32_t>(sec.entries.size());
    if (sec.keyIndex != nullptr) {
        // One look into the index finds the key or makes its place.
        const auto [found, made] = sec.keyIndex->try_emplace(FoldName(key), next);
        added = made;
        if (!made) return found->second;
    } else {
        const int32_t found = KeyIndex(sec, key);
        added = found < 0;
        if (!added) return found;
    }
    sec.entries.push_back(Entry{std::string(key), std::string(value)});
    if (sec.keyIndex == nullptr && sec.entries.size() > kKeysWithoutIndex) {
        sec.keyIndex = std::make_unique<std::unordered_map<std::string, int32_t>>();
        for (size_t i = 0; i < sec.entries.size(); ++i)
            sec.keyIndex->emplace(FoldName(sec.entries[i].key), static_cast<int32_t>(i));
    }
    return next;
}

bool CIniParser::FindSection(const std::string& name, int32_t& index) const
{
    const int32_t found = SectionIndex(name);
    if (found < 0) return false;
    index = found;
    return true;
}

bool CIniParser::FindKey(int32_t section, const std::string& key, int32_t& index) const
{
    if (section < 0 || static_cast<size_t>(section) >= m_sections.size()) return false;
    const int32_t found = KeyIndex(m_sections[static_cast<size_t>(section)], key);
    if (found < 0) return false;
    index = found;
    return true;
}

int32_t CIniParser::FindOrAddSection(const std::string& name)
{
    // The first spelling names the section; later ones find it.
    const auto [found, added] = m_sectionIndex.try_emplace(FoldName(name), static_cast<int32_t>(m_sections.size()));
    if (added) {
        m_sections.emplace_back();
        m_sectionNames.push_back(name);
    }
    return found->second;
}

int32_t CIniParser::AddSection(const std::string& name)
{
    FindOrAddSection(name);
    return static_cast<int32_t>(m_sections.size()) - 1;
}

const std::string* CIniParser::FindValue(const std::string& section, const std::string& key) const
{
    int32_t s = 0;
    int32_t k = 0;
    if (!FindSection(section, s) || !FindKey(s, key, k)) return nullptr;
    return &m_sections[static_cast<size_t>(s)].entries[static_cast<size_t>(k)].value;
}

bool CIniParser::GetString(const std::string& section, const std::string& key, std::string& out) const
{
    const std::string* value = FindValue(section, key);
    out = value != nullptr ? *value : std::string();
    return value != nullptr;
}

bool CIniParser::GetInt(const std::string& section, const std::string& key, int32_t& out) const
{
    const std::string* value = FindValue(section, key);
    if (value == nullptr) return false;
    out = LeadingInt32(*value);
    return true;
}

bool CIniParser::GetDouble(const std::string& section, const std::string& key, double& out) const
{
    const std::string* value = FindValue(section, key);
    if (value == nullptr) return false;
    out = LeadingDouble(*value);
    return true;
}

bool CIniParser::SetString(const std::string& section, const std::string& key, const std::string& value, bool create)
{
    int32_t s = 0;
    if (!FindSection(section, s)) {
        if (!create) return false;
        s = AddSection(section);
    }
    Section& sec = m_sections[static_cast<size_t>(s)];
    if (!create) {
        const int32_t k = KeyIndex(sec, key);
        if (k < 0) return false;
        sec.entries[static_cast<size_t>(k)].value = value;
        return true;
    }
    bool added = false;
    const int32_t k = FindOrAppendKey(sec, key, value, added);
    if (!added) sec.entries[static_cast<size_t>(k)].value = value;
    return true;
}

bool CIniParser::SetInt(const std::string& section, const std::string& key, int32_t value)
{
    return SetString(section, key, IntToWide(value), true);
}

bool CIniParser::SetDouble(const std::string& section, const std::string& key, double value)
{
    // to_chars writes what "%f" writes, in the C locale's notation.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    return SetString(section, key, std::string(buffer, result.ptr), true);
}
