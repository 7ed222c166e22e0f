// The three component operations: each runs the same install sequence and adds what belongs to its component.
#include "BuiltinUpdater.h"
#include "EngineContext.h"
#include "FileChangeSnapshot.h"
#include "OwnLauncher.h"
#include "PathMacros.h"
#include "ProcessLogger.h"
#include "ProgramUseRegistration.h"
#include "SyncLogMigration.h"
#include "WebView2Runtime.h"

#include <vector>

namespace
{

// The four install steps, always all four, in this order. Each step's result is 1 when it had nothing to do.
bool RunInstallSequence(BuiltinUpdater& updater, const kovex::FileInfo& fileInfo,
                        std::vector<kovex::_FileInfoFile>& files)
{
    const std::vector<kovex::_FileInfoCommand> preSetup = fileInfo.pre_setup_command;
    const std::vector<kovex::_FileInfoCommand> postSetup = fileInfo.post_setup_command;
    const int commandsBefore = updater.ProcessCommands(preSetup);
    const int fileList = updater.ProcessFileList(fileInfo, files);
    const int registryList =
        updater.RegisterRegistryList(std::vector<kovex::_FileInfoRegistry>(fileInfo.registry_list));
    const int commandsAfter = updater.ProcessCommands(postSetup);
    return commandsBefore == 1 && fileList == 1 && registryList == 1 && commandsAfter == 1;
}

std::vector<CString> TargetsOf(const std::vector<kovex::_FileInfoFile>& files)
{
    std::vector<CString> targets;
    targets.reserve(files.size());
    for (const kovex::_FileInfoFile& entry : files)
        targets.push_back(ExpandPathMacros(entry.path));
    return targets;
}

} // namespace

int BuiltinUpdater::UpdateMyself(const kovex::FileInfo& fileInfo, std::vector<kovex::_FileInfoFile>& files)
{
    LocalFileLog& log = GetLogger();
    log.Debug(std::string("Builtin updater update myself start"));

    // Only a launcher whose files really changed has a reason to start again: a command that ran, or an entry
    // installed again with the same bytes, would restart it on every run.
    const CFileChangeSnapshot ownFiles(TargetsOf(files));
    if (RunInstallSequence(*this, fileInfo, files))
    {
        log.Info(std::string("Updater is already updated"));
        return 1;
    }
    PostJobProgress(m_hDialog, 100);

    if (GetEngineContext().bInitialInstall)
        return 3;
    if (!ownFiles.AnyChanged())
    {
        log.Info(std::string("Updater files are unchanged: no restart"));
        return 1;
    }

    RestartInstalledLauncher();
    return 2;
}

bool BuiltinUpdater::UpdateYCommon(const kovex::FileInfo& fileInfo, std::vector<kovex::_FileInfoFile>& files)
{
    LocalFileLog& log = GetLogger();
    log.Debug(std::string("Builtin updater update ycommon start"));
    const bool unchanged = RunInstallSequence(*this, fileInfo, files);
    EnsureWebView2Runtime();
    if (unchanged)
    {
        log.Info(std::string("YCommon is already updated"));
        return true;
    }
    PostJobProgress(m_hDialog, 100);
    return false;
}

int BuiltinUpdater::UpdateProgram(const kovex::FileInfo& fileInfo, std::vector<kovex::_FileInfoFile>& files)
{
    LocalFileLog& log = GetLogger();
    log.Debug(std::string("Builtin updater update program start"));
    if (GetEngineContext().bInitialInstall)
        MigrateEarlierProductLogs();

    const bool unchanged = RunInstallSequence(*this, fileInfo, files);
    PostJobProgress(m_hDialog, 100);

    RegisterProgramUse(fileInfo.basic.program.c_str());

    for (const kovex::_FileInfoFile& entry : files)
    {
        if (entry.restart)
        {
            log.Info(std::string("Program update complete. Restart computer."));
            return 4;
        }
    }
    if (!unchanged)
    {
        log.Info(std::string("Program update complete."));
        return 0;
    }
    log.Info(std::string("Program is already updated"));
    return 1;
}
