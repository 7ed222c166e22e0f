#include "SyncLogMigration.h"

#include "PathHelpers.h"
#include "ProcessLogger.h"
#include "ProductFolders.h"
#include "SafeFolderFiles.h"

#include <fmt/format.h>

#include <windows.h>

namespace
{

constexpr wchar_t kSyncLogName[] = L"PXSyncLog.db";

bool IsSyncLog(const CString& name)
{
    return ::CompareStringOrdinal(name, name.GetLength(), kSyncLogName, -1, TRUE) == CSTR_EQUAL;
}

void LogFailure(const char* step, const CString& path, DWORD error)
{
    const CStringA narrowPath(path);
    if (error == YCommon::ERROR_LINK_REFUSED)
        GetLogger().Warn(fmt::format("Sync log migration: {} refused a link: {}", step, narrowPath.GetString()));
    else
        GetLogger().Warn(
            fmt::format("Sync log migration: {} failed ({}): {}", step, error, narrowPath.GetString()));
}

CString Joined(const CString& folder, const CString& name)
{
    return YCommon::JoinPath(folder, name, L"\\");
}

// One run of the migration: the walk below the held source folder, and the destination, held once
// the first log is found.
class Migration
{
public:
    explicit Migration(const CString& destination) : m_destinationPath(destination) {}

    // Returns false when the walk cannot go on: a folder that cannot be listed leaves what was
    // copied so far.
    bool Walk(const YCommon::CSafeFolder& folder)
    {
        WIN32_FIND_DATAW entry{};
        const YCommon::CScopedFindHandle find(::FindFirstFileW(Joined(folder.Path(), L"*"), &entry));
        if (!find)
        {
            LogFailure("recursive_directory_iterator::operator++", folder.Path(), ::GetLastError());
            return false;
        }
        do
        {
            const CString name = entry.cFileName;
            if (name == L"." || name == L"..")
                continue;
            if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            {
                // A linked folder is listed but not entered.
                const YCommon::CSafeFolder inner = folder.Subfolder(name, false);
                if (!inner)
                    LogFailure("recursive_directory_iterator::operator++", Joined(folder.Path(), name),
                               ::GetLastError());
                else if (!Walk(inner))
                    return false;
            }
            else if (IsSyncLog(name))
            {
                Copy(folder, name);
            }
        } while (::FindNextFileW(find.Get(), &entry));
        const DWORD error = ::GetLastError();
        if (error == ERROR_NO_MORE_FILES)
            return true;
        LogFailure("recursive_directory_iterator::operator++", folder.Path(), error);
        return false;
    }

private:
    void Copy(const YCommon::CSafeFolder& folder, const CString& name)
    {
        if (!m_destination)
        {
            m_destination = YCommon::OpenFolderPath(m_destinationPath, true);
            if (!m_destination)
            {
                LogFailure("create_directories", m_destinationPath, ::GetLastError());
                return;
            }
        }
        const CString path = Joined(folder.Path(), name);
        // A running client may be writing its log.
        const YCommon::CScopedFileHandle log =
            folder.Open(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
        // ...\<account>\<device>\PXSyncLog.db keeps the account's name.
        const CString& device = folder.Path();
        const CString account = device.Left(device.ReverseFind(L'\\') >= 0 ? device.ReverseFind(L'\\') : 0);
        const CString owner = account.Mid(account.ReverseFind(L'\\') + 1);
        if (!log || !YCommon::CopyFileIntoFolder(log.Get(), m_destination, owner + L"_" + kSyncLogName))
            LogFailure("copy_file", path, ::GetLastError());
    }

    CString m_destinationPath;
    YCommon::CSafeFolder m_destination;
};

} // namespace

void MigrateSyncLogs(const std::filesystem::path& source, const std::filesystem::path& destination)
{
    try
    {
        const CString sourcePath(source.c_str());
        const YCommon::CSafeFolder root = YCommon::OpenFolderPath(sourcePath, false);
        if (!root)
        {
            const DWORD error = ::GetLastError();
            if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
                LogFailure("exists", sourcePath, error);
            return;
        }
        Migration(CString(destination.c_str())).Walk(root);
    }
    catch (const std::exception& e)
    {
        // Memory: still not a reason to stop the install.
        GetLogger().Warn(fmt::format("Sync log migration failed: {}", e.what()));
    }
}

void MigrateEarlierProductLogs()
{
    // Without the user's folder (refused, which is logged, or not named) there is nothing to move:
    // an empty one would be the current folder.
    const CString localAppData = FindUserLocalAppData().folder;
    if (localAppData.IsEmpty())
        return;
    MigrateSyncLogs(std::filesystem::path((localAppData + L"Tolka\\TolkaOstrel").GetString()),
                    std::filesystem::path((localAppData + L"KOVEX\\migration").GetString()));
}
