#pragma once
// The sample product of the fault matrix: three components (the launcher's own package, YCommon,
// the program), an old version installed under a scratch "%USER%" folder before each run and a
// new version published on the update server; and the check of what a run left, file by file.
#include "update_server.h"
#include "update_test_product.h"

#include <windows.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace matrix
{

// The manifest channel of each component, set in the launcher's config.ini; each component's
// manifest then has a name of its own for the server's faults.
constexpr char kUpdaterChannel[] = "updater";
constexpr char kYCommonChannel[] = "ycommon";
constexpr char kProgramChannel[] = "program";
constexpr char kOldVersion[] = "1.0.0";
constexpr char kNewVersion[] = "2.0.0";

enum class Component
{
    Updater,
    YCommon,
    Program,
};

// Where a sample file is installed.
enum class Root
{
    User,     // under "%USER%\" (a manifest path with that macro)
    Launcher, // beside the launcher (a manifest path without a macro): the launcher's own file
};

// One file of a component in both versions; an equal pair is a file the update leaves alone.
struct SampleFile
{
    Component component;
    std::string relative; // under its root, e.g. "program\core.dll"
    std::string oldContent;
    std::string newContent;
    std::string extra = {}; // further manifest members, e.g. R"("codesign": "1")"
    Root root = Root::User;
};

// The folders that the roots stand for in one run, without a trailing backslash.
struct InstallFolders
{
    std::wstring user;
    std::wstring launcher = {};

    std::wstring PathOf(const SampleFile& file) const
    {
        return (file.root == Root::User ? user : launcher) + L"\\" +
               std::wstring(file.relative.begin(), file.relative.end());
    }
};

// Bytes that differ from run to run of the generator only by `seed`.
inline std::string SampleBytes(const std::string& seed, size_t size)
{
    std::string bytes;
    bytes.reserve(size);
    unsigned state = 2166136261u;
    for (const char c : seed)
        state = (state ^ static_cast<unsigned char>(c)) * 16777619u;
    while (bytes.size() < size)
    {
        state = state * 1103515245u + 12345u;
        bytes.push_back(static_cast<char>(state >> 16));
    }
    return bytes;
}

// The product's files. The signed program's variants come from the caller (see SignedPrograms).
inline std::vector<SampleFile> SampleFiles(const std::string& signedOld = {},
                                           const std::string& signedNew = {})
{
    std::vector<SampleFile> files = {
        {Component::Updater, "launcher\\notes.txt", "launcher notes\r\n", "launcher notes\r\n"},
        {Component::YCommon, "ycommon\\ycommon.dll", SampleBytes("ycommon 1", 20000),
         SampleBytes("ycommon 2", 24000)},
        {Component::Program, "program\\core.dll", SampleBytes("core 1", 65536), SampleBytes("core 2", 70000)},
        {Component::Program, "program\\data.bin", SampleBytes("data 1", 300000),
         SampleBytes("data 2", 310000)},
        {Component::Program, "program\\same.txt", "unchanged\r\n", "unchanged\r\n"},
    };
    if (!signedNew.empty())
        files.push_back(
            {Component::Program, "program\\tool.exe", signedOld, signedNew, R"("codesign": "1")"});
    return files;
}

inline std::string ManifestPath(const SampleFile& file)
{
    return file.root == Root::User ? "%USER%\\" + file.relative : file.relative;
}

// A fault of the update server: `target` names a manifest by its channel ("updater", "ycommon",
// "program"), a sample file by its relative path (the fault goes under its new digest), or "*"
// (every request).
struct Fault
{
    std::string target;
    std::string json;
};

// The name under which the update server's faults file holds a fault for `target`.
inline std::string FaultName(const std::vector<SampleFile>& files, const std::string& target)
{
    if (target == "*")
        return target;
    if (target == kUpdaterChannel || target == kYCommonChannel || target == kProgramChannel)
        return "fileinfo_" + target;
    for (const SampleFile& file : files)
        if (file.relative == target)
            return test_support::Sha512Of(file.newContent);
    throw std::runtime_error("no sample file " + target);
}

// The update server's product folder for the new version.
inline void Publish(test_support::UpdateServerProduct& product, const std::vector<SampleFile>& files)
{
    const struct
    {
        Component component;
        const char* code;
        const char* packageType;
        const char* channel;
    } heads[] = {
        {Component::Updater, "KOVEX3.0_ARM64", "updater", kUpdaterChannel},
        {Component::YCommon, "YCommon_ARM64", "app", kYCommonChannel},
        {Component::Program, "KOVEX3.0_ARM64", "app", kProgramChannel},
    };
    for (const auto& head : heads)
    {
        product.AddComponent({head.code, head.packageType, head.channel, head.code, kNewVersion});
        for (const SampleFile& file : files)
        {
            if (file.component != head.component)
                continue;
            std::string source = std::string(head.channel) + "/" + file.relative;
            for (char& c : source)
                c = c == '\\' ? '/' : c;
            product.AddFile(head.code, {source, file.newContent, ManifestPath(file), file.extra});
        }
    }
}

// What a run left of one component.
enum class State
{
    Old,   // every file as the old version had it
    New,   // every file as the new manifest lists it
    Mixed, // anything else: a broken install
};

inline const char* StateName(State state)
{
    return state == State::Old ? "old" : state == State::New ? "new" : "MIXED";
}

// Compares each file of `component` with both versions by size and SHA-512; `differences` gets a
// line for each file that matches neither.
inline State ComponentState(const std::vector<SampleFile>& files, Component component,
                            const InstallFolders& folders, std::string& differences)
{
    bool allOld = true;
    bool allNew = true;
    for (const SampleFile& file : files)
    {
        if (file.component != component)
            continue;
        const std::wstring path = folders.PathOf(file);
        const bool exists = ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
        const std::string bytes = exists ? test_support::ReadFileBytes(path) : std::string();
        const std::string digest = test_support::Sha512Of(bytes);
        const bool isOld = exists && bytes.size() == file.oldContent.size() &&
                           digest == test_support::Sha512Of(file.oldContent);
        const bool isNew = exists && bytes.size() == file.newContent.size() &&
                           digest == test_support::Sha512Of(file.newContent);
        allOld = allOld && isOld;
        allNew = allNew && isNew;
        if (!isOld && !isNew)
            differences +=
                "  " + file.relative +
                (exists ? ": " + std::to_string(bytes.size()) + " bytes, neither version\n" : ": missing\n");
    }
    return allNew ? State::New : allOld ? State::Old : State::Mixed;
}

// Writes the old version of every file.
inline void InstallOld(const std::vector<SampleFile>& files, const InstallFolders& folders)
{
    for (const SampleFile& file : files)
    {
        const std::wstring path = folders.PathOf(file);
        const std::wstring& root = file.root == Root::User ? folders.user : folders.launcher;
        for (size_t at = path.find(L'\\', root.size() + 1); at != std::wstring::npos;
             at = path.find(L'\\', at + 1))
            ::CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
        if (!test_support::WriteFileBytes(path, file.oldContent))
            throw std::runtime_error("cannot install the old " + file.relative);
    }
}

} // namespace matrix
