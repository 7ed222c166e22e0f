#pragma once
// A product for the update engine's tests: an install folder reached through "%USER%\" (the
// folder stands in for the user profile while the object lives), a product code of its own
// whose download cache is removed afterwards, and manifest texts built from file contents.
#include "Digest.h"
#include "ProductFolders.h"
#include "environment.h"
#include "file_bytes.h"
#include "scratch_folder.h"

#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

namespace test_support
{

inline std::string Sha512Of(const std::string& bytes)
{
    return YCommon::ComputeDigest({YCommon::DIGEST_ALGORITHM_SHA2, 512, YCommon::DIGEST_SOURCE_BUFFER,
                                   reinterpret_cast<const BYTE*>(bytes.data()),
                                   static_cast<int>(bytes.size()), CString()})
        .GetString();
}

// A file's name on the update server and in the download cache: its SHA-512 in lower-case
// hexadecimal. Links made with the host's "ln" keep the case they are given.
inline std::wstring DigestName(const std::string& bytes)
{
    const std::string digest = Sha512Of(bytes);
    std::wstring name;
    for (const char c : digest)
        name += static_cast<wchar_t>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
    return name;
}

inline std::string Narrow(const std::wstring& text)
{
    return std::string(CStringA(CString(text.c_str())).GetString());
}

// One "file" record of a manifest.
struct ManifestFile
{
    std::string path = {};    // as the manifest writes it, e.g. "%USER%\\app\\a.dll"
    std::string content = {}; // the file the server holds
    std::string extra = {};   // further elements of the record, e.g. "<codesign>1</codesign>"
    std::string hash = {};    // empty: the content's SHA-512
    long long size = -1;      // negative: the content's size

    std::string Hash() const { return hash.empty() ? Sha512Of(content) : hash; }
    long long Size() const { return size < 0 ? static_cast<long long>(content.size()) : size; }
};

inline std::string ManifestText(const std::vector<ManifestFile>& files, const std::string& version = "1.2.3",
                                const std::string& program = "KOVEX3.0_ARM64")
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<fileinfo>\n<basic><program>" + program +
                       "</program><platform>win</platform><version>" + version +
                       "</version><date>2026-12-14</date></basic>\n<filelist>\n";
    for (const ManifestFile& file : files)
        text += "<file><path>" + file.path + "</path><hash>" + file.Hash() + "</hash><size>" +
                std::to_string(file.Size()) + "</size>" + file.extra + "</file>\n";
    return text + "</filelist>\n</fileinfo>\n";
}

class UpdateTestProduct
{
public:
    UpdateTestProduct()
        : m_install(L"install"), m_profile(L"USERPROFILE", m_install.Path()),
          m_code(L"YauTest-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++Counter()))
    {
        RemoveTree(CacheFolder()); // what an earlier run under a reused process id left
    }
    ~UpdateTestProduct() { RemoveTree(CacheFolder()); }
    UpdateTestProduct(const UpdateTestProduct&) = delete;
    UpdateTestProduct& operator=(const UpdateTestProduct&) = delete;

    // The product code; it names the download cache folder.
    const std::wstring& Code() const { return m_code; }
    // The folder that "%USER%\" names, without a trailing "\".
    const std::wstring& InstallFolder() const { return m_install.Path(); }
    // Where "%USER%\<relative>" lands; creates the folders above it.
    std::wstring Installed(const std::wstring& relative) const
    {
        const std::wstring path = m_install / relative;
        for (size_t at = path.find(L'\\', m_install.Path().size() + 1); at != std::wstring::npos;
             at = path.find(L'\\', at + 1))
            ::CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
        return path;
    }
    bool Install(const std::wstring& relative, const std::string& content) const
    {
        return WriteFileBytes(Installed(relative), content);
    }
    // The download cache folder, without a trailing "\".
    std::wstring CacheFolder() const
    {
        std::wstring folder = static_cast<const wchar_t*>(GetUpdaterFolder(CString(m_code.c_str())));
        if (!folder.empty() && folder.back() == L'\\')
            folder.pop_back();
        return folder;
    }
    std::wstring Cached(const std::string& hash) const
    {
        return CacheFolder() + L"\\" + std::wstring(hash.begin(), hash.end());
    }

private:
    static std::atomic<unsigned>& Counter()
    {
        static std::atomic<unsigned> counter{0};
        return counter;
    }

    ScratchFolder m_install;
    ScopedEnvironmentVariable m_profile;
    std::wstring m_code;
};

} // namespace test_support
