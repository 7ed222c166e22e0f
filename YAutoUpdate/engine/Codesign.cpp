/*
 * Runs the Authenticode check through the trust provider from CurrentCodesignApi, either by path
 * or through an open handle, and maps the outcome to the four CODESIGN codes.
 */
#include "Codesign.h"

#include "CodesignApi.h"

#include <windows.h>

#include <softpub.h>
#include <wintrust.h>

namespace
{

// One trust-provider call for both forms: by path alone, or through a handle the caller holds.
std::uint32_t VerifyCodesignWith(HANDLE handle, const CString& path)
{
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof(file);
    file.pcwszFilePath = path.GetString();
    // With hFile null the provider opens the path itself; with a handle it reads through that
    // handle.
    file.hFile = handle;
    file.pgKnownSubject = nullptr;

    WINTRUST_DATA data{};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    // A dwStateAction of 0 keeps no provider state, so no closing call has to follow.
    data.dwStateAction = 0;
    data.dwProvFlags = 0;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const kovex::CodesignApi& api = kovex::CurrentCodesignApi();
    // No window: the check never shows anything.
    const LONG status = api.WinVerifyTrust(nullptr, &action, &data);
    if (status == 0)
    {
        return CODESIGN_VALID;
    }
    if (status == TRUST_E_NOSIGNATURE)
    {
        // The provider's last error separates an unsigned file from one whose signature could not
        // be read. TRUST_E_SUBJECT_FORM_UNKNOWN, a file kind that cannot carry a signature, counts
        // as not signed.
        const DWORD reason = api.GetLastError();
        if (reason == static_cast<DWORD>(TRUST_E_NOSIGNATURE) ||
            reason == static_cast<DWORD>(TRUST_E_SUBJECT_FORM_UNKNOWN) ||
            reason == static_cast<DWORD>(TRUST_E_PROVIDER_UNKNOWN))
        {
            return CODESIGN_NOT_SIGNED;
        }
        return CODESIGN_NO_SIGNATURE;
    }
    // Every other status, a distrusted signer or a broken chain for example, maps to
    // CODESIGN_INVALID.
    return CODESIGN_INVALID;
}

} // namespace

std::uint32_t VerifyCodesign(const CString& path)
{
    return VerifyCodesignWith(nullptr, path);
}

std::uint32_t VerifyCodesignOfOpenFile(HANDLE file, const CString& path)
{
    // Rewinds the handle so that the check starts at offset 0 whatever was read before; the
    // caller's file position is not restored afterwards.
    LARGE_INTEGER start{};
    ::SetFilePointerEx(file, start, nullptr, FILE_BEGIN);
    return VerifyCodesignWith(file, path);
}
