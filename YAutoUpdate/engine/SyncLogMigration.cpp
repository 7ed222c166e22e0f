#include "SyncLogMigration.h"

#include "KnownFolders.h"
#include "ProcessLogger.h"

#include <fmt/format.h>

#include <windows.h>

#include <system_error>

namespace fs = std::filesystem;

namespace
{

constexpr wchar_t kSyncLogName[] = L"PXSyncLog.db";

bool IsSyncLog(const fs::path& path)
{
    const std::wstring name = path.filename().wstring();
    return ::CompareStringOrdinal(name.c_str(), static_cast<int>(name.size()), kSyncLogName, -1, TRUE) ==
           CSTR_EQUAL;
}

void LogFailure(const char* step, const fs::path& path, const std::error_code& error)
{
    GetLogger().Warn(fmt::format("Sync log migration: {} failed ({}): {}", step, error.value(),
                                 CStringA(CString(path.wstring().c_str())).GetString()));
}

void CopySyncLog(const fs::path& file, const fs::path& destination)
{
    std::error_code error;
    fs::create_directories(destination, error);
    if (error)
    {
        LogFailure("create_directories", destination, error);
        return;
    }
    // ...\<account>\<device>\PXSyncLog.db keeps the account's name.
    const std::wstring owner = file.parent_path().parent_path().filename().wstring();
    const fs::path target = destination / (owner + L"_" + kSyncLogName);
    // The system's copy: the run time's copy_file with overwrite_existing refuses an existing
    // target on this platform's library (EEXIST).
    if (!::CopyFileW(file.c_str(), target.c_str(), FALSE))
        LogFailure("copy_file", file,
                   std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
}

} // namespace

void MigrateSyncLogs(const fs::path& source, const fs::path& destination)
{
    try
    {
        std::error_code error;
        const bool exists = fs::exists(source, error);
        if (error)
        {
            LogFailure("exists", source, error);
            return;
        }
        if (!exists)
            return;

        fs::recursive_directory_iterator entry(source, error);
        if (error)
        {
            LogFailure("recursive_directory_iterator", source, error);
            return;
        }
        for (const fs::recursive_directory_iterator end; entry != end; entry.increment(error))
        {
            if (error)
            {
                // The walk cannot be trusted to go on from here: what was copied stays.
                LogFailure("recursive_directory_iterator::operator++", source, error);
                return;
            }
            if (IsSyncLog(entry->path()))
                CopySyncLog(entry->path(), destination);
        }
        if (error)
            LogFailure("recursive_directory_iterator::operator++", source, error);
    }
    catch (const std::exception& e)
    {
        // Memory or a path conversion: still not a reason to stop the install.
        GetLogger().Warn(fmt::format("Sync log migration failed: {}", e.what()));
    }
}

void MigrateEarlierProductLogs()
{
    const CString source = YCommon::GetCurrentUserLocalAppDataPath(L"Tolka\\TolkaOstrel");
    const CString destination = YCommon::GetCurrentUserLocalAppDataPath(L"KOVEX\\migration");
    MigrateSyncLogs(fs::path(source.GetString()), fs::path(destination.GetString()));
}
