#include "FileListRollback.h"

#include "Digest.h"
#include "FileHelpers.h"
#include "ProcessLogger.h"

#include <windows.h>

#include <string>

namespace
{

// Beside the target, in a folder only those who may change the target can write to: a copy in
// the user's cache could be swapped before it is put back.
constexpr wchar_t kCopySuffix[] = L".rollback";

bool SameBytes(const CString& first, const CString& second)
{
    return YCommon::GetFileSizeByPath(first) == YCommon::GetFileSizeByPath(second) &&
           YCommon::GetSHA512OfFile(first) == YCommon::GetSHA512OfFile(second);
}

CString ErrorText(const wchar_t* text, DWORD error)
{
    return CString(text) + L" (" + std::to_wstring(error).c_str() + L"): ";
}

} // namespace

CFileListRollback::~CFileListRollback()
{
    for (const Kept& kept : m_kept)
    {
        if (!kept.copy.IsEmpty())
            ::DeleteFileW(kept.copy.GetString());
    }
}

void CFileListRollback::Keep(const CString& target)
{
    for (const Kept& kept : m_kept)
    {
        if (kept.target.CompareNoCase(target) == 0)
            return;
    }
    if (::GetFileAttributesW(target.GetString()) == INVALID_FILE_ATTRIBUTES)
    {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        {
            m_kept.push_back({target, CString()});
        }
        return;
    }
    const CString copy = target + kCopySuffix;
    if (!::CopyFileW(target.GetString(), copy.GetString(), FALSE))
    {
        GetLogger().Warn(ErrorText(L"Keep file for roll back fail", ::GetLastError()) + target);
        return;
    }
    m_kept.push_back({target, copy});
}

void CFileListRollback::RollBack() noexcept
{
    LocalFileLog& log = GetLogger();
    for (auto kept = m_kept.rbegin(); kept != m_kept.rend(); ++kept)
    {
        // The entry that failed may never have been replaced (a file held open): it stays.
        const bool missing = ::GetFileAttributesW(kept->target.GetString()) == INVALID_FILE_ATTRIBUTES;
        if (kept->copy.IsEmpty() ? missing : (!missing && SameBytes(kept->copy, kept->target)))
            continue;
        const bool done =
            kept->copy.IsEmpty()
                ? (::DeleteFileW(kept->target.GetString()) || ::GetLastError() == ERROR_FILE_NOT_FOUND)
                : ::MoveFileExW(kept->copy.GetString(), kept->target.GetString(),
                                MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED) != FALSE;
        if (done)
        {
            log.Info(L"Roll back file: " + kept->target);
        }
        else
        {
            // The copy stays on disk: it holds the only old bytes left.
            log.Error(ErrorText(L"Roll back file fail", ::GetLastError()) + kept->target);
        }
        kept->copy.Empty();
    }
}
