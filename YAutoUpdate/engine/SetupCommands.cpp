// The manifest's pre- and post-setup commands, filtered by their conditions and run in order.
#include "BuiltinUpdater.h"
#include "EngineContext.h"
#include "ProcessLogger.h"
#include "SystemPrograms.h"
#include "UpdateExceptions.h"

#include <fmt/format.h>

#include <algorithm>

namespace
{

bool WasInstalled(const std::vector<kovex::_FileInfoFile>& installed, const std::wstring& path)
{
    return std::any_of(installed.begin(), installed.end(),
                       [&](const kovex::_FileInfoFile& entry) { return entry.path == path; });
}

} // namespace

// Filters the commands by their conditions and runs the rest in order through the command
// interpreter, ignoring their exit codes. Returns 1 when no command was left to run, else 0.
int BuiltinUpdater::ProcessCommands(const std::vector<kovex::_FileInfoCommand>& commands)
{
    LocalFileLog& log = GetLogger();
    log.Info(fmt::format("Proc command: {}ea", commands.size()));

    std::vector<kovex::_FileInfoCommand> filtered;
    for (const kovex::_FileInfoCommand& command : commands)
    {
        // "None" and "FileUpdate" are decided by the condition alone; on_initial_only is consulted
        // only for the other conditions.
        if (command.condition == L"None")
        {
            filtered.push_back(command);
        }
        else if (command.condition == L"FileUpdate")
        {
            // condition_value must equal an installed entry's path text exactly, as the comparison
            // is a case-sensitive string match.
            if (WasInstalled(m_installedFiles, command.condition_value))
                filtered.push_back(command);
            else
                log.Info(CString(L"Command skipped (FileUpdate): ") + command.command_string.c_str());
        }
        else if (command.on_initial_only && !GetEngineContext().bInitialInstall)
        {
            log.Info(CString(L"Command skipped (InitialSetupOnly): ") + command.command_string.c_str());
        }
        else
        {
            filtered.push_back(command);
        }
    }
    log.Info(fmt::format("Proc command filtered: {}ea", filtered.size()));

    // Admin rights are checked only after filtering, so a list whose commands were all skipped
    // runs without elevation.
    if (!filtered.empty() && !GetEngineContext().bAdmin)
        throw AutoUpdateNoPermissionException("Proc command need admin");

    for (const kovex::_FileInfoCommand& command : filtered)
    {
        const CString commandLine = command.command_string.c_str();
        log.Info(L"Proc command: " + commandLine);
        // A command's own failure does not stop the list.
        RunCommandInterpreter(commandLine);
    }
    return filtered.empty() ? 1 : 0;
}
