// Installing the files that the download step selected: per entry, progress, the cancel test,
// the entry's own commands, and the install its type asks for.
#include "BuiltinUpdater.h"
#include "EngineContext.h"
#include "FileListRollback.h"
#include "FontTable.h"
#include "InstallGuard.h"
#include "InstallRecovery.h"
#include "PathMacros.h"
#include "ProcessLogger.h"
#include "ServiceRestart.h"
#include "SystemPrograms.h"
#include "UpdateExceptions.h"

#include <exception>
#include <optional>

namespace
{

void RunEntryCommand(const std::wstring& command, const char* needAdmin, const wchar_t* label)
{
    if (command.empty())
        return;
    if (!GetEngineContext().bAdmin)
        throw AutoUpdateNoPermissionException(needAdmin);
    GetLogger().Info(CString(label) + command.c_str());
    // The command's own result is not examined.
    RunCommandInterpreter(command.c_str());
}

// The entries one after the other; each target is kept in `rollback` before it changes, and
// noted there once its entry is done.
void InstallEach(BuiltinUpdater& updater, const kovex::FileInfo& fileInfo,
                 std::vector<kovex::_FileInfoFile>& files, CFileListRollback& rollback)
{
    LocalFileLog& log = GetLogger();
    const int count = static_cast<int>(files.size());
    for (int i = 0; i < count; ++i)
    {
        kovex::_FileInfoFile& entry = files[static_cast<std::size_t>(i)];
        const CString path = entry.path.c_str();
        PostJobProgress(updater.m_hDialog, 50 + i * 100 / (2 * count),
                        ExpandPathMacros(entry.path).GetString());
        ThrowIfJobCanceled(updater.m_hCancelEvent);
        log.Debug(L"Update file : " + path + L" / " + entry.hash.c_str());
        rollback.Keep(entry);

        RunEntryCommand(entry.pre_cmd, "Proc pre command need admin", L"Pre command - ");
        if (entry.type == L"Font")
        {
            log.Info(L"Register font - " + path);
            if (!GetEngineContext().bAdmin)
                throw AutoUpdateNoPermissionException("Register font need admin");
            updater.MoveProgramFile(fileInfo, entry, 0);
            EnterFontInTable(ExpandPathMacros(entry.path));
        }
        else if (entry.type == L"Service")
        {
            log.Info(L"Register service - " + path);
            updater.RegisterService(fileInfo, entry);
        }
        else if (entry.type == L"COM")
        {
            log.Info(L"Register COM - " + path);
            updater.RegisterCOM(fileInfo, entry);
        }
        else
        {
            log.Info(L"Move program file - " + path);
            updater.MoveProgramFile(fileInfo, entry, 0);
        }
        RunEntryCommand(entry.post_cmd, "Proc post command need admin", L"Post command - ");
        rollback.Journal().MarkFinished(ExpandPathMacros(entry.path));
    }
}

// The updater's list in progress for as long as the object lives.
class CListInProgress
{
public:
    CListInProgress(BuiltinUpdater& updater, CFileListRollback& list) : m_updater(updater)
    {
        m_updater.m_pFileListInProgress = &list;
    }
    ~CListInProgress() { m_updater.m_pFileListInProgress = nullptr; }
    CListInProgress(const CListInProgress&) = delete;
    CListInProgress& operator=(const CListInProgress&) = delete;

private:
    BuiltinUpdater& m_updater;
};

} // namespace

int BuiltinUpdater::ProcessFileList(const kovex::FileInfo& fileInfo, std::vector<kovex::_FileInfoFile>& files)
{
    // A journal left by an interrupted run that this launcher could not finish waits for one
    // that may change what it names.
    if ((!files.empty() || IsInstallJournalPending()) && !GetEngineContext().bAdmin)
        throw AutoUpdateNoPermissionException("Update file list need admin");
    // One launcher of the machine at a time: another one's list or start-up recovery works on the
    // same journal, and may have stopped a service that this list would start again.
    std::optional<CInstallGuard> guard;
    if (GetEngineContext().bAdmin)
    {
        guard.emplace(InstallJournalPath(), kInstallGuardWaitMs, m_hCancelEvent);
        if (guard->Canceled())
            throw AutoUpdateCancelJobException();
        if (guard->AnotherLauncherInstalls())
            throw AutoUpdateNotHandledException("KOVEX Launcher is already running.");
    }
    // A list before this one that could not go back left its journal: it is repaired first, and
    // while it waits no list may begin (the journal is never written over).
    if (IsInstallJournalPending())
        RecoverInterruptedInstall();

    if (!files.empty())
    {
        CFileListRollback rollback(m_strName);
        try
        {
            const CListInProgress inProgress(*this, rollback);
            InstallEach(*this, fileInfo, files, rollback);
        }
        catch (...)
        {
            rollback.RollBack();
            try
            {
                StartManifestServices(fileInfo);
            }
            catch (const std::exception& failure)
            {
                GetLogger().Error(std::string("Start services after roll back fail: ") + failure.what());
            }
            throw;
        }
        rollback.Commit();
    }
    // A service whose program did not change this time may still have been left stopped.
    StartManifestServices(fileInfo);
    m_installedFiles = files;
    return files.empty() ? 1 : 0;
}
