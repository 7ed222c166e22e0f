#pragma once
// The test update server (tests/fixtures/update_server/update_server.py) for test programs: a
// product folder written by the test (files and the description of each component), the server
// started on it with this run's "localhost" certificate, and its scripted faults.
//
//     test_support::UpdateServerProduct product;
//     product.AddComponent({"KOVEX3.0_ARM64", "app", "real", "KOVEX3.0_ARM64", "3.1.0"});
//     product.AddFile("KOVEX3.0_ARM64", {"bin/a.dll", bytes, "%USER%\\app\\a.dll"});
//     test_support::UpdateServer server(product);
//     server.SetFault(digest, R"({"kind": "corrupt", "offset": 3})");
#include "https_peer.h"
#include "file_bytes.h"
#include "scratch_folder.h"
#include "wine_paths.h"

#include <windows.h>

#include <map>
#include <string>
#include <vector>

namespace test_support
{

inline std::string JsonText(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text)
    {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

struct UpdateServerComponent
{
    std::string product;     // the product code of the URL
    std::string packageType; // "app" or "updater"
    std::string channel;     // "real", ...
    std::string program;     // the manifest's program name
    std::string version;
    // Further members of the component as JSON, e.g. R"("pre_setup_command": [...])".
    std::string extra = {};
};

struct UpdateServerFile
{
    std::string source;  // file name in the product folder, e.g. "bin/a.dll"
    std::string content; // its bytes
    std::string path;    // the manifest's target path
    // Further elements of the record as JSON members, e.g. R"("codesign": "1")"; "hash" and
    // "size" here replace the computed values.
    std::string extra = {};
};

class UpdateServerProduct
{
public:
    UpdateServerProduct() : m_folder(L"update-product") {}

    void AddComponent(const UpdateServerComponent& component) { m_components.push_back({component, {}}); }
    // Adds a file to the component of that product code (the last one added).
    void AddFile(const std::string& product, const UpdateServerFile& file)
    {
        for (auto it = m_components.rbegin(); it != m_components.rend(); ++it)
            if (it->component.product == product)
            {
                it->files.push_back(file);
                return;
            }
        throw std::runtime_error("no component " + product);
    }

    // Writes the folder; returns its Unix path for the server.
    std::wstring Write() const
    {
        std::string json = "{\"components\": [";
        for (size_t c = 0; c < m_components.size(); ++c)
        {
            const Component& component = m_components[c];
            const UpdateServerComponent& head = component.component;
            json += (c ? ",\n" : "\n") + std::string("{\"product\": ") + JsonText(head.product) +
                    ", \"package_type\": " + JsonText(head.packageType) +
                    ", \"channel\": " + JsonText(head.channel) +
                    ", \"basic\": {\"program\": " + JsonText(head.program) +
                    ", \"platform\": \"win\", \"version\": " + JsonText(head.version) +
                    ", \"date\": \"2026-12-14\"}, \"files\": [";
            for (size_t f = 0; f < component.files.size(); ++f)
            {
                const UpdateServerFile& file = component.files[f];
                std::wstring local = m_folder / std::wstring(file.source.begin(), file.source.end());
                for (wchar_t& ch : local)
                    ch = ch == L'/' ? L'\\' : ch;
                for (size_t at = local.find(L'\\', m_folder.Path().size() + 1); at != std::wstring::npos;
                     at = local.find(L'\\', at + 1))
                    ::CreateDirectoryW(local.substr(0, at).c_str(), nullptr);
                if (!WriteFileBytes(local, file.content))
                    throw std::runtime_error("cannot write the product file " + file.source);
                json += (f ? ", " : "") + std::string("{\"source\": ") + JsonText(file.source) +
                        ", \"path\": " + JsonText(file.path) + (file.extra.empty() ? "" : ", " + file.extra) +
                        "}";
            }
            json += "]" + (head.extra.empty() ? "" : ", " + head.extra) + "}";
        }
        json += "\n]}\n";
        if (!WriteFileBytes(m_folder / L"product.json", json))
            throw std::runtime_error("cannot write product.json");
        return UnixPathOf(m_folder.Path());
    }

    const std::wstring& Folder() const { return m_folder.Path(); }

private:
    struct Component
    {
        UpdateServerComponent component;
        std::vector<UpdateServerFile> files;
    };
    ScratchFolder m_folder;
    std::vector<Component> m_components;
};

class UpdateServer
{
public:
    explicit UpdateServer(const UpdateServerProduct& product, HttpsPeerOptions options = {})
        : m_faultsFolder(L"update-faults"), m_peer(WithProduct(product, options, m_faultsFolder))
    {
    }

    HttpsPeer& Peer() { return m_peer; }
    unsigned short Port() const { return m_peer.Port(); }

    // The fault for requests whose last path segment is `name` (a digest, "fileinfo_<channel>"
    // or "*"): a JSON object as update_server.py describes. Takes effect from the next request.
    void SetFault(const std::string& name, const std::string& fault)
    {
        m_faults[name] = fault;
        WriteFaults();
    }
    void ClearFaults()
    {
        m_faults.clear();
        WriteFaults();
    }

private:
    static HttpsPeerOptions WithProduct(const UpdateServerProduct& product, HttpsPeerOptions options,
                                        const ScratchFolder& faults)
    {
        options.script = L"update_server/update_server.py";
        options.extraArguments.insert(
            options.extraArguments.end(),
            {L"--product", product.Write(), L"--faults", UnixPathOf(faults / L"faults.json")});
        return options;
    }

    void WriteFaults()
    {
        std::string json = "{";
        for (const auto& [name, fault] : m_faults)
            json += (json.size() > 1 ? ", " : "") + JsonText(name) + ": " + fault;
        json += "}";
        // Whole or not at all: the server reads the table on every request.
        const std::wstring temporary = m_faultsFolder / L"faults.tmp";
        if (!WriteFileBytes(temporary, json) ||
            !::MoveFileExW(temporary.c_str(), (m_faultsFolder / L"faults.json").c_str(),
                           MOVEFILE_REPLACE_EXISTING))
            throw std::runtime_error("cannot write the fault table");
    }

    ScratchFolder m_faultsFolder;
    HttpsPeer m_peer;
    std::map<std::string, std::string> m_faults;
};

} // namespace test_support
