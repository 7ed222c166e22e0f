// The per-run code-signing certificates as the update checks rely on them: a program signed
// with osslsigncode and the test CA's code-signing leaf passes WinVerifyTrust in the test
// prefix with a trusted signer chain. Wine's WinVerifyTrust also answers 0 for a signer from
// the untrusted CA: only the signer chain's trust status (as for a TLS server) shows that one.
#include "https_peer.h"
#include "child_process.h"
#include "linux_process.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <softpub.h>
#include <wintrust.h>

#include <fstream>
#include <string>

using namespace test_support;

namespace
{

struct TrustOutcome
{
    unsigned long result = 0;        // WinVerifyTrust's answer
    unsigned long chainErrors = ~0u; // the signer chain's trust errors; ~0: no signer chain
};

TrustOutcome VerifyTrust(const std::wstring& path)
{
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof(file);
    file.pcwszFilePath = path.c_str();
    WINTRUST_DATA data{};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    TrustOutcome outcome;
    outcome.result =
        static_cast<unsigned long>(::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data));
    if (CRYPT_PROVIDER_DATA* provider = ::WTHelperProvDataFromStateData(data.hWVTStateData))
    {
        const CRYPT_PROVIDER_SGNR* signer = ::WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
        if (signer != nullptr && signer->pChainContext != nullptr)
            outcome.chainErrors = signer->pChainContext->TrustStatus.dwErrorStatus;
    }
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    return outcome;
}

// Signs `source` into `target` with `<certificate>-chain.pem` (or the leaf alone) and its key.
void Sign(const std::wstring& certificate, bool withChain, const std::wstring& source,
          const std::wstring& target)
{
    ScratchFolder status(L"osslsigncode");
    std::string output;
    const std::optional<int> exit =
        RunLinuxProgram({L"/usr/bin/osslsigncode", L"sign", L"-certs",
                         UnixPathOf(TestCertificatePath(certificate + (withChain ? L"-chain.pem" : L".pem"))),
                         L"-key", UnixPathOf(TestCertificatePath(certificate + L".key")), L"-h", L"sha256",
                         L"-in", UnixPathOf(source), L"-out", UnixPathOf(target)},
                        status.Path(), 60000, &output);
    ASSERT_EQ(exit, 0) << output;
}

} // namespace

TEST(CodeSigning, TestCaSignerIsTrustedOthersShowInTheChain)
{
    ScratchFolder folder(L"signing");
    const std::wstring unsignedCopy = folder / L"unsigned.exe";
    ASSERT_TRUE(::CopyFileW(OwnProgramPath().c_str(), unsignedCopy.c_str(), FALSE));
    EXPECT_EQ(VerifyTrust(unsignedCopy).result, static_cast<unsigned long>(TRUST_E_NOSIGNATURE));

    const std::wstring trusted = folder / L"trusted.exe";
    Sign(L"codesign", true, unsignedCopy, trusted);
    const TrustOutcome good = VerifyTrust(trusted);
    EXPECT_EQ(good.result, 0u);
    EXPECT_EQ(good.chainErrors, 0u);

    struct Case
    {
        bool withChain;
        unsigned long chainErrors;
    };
    for (const Case& c : {Case{true, CERT_TRUST_IS_UNTRUSTED_ROOT}, Case{false, CERT_TRUST_IS_PARTIAL_CHAIN}})
    {
        const std::wstring untrusted =
            folder / (c.withChain ? L"untrusted-chain.exe" : L"untrusted-leaf.exe");
        Sign(L"untrusted-codesign", c.withChain, unsignedCopy, untrusted);
        EXPECT_EQ(VerifyTrust(untrusted).chainErrors & c.chainErrors, c.chainErrors) << c.withChain;
    }

    // A changed byte after signing breaks the image digest.
    {
        std::fstream file(std::filesystem::path(trusted), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(4096);
        file.put('\x5A');
    }
    EXPECT_EQ(VerifyTrust(trusted).result, static_cast<unsigned long>(TRUST_E_BAD_DIGEST));
}
