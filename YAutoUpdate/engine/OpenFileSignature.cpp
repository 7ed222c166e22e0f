/*
 * Runs WinVerifyTrust's generic Authenticode check on a file the caller holds open, passing both
 * the handle and the path, and maps the status onto the Codesign result codes.
 */
#include "OpenFileSignature.h"

#include "Codesign.h"
#include "CodesignApi.h"

#include <softpub.h>
#include <wintrust.h>

std::uint32_t VerifyCodesignOfOpenFile(HANDLE file, const CString& path)
{
    // The handle's position is moved back to the start before the trust provider reads through it.
    LARGE_INTEGER start{};
    ::SetFilePointerEx(file, start, nullptr, FILE_BEGIN);

    WINTRUST_FILE_INFO fileInfo{};
    fileInfo.cbStruct = sizeof(fileInfo);
    fileInfo.pcwszFilePath = path.GetString();
    fileInfo.hFile = file;

    WINTRUST_DATA data{};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &fileInfo;
    data.dwStateAction = 0;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const kovex::CodesignApi& api = kovex::CurrentCodesignApi();
    const LONG status = api.WinVerifyTrust(nullptr, &action, &data);
    if (status == 0)
        return CODESIGN_VALID;
    // A missing signature is split by the reason from GetLastError. No signature, an unknown
    // subject form or an unknown provider give CODESIGN_NOT_SIGNED, and any other reason gives
    // CODESIGN_NO_SIGNATURE. Every other non-zero status gives CODESIGN_INVALID.
    if (status == TRUST_E_NOSIGNATURE)
    {
        const DWORD reason = api.GetLastError();
        if (reason == static_cast<DWORD>(TRUST_E_NOSIGNATURE) ||
            reason == static_cast<DWORD>(TRUST_E_SUBJECT_FORM_UNKNOWN) ||
            reason == static_cast<DWORD>(TRUST_E_PROVIDER_UNKNOWN))
            return CODESIGN_NOT_SIGNED;
        return CODESIGN_NO_SIGNATURE;
    }
    return CODESIGN_INVALID;
}
