/*
 * Tests VerifyCodesign in two ways. One way runs it on real programs from the test support set.
 * The other installs a fake trust provider through CCodesignApiOverride, so each provider status
 * and last error can be mapped to a result code, including answers Wine never gives. The fake
 * counts its calls and records whether the request had the expected shape. Each table row resets
 * those statics before it verifies.
 */
#include "Codesign.h"
#include "CodesignApi.h"

#include "signed_programs.h"

#include <gtest/gtest.h>
#include <softpub.h>
#include <wintrust.h>

namespace
{

// Wine exports wine_get_version from ntdll. A missing module or a missing export means the test is
// not running under Wine.
bool RunningUnderWine()
{
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(VerifyCodesign, RealSignedProgramsGiveTheirResultCodes)
{
    const test_support::SignedPrograms programs;
    struct Case
    {
        const char* name;
        std::wstring path;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"signed by the trusted test CA", programs.Trusted(), CODESIGN_VALID},
        {"unsigned", programs.Unsigned(), CODESIGN_NOT_SIGNED},
        {"patched after signing", programs.Patched(), CODESIGN_INVALID},
    };
    // Each row streams its name into the failure message, so a wrong result shows which program
    // broke.
    for (const Case& c : cases)
        EXPECT_EQ(VerifyCodesign(CString(c.path.c_str())), c.expected) << c.name;
}

TEST(VerifyCodesign, RealProgramSignedByAnUntrustedCA)
{
    // Wine's trust provider checks the image digest but not whether the chain ends in a trusted
    // root: there the untrusted signer passes, which the table-driven test below covers instead.
    if (RunningUnderWine())
        GTEST_SKIP() << "Wine accepts a signature whose root nothing trusts";
    const test_support::SignedPrograms programs;
    EXPECT_EQ(VerifyCodesign(CString(programs.Untrusted().c_str())), CODESIGN_INVALID);
}

// The provider's answers mapped to the result codes, including those Wine never gives.
struct ProviderAnswer
{
    // These are statics because the fake is handed over as plain function pointers with no object
    // behind them. Each row sets status and lastError and clears the two recorders before it
    // verifies.
    static inline LONG status = 0;
    static inline DWORD lastError = 0;
    static inline int calls = 0;
    static inline bool requestAsExpected = false;

    static LONG WINAPI WinVerifyTrust(HWND window, GUID* action, LPVOID raw)
    {
        ++calls;
        const GUID expectedAction = WINTRUST_ACTION_GENERIC_VERIFY_V2;
        const auto* data = static_cast<const WINTRUST_DATA*>(raw);
        // Folds the whole request into one flag. The request must have no window, the generic
        // verify action, no UI, no revocation check, no state action and no provider flags. It
        // must name the file by path alone, with no handle and no subject GUID, and that path must
        // be the one the test passes.
        requestAsExpected = window == nullptr && action != nullptr && *action == expectedAction &&
                            data->cbStruct == sizeof(WINTRUST_DATA) && data->dwUIChoice == WTD_UI_NONE &&
                            data->fdwRevocationChecks == WTD_REVOKE_NONE &&
                            data->dwUnionChoice == WTD_CHOICE_FILE && data->dwStateAction == 0 &&
                            data->dwProvFlags == 0 && data->pFile != nullptr &&
                            data->pFile->hFile == nullptr && data->pFile->pgKnownSubject == nullptr &&
                            std::wstring(data->pFile->pcwszFilePath) == L"C:\\cache\\0a1b";
        return status;
    }
    static DWORD WINAPI GetLastError() { return lastError; }
};

TEST(VerifyCodesign, ProviderAnswersMapToResultCodes)
{
    const kovex::CodesignApi fake = {&ProviderAnswer::WinVerifyTrust, &ProviderAnswer::GetLastError};
    const kovex::CCodesignApiOverride useFake(fake);
    struct Case
    {
        const char* name;
        LONG status;
        DWORD lastError;
        std::uint32_t expected;
    };
    // TRUST_E_NOSIGNATURE is split by the last error. A last error of TRUST_E_NOSIGNATURE,
    // TRUST_E_SUBJECT_FORM_UNKNOWN or TRUST_E_PROVIDER_UNKNOWN gives CODESIGN_NOT_SIGNED, while a
    // sharing violation or 0 gives CODESIGN_NO_SIGNATURE. The other non-zero statuses listed give
    // CODESIGN_INVALID. A zero status is valid even when a last error is set.
    const Case cases[] = {
        {"valid", 0, ERROR_FILE_NOT_FOUND, CODESIGN_VALID},
        {"not signed", TRUST_E_NOSIGNATURE, static_cast<DWORD>(TRUST_E_NOSIGNATURE), CODESIGN_NOT_SIGNED},
        {"kind without signatures", TRUST_E_NOSIGNATURE, static_cast<DWORD>(TRUST_E_SUBJECT_FORM_UNKNOWN),
         CODESIGN_NOT_SIGNED},
        {"no provider", TRUST_E_NOSIGNATURE, static_cast<DWORD>(TRUST_E_PROVIDER_UNKNOWN),
         CODESIGN_NOT_SIGNED},
        {"unreadable", TRUST_E_NOSIGNATURE, ERROR_SHARING_VIOLATION, CODESIGN_NO_SIGNATURE},
        {"no reason", TRUST_E_NOSIGNATURE, 0, CODESIGN_NO_SIGNATURE},
        {"untrusted root", CERT_E_UNTRUSTEDROOT, 0, CODESIGN_INVALID},
        {"distrusted signer", TRUST_E_EXPLICIT_DISTRUST, 0, CODESIGN_INVALID},
        {"bad digest", TRUST_E_BAD_DIGEST, 0, CODESIGN_INVALID},
        {"unknown form as the status", TRUST_E_SUBJECT_FORM_UNKNOWN, 0, CODESIGN_INVALID},
        {"system error as the status", ERROR_FILE_NOT_FOUND, 0, CODESIGN_INVALID},
    };
    for (const Case& c : cases)
    {
        ProviderAnswer::status = c.status;
        ProviderAnswer::lastError = c.lastError;
        ProviderAnswer::calls = 0;
        ProviderAnswer::requestAsExpected = false;
        EXPECT_EQ(VerifyCodesign(L"C:\\cache\\0a1b"), c.expected) << c.name;
        // Exactly one provider call per verification, whatever the answer: nothing is retried.
        EXPECT_EQ(ProviderAnswer::calls, 1) << c.name;
        EXPECT_TRUE(ProviderAnswer::requestAsExpected)
            << c.name << ": no user interface, no revocation, by path";
    }
}

} // namespace
