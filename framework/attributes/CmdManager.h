// CCmdManager: the base of the command catalogue's manager, a map from
// command id to the command's key and its ordered parameter definitions.
//
// A concrete manager fills the map in BuildTable (with AddCommand); the
// detector calls BuildTable once right after construction, and the range
// overrides may then replace parameter ranges (SetParamRange) on the same
// thread. Afterwards the map is read-only and may be read from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

/// One parameter of a command; position i describes the i-th Invoke
/// parameter.
struct CommandParamDef {
    int32_t type = 0;        ///< FpdValueType_* a value parameter must carry
    int32_t pointerFlag = 0; ///< 1 for a data-block parameter (type 0)
    int32_t enumFlag = 0;    ///< 1 when enumName is not empty (set by AddCommand)
    float minimum = 0;
    float maximum = 0;
    std::string name;        ///< e.g. "eLogLevel"
    std::string enumName;    ///< or empty
    int32_t editorKind = 0;  ///< the attribute editor kinds
};

struct CommandDef {
    int32_t id = 0;
    std::string name;        ///< the command key, e.g. "Cmd_StartAcq"
    std::vector<CommandParamDef> params;
};

class CCmdManager {
public:
    using CommandTable = std::map<int32_t, CommandDef>;

    CCmdManager() = default;
    virtual ~CCmdManager() = default;
    CCmdManager(const CCmdManager&) = delete;
    CCmdManager& operator=(const CCmdManager&) = delete;

    virtual void BuildTable() = 0;

    /// Number of commands.
    int32_t Count() const { return static_cast<int32_t>(m_commands.size()); }
    /// Every command, in ascending id order.
    const CommandTable& Commands() const { return m_commands; }
    /// The command of `id`, or null.
    const CommandDef* Find(int32_t id) const;
    /// The command's key, or the id in decimal when there is no such command.
    std::string GetCmdName(int32_t id) const;
    /// Replaces the range of parameter `index` of command `id`; false when
    /// there is no such parameter.
    bool SetParamRange(int32_t id, size_t index, float minimum, float maximum);

protected:
    /// Adds the command under its id, replacing an earlier command of the id;
    /// sets each parameter's enumeration flag from its enumeration name.
    void AddCommand(CommandDef command);

private:
    CommandTable m_commands;
};
