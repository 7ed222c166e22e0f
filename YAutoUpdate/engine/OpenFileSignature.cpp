#include "OpenFileSignature.h"

#include <softpub.h>
#include <wintrust.h>

std::uint32_t VerifyCodesignOfOpenFile(HANDLE file, const CString& path)
{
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
    const LONG result = ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    if (result == ERROR_SUCCESS)
        return 0;
    if (result == TRUST_E_NOSIGNATURE)
    {
        const auto reason = static_cast<LONG>(::GetLastError());
        if (reason == TRUST_E_NOSIGNATURE || reason == TRUST_E_SUBJECT_FORM_UNKNOWN ||
            reason == TRUST_E_PROVIDER_UNKNOWN)
            return 16101;
        return 16102;
    }
    return 16100;
}
