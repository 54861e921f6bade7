/*
 * Converts the constant command rows into CommandDef objects, completing each parameter list
 * before the command goes to the base table.
 */
#include "catalogue/FpdCmdManager.h"

#include <utility>

#include "catalogue/CommandCatalogue.h"

void CFpdCmdManager::BuildTable()
{
    for (const catalogue::CommandRow& row : catalogue::CommandRows()) {
        CommandDef command;
        command.id = row.id;
        command.name = row.key;
        command.params.reserve(row.params.size());
        for (const catalogue::CommandParamRow& param : row.params) {
            CommandParamDef def;
            def.type = param.type;
            def.pointerFlag = param.pointerFlag;
            def.minimum = param.minimum;
            def.maximum = param.maximum;
            def.name = param.name;
            def.enumName = param.enumeration;
            def.editorKind = param.editorKind;
            command.params.push_back(std::move(def)); // AddCommand sets the enumeration flag
        }
        // Moving hands over the parameter list instead of copying it; command is a new object on
        // each pass, so no parameters carry over.
        AddCommand(std::move(command));
    }
}
