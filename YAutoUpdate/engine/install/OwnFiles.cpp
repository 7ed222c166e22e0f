#include "OwnFiles.h"

#include "ProcessLogger.h"
#include "TextConversion.h"

#include <fmt/xchar.h>
#include <sddl.h>

namespace
{

// The system account and administrators, full access; protected (P), so nothing of the folder's
// list is inherited.
constexpr wchar_t kAdminOnlyAccess[] = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)";

struct LocalMemoryTraits
{
    using Type = PSECURITY_DESCRIPTOR;
    static Type Invalid() noexcept { return nullptr; }
    static void Close(Type memory) noexcept { ::LocalFree(memory); }
};
using CScopedDescriptor = YCommon::CScopedHandle<LocalMemoryTraits>;

// Null with the last error set when it cannot be made (out of memory).
CScopedDescriptor AdminOnlyDescriptor()
{
    CScopedDescriptor descriptor;
    ::ConvertStringSecurityDescriptorToSecurityDescriptorW(kAdminOnlyAccess, SDDL_REVISION_1, descriptor.Receive(),
                                                           nullptr);
    return descriptor;
}

bool Creates(DWORD disposition)
{
    return disposition == OPEN_ALWAYS || disposition == CREATE_ALWAYS || disposition == CREATE_NEW;
}

// Whether `name` is taken by something other than a plain file of one name: a link (one that leads
// nowhere included), a folder, a second name of a file.
bool TakenByOtherThanAFile(const YCommon::CSafeFolder& folder, const CString& name)
{
    const YCommon::CScopedFileHandle file =
        folder.Open(name, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
    const DWORD error = ::GetLastError();
    return !file && (error == YCommon::ERROR_LINK_REFUSED || error == ERROR_FILE_NOT_FOUND ||
                     error == ERROR_ACCESS_DENIED);
}

} // namespace

YCommon::CSafeFolder HoldOwnFilesFolder(const CString& path)
{
    return YCommon::HoldAdministratorsFolder(path.Left(path.ReverseFind(L'\\')));
}

CString OwnFileName(const CString& path)
{
    return path.Mid(path.ReverseFind(L'\\') + 1);
}

YCommon::CScopedFileHandle OpenOwnFile(const YCommon::CSafeFolder& folder, const CString& name, DWORD access,
                                       DWORD share, DWORD disposition)
{
    YCommon::CScopedFileHandle file;
    DWORD error = ERROR_SUCCESS;
    {
        const CScopedDescriptor descriptor = AdminOnlyDescriptor();
        if (!descriptor)
            return file;
        file = folder.Open(name, access, share, disposition, descriptor.Get());
        error = ::GetLastError();
        // A creation that meets a link: refused as such, or, where only a new name is made, as a
        // name that is taken (a link that leads nowhere opens as nothing at all).
        const bool metOtherThanAFile =
            !file && Creates(disposition) &&
            (error == YCommon::ERROR_LINK_REFUSED ||
             (error == ERROR_FILE_EXISTS && TakenByOtherThanAFile(folder, name)));
        if (metOtherThanAFile && ClearOwnName(folder, name, L"Launcher file"))
        {
            file = folder.Open(name, access, share, disposition, descriptor.Get());
            error = ::GetLastError();
        }
    }
    ::SetLastError(error);
    return file;
}

bool ClearOwnName(const YCommon::CSafeFolder& folder, const CString& name, const wchar_t* what)
{
    LocalFileLog& log = GetLogger();
    const CString path = folder.Path() + L"\\" + name;
    if (folder.RemoveName(name))
    {
        log.Warn(CString(what) + L" name held something the launcher never made, cleared as a name: " + path);
        return true;
    }
    const DWORD error = ::GetLastError();
    log.Error(YCommon::CStringOf(fmt::format(L"{} name holds something the launcher never made, which cannot be "
                                             L"cleared ({}): {}",
                                             what, error, path.GetString())));
    ::SetLastError(error);
    return false;
}

bool RestrictToAdministrators(HANDLE file)
{
    DWORD error = ERROR_SUCCESS;
    {
        const CScopedDescriptor descriptor = AdminOnlyDescriptor();
        // The descriptor's own control word marks the list protected, as at a creation; the
        // kernel call takes the descriptor as it is, with no entry of the folder's added back.
        if (descriptor && ::SetKernelObjectSecurity(file, DACL_SECURITY_INFORMATION, descriptor.Get()))
            return true;
        error = ::GetLastError();
    }
    ::SetLastError(error);
    return false;
}
