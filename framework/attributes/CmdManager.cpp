/*
 * Keeps commands in a map keyed by id: AddCommand fills it, and the lookups and SetParamRange then
 * work on the stored entries in place.
 */
#include "framework/attributes/CmdManager.h"

#include <utility>

#include "framework/util/Format.h"

const CommandDef* CCmdManager::Find(int32_t id) const
{
    const auto it = m_commands.find(id);
    return it != m_commands.end() ? &it->second : nullptr;
}

std::string CCmdManager::GetCmdName(int32_t id) const
{
    const CommandDef* command = Find(id);
    return command != nullptr ? command->name : IntToWide(id);
}

bool CCmdManager::SetParamRange(int32_t id, size_t index, float minimum, float maximum)
{
    const auto it = m_commands.find(id);
    // A refused call changes neither bound.
    if (it == m_commands.end() || index >= it->second.params.size()) return false;
    it->second.params[index].minimum = minimum;
    it->second.params[index].maximum = maximum;
    return true;
}

void CCmdManager::AddCommand(CommandDef command)
{
    // Whatever enumFlag the caller passed is overwritten, so the flag cannot disagree with
    // enumName.
    for (CommandParamDef& param : command.params) param.enumFlag = param.enumName.empty() ? 0 : 1;
    const int32_t id = command.id;
    m_commands.insert_or_assign(id, std::move(command));
}
