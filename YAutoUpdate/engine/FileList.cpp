// Installing the files that the download step selected: per entry, progress, the cancel test,
// the entry's own commands, and the install its type asks for.
#include "BuiltinUpdater.h"
#include "EngineContext.h"
#include "FileListRollback.h"
#include "FontTable.h"
#include "PathMacros.h"
#include "ProcessLogger.h"
#include "SystemPrograms.h"
#include "UpdateExceptions.h"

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

// The entries one after the other; each target is kept in `rollback` before it changes.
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
        rollback.Keep(ExpandPathMacros(entry.path));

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
    }
}

} // namespace

int BuiltinUpdater::ProcessFileList(const kovex::FileInfo& fileInfo, std::vector<kovex::_FileInfoFile>& files)
{
    if (!files.empty() && !GetEngineContext().bAdmin)
        throw AutoUpdateNoPermissionException("Update file list need admin");

    CFileListRollback rollback;
    try
    {
        InstallEach(*this, fileInfo, files, rollback);
    }
    catch (...)
    {
        rollback.RollBack();
        throw;
    }
    m_installedFiles = files;
    return files.empty() ? 1 : 0;
}
