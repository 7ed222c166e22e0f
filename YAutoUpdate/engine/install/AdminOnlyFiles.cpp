#include "AdminOnlyFiles.h"

#include "InstallSystemApi.h"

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

} // namespace

YCommon::CScopedFileHandle OpenAdminOnlyFile(const CString& path, DWORD access, DWORD share, DWORD disposition)
{
    YCommon::CScopedFileHandle file;
    DWORD error = ERROR_SUCCESS;
    {
        const CScopedDescriptor descriptor = AdminOnlyDescriptor();
        if (!descriptor)
            return file;
        SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor.Get(), FALSE};
        file.Reset(CurrentInstallSystemApi().CreateFileW(path.GetString(), access, share, &attributes, disposition,
                                                         FILE_ATTRIBUTE_NORMAL, nullptr));
        error = ::GetLastError();
    }
    ::SetLastError(error);
    return file;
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
