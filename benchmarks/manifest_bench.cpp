// Reads manifests of 10,000 and 20,000 file entries into the manifest model and runs the
// update selection against an install folder where every file is current, several rounds
// each, next to tinyxml2's bare parse of the same documents; and selects the same files under a
// machine folder, which no user's setting names, to show what the check of the user's folder
// adds. Prints each round, the medians and the ratios that manifest.sh reports.
//   bench_manifest.exe <work folder> [rounds]

#include "FileInfo.h"
#include "UpdatePackage.h"

#include "Digest.h"

#include <tinyxml2.h>
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace
{

constexpr int kFilesPerFolder = 100;

double Now()
{
    static const double frequency = [] {
        LARGE_INTEGER value;
        ::QueryPerformanceFrequency(&value);
        return double(value.QuadPart);
    }();
    LARGE_INTEGER counter;
    ::QueryPerformanceCounter(&counter);
    return double(counter.QuadPart) / frequency;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string Content(int index)
{
    return "installed file " + std::to_string(index) + "\r\n" +
           std::string(static_cast<size_t>(index % 97), 'x');
}

// An install folder (under %USER%, which the program points at its work folder inside the
// profile, or under the machine's program files) holds every file the manifests name; made once
// and kept for later runs.
bool PrepareInstallFolder(const std::wstring& root, int count)
{
    for (int i = 0; i < count; ++i)
    {
        if (i % kFilesPerFolder == 0)
            ::CreateDirectoryW((root + L"\\app\\d" + std::to_wstring(i / kFilesPerFolder)).c_str(), nullptr);
        const std::wstring path =
            root + L"\\app\\d" + std::to_wstring(i / kFilesPerFolder) + L"\\f" + std::to_wstring(i) + L".dat";
        const std::string content = Content(i);
        WIN32_FILE_ATTRIBUTE_DATA attributes{};
        if (::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &attributes) &&
            attributes.nFileSizeLow == content.size())
            continue;
        HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return false;
        DWORD written = 0;
        ::WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
        ::CloseHandle(file);
    }
    return true;
}

// `folder` is the macro and folder the paths begin with.
std::string Manifest(int count, const std::string& folder)
{
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<fileinfo>\n<basic><program>BENCH</program>"
        "<platform>app</platform><version>1.0.0</version><date>2026-12-14</date></basic>\n<filelist>\n";
    for (int i = 0; i < count; ++i)
    {
        const std::string content = Content(i);
        const CStringA digest = YCommon::ComputeDigest(
            {YCommon::DIGEST_ALGORITHM_SHA2, 512, YCommon::DIGEST_SOURCE_BUFFER,
             reinterpret_cast<const BYTE*>(content.data()), static_cast<int>(content.size()), CString()});
        text += "<file><path>" + folder + "\\app\\d" + std::to_string(i / kFilesPerFolder) + "\\f" +
                std::to_string(i) + ".dat</path><hash>" + digest.GetString() + "</hash><size>" +
                std::to_string(content.size()) +
                "</size><type>File</type><pre_cmd></pre_cmd><post_cmd></post_cmd><restart>0</restart>"
                "<codesign>0</codesign><check_exist_only>0</check_exist_only></file>\n";
    }
    text += "</filelist>\n<registry_list></registry_list>\n</fileinfo>\n";
    return text;
}

// This thread's processor time (user and kernel) in seconds: less sensitive than the wall clock
// to other work on a shared machine.
double ThreadSeconds()
{
    FILETIME creation, exit, kernel, user;
    ::GetThreadTimes(::GetCurrentThread(), &creation, &exit, &kernel, &user);
    const auto seconds = [](const FILETIME& time) {
        return double((static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime) /
               1e7;
    };
    return seconds(kernel) + seconds(user);
}

// One phase's wall-clock and processor times of each round.
struct Phase
{
    std::vector<double> wall, cpu;
};

struct Timings
{
    // machineSelect: the same selection over the files under the machine folder.
    Phase bare, read, select, machineSelect;
};

template <typename Work> bool Measure(Phase& phase, Work work)
{
    const double wall = Now();
    const double cpu = ThreadSeconds();
    const bool ok = work();
    phase.cpu.push_back(ThreadSeconds() - cpu);
    phase.wall.push_back(Now() - wall);
    return ok;
}

size_t CountSelected(const kovex::FileInfo& info)
{
    size_t selected = 0;
    for (const auto& [path, entry] : info.filelist)
        selected += IsUpdateNeeded(entry) ? 1 : 0;
    return selected;
}

bool RunRound(const std::string& text, const std::string& machineText, int count, Timings& timings)
{
    // The two parses take turns in going first, so that neither always meets a colder heap.
    static bool bareFirst = true;
    bareFirst = !bareFirst;
    const auto bare = [&] {
        tinyxml2::XMLDocument document;
        return document.Parse(text.data(), text.size()) == tinyxml2::XML_SUCCESS;
    };
    kovex::FileInfo info;
    const auto read = [&] {
        info = kovex::FileInfo();
        return info.Parse(text) == 0 && info.filelist.size() == static_cast<size_t>(count);
    };
    if (bareFirst ? !Measure(timings.bare, bare) || !Measure(timings.read, read)
                  : !Measure(timings.read, read) || !Measure(timings.bare, bare))
        return false;

    kovex::FileInfo machineInfo;
    if (machineInfo.Parse(machineText) != 0 || machineInfo.filelist.size() != static_cast<size_t>(count))
        return false;
    // The two selections take turns in going first as well.
    size_t selected = 0, machineSelected = 0;
    const auto select = [&] {
        return Measure(timings.select, [&] {
            selected = CountSelected(info);
            return true;
        });
    };
    const auto machineSelect = [&] {
        return Measure(timings.machineSelect, [&] {
            machineSelected = CountSelected(machineInfo);
            return true;
        });
    };
    if (bareFirst)
        select(), machineSelect();
    else
        machineSelect(), select();
    if (selected != 0 || machineSelected != 0)
    {
        std::printf("selection picked %zu and %zu current files\n", selected, machineSelected);
        return false;
    }
    return true;
}

// "manifest-bench" with its "app" folder, made under the folder that the environment variable
// `name` gives; empty when it gives none.
std::wstring WorkFolderUnder(const wchar_t* name)
{
    wchar_t folder[MAX_PATH] = {};
    const DWORD length = ::GetEnvironmentVariableW(name, folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
    {
        std::fwprintf(stderr, L"bench_manifest: no usable %ls\n", name);
        return std::wstring();
    }
    const std::wstring root = std::wstring(folder) + L"\\manifest-bench";
    ::CreateDirectoryW(root.c_str(), nullptr);
    ::CreateDirectoryW((root + L"\\app").c_str(), nullptr);
    return root;
}

} // namespace

int main()
{
    int argc = 0;
    std::unique_ptr<wchar_t*, decltype(&::LocalFree)> arguments(
        ::CommandLineToArgvW(::GetCommandLineW(), &argc), &::LocalFree);
    wchar_t** argv = arguments.get();
    if (argv == nullptr)
        return 2;
    const int rounds = argc > 1 ? std::max(1, _wtoi(argv[1])) : 5;
    const int sizes[] = {10000, 20000};

    // The work folder lies inside the user's profile: a launcher with administrator rights, as
    // every process under Wine is, takes %USER% only there. The machine folder lies under the
    // program files, which every process under Wine may write.
    const std::wstring root = WorkFolderUnder(L"USERPROFILE");
    const std::wstring machineRoot = WorkFolderUnder(L"ProgramFiles");
    if (root.empty() || machineRoot.empty())
        return 2;
    ::SetEnvironmentVariableW(L"USERPROFILE", root.c_str());
    double start = Now();
    for (const std::wstring& folder : {root, machineRoot})
        if (!PrepareInstallFolder(folder, sizes[1]))
        {
            std::fwprintf(stderr, L"cannot prepare the install folder under %ls\n", folder.c_str());
            return 1;
        }
    std::printf("install folder ready in %.1f s\n", Now() - start);
    std::fflush(stdout);

    start = Now();
    std::vector<std::string> texts, machineTexts;
    for (const int count : sizes)
    {
        texts.push_back(Manifest(count, "%USER%"));
        machineTexts.push_back(Manifest(count, "%PROGRAM_FILES%\\manifest-bench"));
    }
    std::printf("manifests made in %.1f s\n", Now() - start);
    std::fflush(stdout);
    // One round of each size first, untimed: the heap and the file system's caches warm up.
    Timings warmUp[2];
    for (int s = 0; s < 2; ++s)
        if (!RunRound(texts[s], machineTexts[s], sizes[s], warmUp[s]))
            return 1;

    Timings timings[2];
    // The sizes take turns so that a change in the machine's load falls on both.
    for (int round = 1; round <= rounds; ++round)
    {
        for (int s = 0; s < 2; ++s)
        {
            if (!RunRound(texts[s], machineTexts[s], sizes[s], timings[s]))
            {
                std::fwprintf(stderr, L"round %d of %d entries failed\n", round, sizes[s]);
                return 1;
            }
            const Timings& t = timings[s];
            std::printf(
                "round %d, %d entries (%zu bytes): bare parse %.3f s (cpu %.3f), read %.3f s (cpu %.3f), "
                "select %.3f s (cpu %.3f), machine select %.3f s (cpu %.3f)\n",
                round, sizes[s], texts[s].size(), t.bare.wall.back(), t.bare.cpu.back(), t.read.wall.back(),
                t.read.cpu.back(), t.select.wall.back(), t.select.cpu.back(), t.machineSelect.wall.back(),
                t.machineSelect.cpu.back());
            std::fflush(stdout);
        }
    }
    struct Medians
    {
        double bare, read, select, machineSelect;
    };
    const auto medians = [&](int s, bool cpu) {
        const Timings& t = timings[s];
        return Medians{Median(cpu ? t.bare.cpu : t.bare.wall), Median(cpu ? t.read.cpu : t.read.wall),
                       Median(cpu ? t.select.cpu : t.select.wall),
                       Median(cpu ? t.machineSelect.cpu : t.machineSelect.wall)};
    };
    for (const bool cpu : {false, true})
    {
        const char* kind = cpu ? "processor time" : "wall clock";
        const Medians m10 = medians(0, cpu);
        const Medians m20 = medians(1, cpu);
        std::printf("\n%s medians:\n", kind);
        std::printf("  10000 entries: bare parse %.3f s, read %.3f s, select %.3f s, machine select %.3f s\n",
                    m10.bare, m10.read, m10.select, m10.machineSelect);
        std::printf("  20000 entries: bare parse %.3f s, read %.3f s, select %.3f s, machine select %.3f s\n",
                    m20.bare, m20.read, m20.select, m20.machineSelect);
        std::printf(
            "  ratio 20k/10k: read %.2f, select %.2f, read+select %.2f (goal <= 2.2); bare parse %.2f\n",
            m20.read / m10.read, m20.select / m10.select, (m20.read + m20.select) / (m10.read + m10.select),
            m20.bare / m10.bare);
        std::printf("  ratio read / bare parse: 10k %.2f, 20k %.2f (goal <= 2)\n", m10.read / m10.bare,
                    m20.read / m20.bare);
        if (!cpu)
            std::printf("%%USER%%/machine select %.2f (10k %.2f, 20k %.2f; wall clock, goal <= 1.2)\n",
                        (m10.select + m20.select) / (m10.machineSelect + m20.machineSelect),
                        m10.select / m10.machineSelect, m20.select / m20.machineSelect);
    }
    return 0;
}
