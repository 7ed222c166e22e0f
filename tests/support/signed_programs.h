#pragma once
// Copies of a small program (signable_program.exe beside the test program) signed at test time
// with osslsigncode and this run's code-signing certificates (see https_peer.h for where they
// are): signed by the trusted test CA, left unsigned, patched after signing, or signed by a CA
// that nothing trusts.
#include "file_bytes.h"
#include "https_peer.h"
#include "linux_process.h"
#include "scratch_folder.h"
#include "wine_paths.h"

#include <windows.h>

#include <stdexcept>
#include <string>

namespace test_support
{

class SignedPrograms
{
public:
    // Throws std::runtime_error when signing fails (with osslsigncode's output).
    SignedPrograms() : m_folder(L"signed")
    {
        wchar_t self[MAX_PATH] = {};
        ::GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring source = self;
        source = source.substr(0, source.find_last_of(L'\\') + 1) + L"signable_program.exe";
        m_original = ReadFileBytes(source);
        if (m_original.empty())
            throw std::runtime_error("signable_program.exe is missing beside the test program");
        WriteFileBytes(Unsigned(), m_original);
        Sign(L"codesign", Trusted());
        Sign(L"untrusted-codesign", Untrusted());
        // One byte of the first section's code changes after signing: the image no longer
        // matches the signed digest.
        std::string patched = ReadFileBytes(Trusted());
        const size_t at = 0x400 + 16;
        if (patched.size() <= at)
            throw std::runtime_error("the signed program is too small to patch");
        patched[at] = static_cast<char>(patched[at] ^ 0x5A);
        WriteFileBytes(Patched(), patched);
    }

    std::wstring Trusted() const { return m_folder / L"trusted.exe"; }
    std::wstring Unsigned() const { return m_folder / L"unsigned.exe"; }
    std::wstring Patched() const { return m_folder / L"patched.exe"; }
    std::wstring Untrusted() const { return m_folder / L"untrusted.exe"; }

private:
    void Sign(const std::wstring& certificate, const std::wstring& target)
    {
        const std::wstring certs = PythonPeer::RequiredVariable(L"YAU_TEST_CERTS") + L"/";
        const ScratchFolder status(L"osslsigncode");
        std::string output;
        const std::optional<int> exit =
            RunLinuxProgram({L"/usr/bin/osslsigncode", L"sign", L"-certs",
                             certs + certificate + L"-chain.pem", L"-key", certs + certificate + L".key",
                             L"-h", L"sha256", L"-in", UnixPathOf(Unsigned()), L"-out", UnixPathOf(target)},
                            status.Path(), 60000, &output);
        if (exit != 0)
            throw std::runtime_error("osslsigncode failed: " + output);
    }

    ScratchFolder m_folder;
    std::string m_original;
};

} // namespace test_support
