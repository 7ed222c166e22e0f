// Reads manifests of 10,000 and 20,000 file entries into the manifest model and runs the
// update selection against an install folder where every file is current, several rounds
// each, next to tinyxml2's bare parse of the same documents. Prints each round, the medians
// and the ratios that manifest.sh reports.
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
    return "installed file " + std::to_string(index) + "\r\n" + std::string(static_cast<size_t>(index % 97), 'x');
}

// The install folder (under %USER%, which the program points at the work folder) holds every
// file the manifests name; made once and kept for later runs.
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

std::string Manifest(int count)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<fileinfo>\n<basic><program>BENCH</program>"
                       "<platform>app</platform><version>1.0.0</version><date>2026-12-14</date></basic>\n<filelist>\n";
    for (int i = 0; i < count; ++i)
    {
        const std::string content = Content(i);
        const CStringA digest = YCommon::ComputeDigest(
            {YCommon::DIGEST_ALGORITHM_SHA2, 512, YCommon::DIGEST_SOURCE_BUFFER,
             reinterpret_cast<const BYTE*>(content.data()), static_cast<int>(content.size()), CString()});
        text += "<file><path>%USER%\\app\\d" + std::to_string(i / kFilesPerFolder) + "\\f" + std::to_string(i) +
                ".dat</path><hash>" + digest.GetString() + "</hash><size>" + std::to_string(content.size()) +
                "</size><type>File</type><pre_cmd></pre_cmd><post_cmd></post_cmd><restart>0</restart>"
                "<codesign>0</codesign><check_exist_only>0</check_exist_only></file>\n";
    }
    text += "</filelist>\n<registry_list></registry_list>\n</fileinfo>\n";
    return text;
}

struct Timings
{
    std::vector<double> bare, read, select;
};

bool RunRound(const std::string& text, int count, Timings& timings)
{
    double start = Now();
    {
        tinyxml2::XMLDocument document;
        if (document.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS)
            return false;
    }
    timings.bare.push_back(Now() - start);

    start = Now();
    kovex::FileInfo info;
    if (info.Parse(text) != 0 || info.filelist.size() != static_cast<size_t>(count))
        return false;
    timings.read.push_back(Now() - start);

    start = Now();
    size_t selected = 0;
    for (const auto& [path, entry] : info.filelist)
        selected += IsUpdateNeeded(entry) ? 1 : 0;
    timings.select.push_back(Now() - start);
    if (selected != 0)
    {
        std::printf("selection picked %zu current files\n", selected);
        return false;
    }
    return true;
}

} // namespace

int main()
{
    int argc = 0;
    std::unique_ptr<wchar_t*, decltype(&::LocalFree)> arguments(::CommandLineToArgvW(::GetCommandLineW(), &argc),
                                                                 &::LocalFree);
    wchar_t** argv = arguments.get();
    if (argv == nullptr || argc < 2)
    {
        std::fwprintf(stderr, L"usage: bench_manifest <work folder> [rounds]\n");
        return 2;
    }
    const std::wstring root = argv[1];
    const int rounds = argc > 2 ? std::max(1, _wtoi(argv[2])) : 5;
    const int sizes[] = {10000, 20000};

    ::CreateDirectoryW(root.c_str(), nullptr);
    ::CreateDirectoryW((root + L"\\app").c_str(), nullptr);
    ::SetEnvironmentVariableW(L"USERPROFILE", root.c_str());
    if (!PrepareInstallFolder(root, sizes[1]))
    {
        std::fwprintf(stderr, L"cannot prepare the install folder under %ls\n", root.c_str());
        return 1;
    }

    std::vector<std::string> texts;
    for (const int count : sizes)
        texts.push_back(Manifest(count));
    Timings timings[2];
    // The sizes take turns so that a change in the machine's load falls on both.
    for (int round = 1; round <= rounds; ++round)
    {
        for (int s = 0; s < 2; ++s)
        {
            if (!RunRound(texts[s], sizes[s], timings[s]))
            {
                std::fwprintf(stderr, L"round %d of %d entries failed\n", round, sizes[s]);
                return 1;
            }
            std::printf("round %d, %d entries (%zu bytes): bare parse %.4f s, read %.4f s, select %.4f s\n", round,
                        sizes[s], texts[s].size(), timings[s].bare.back(), timings[s].read.back(),
                        timings[s].select.back());
            std::fflush(stdout);
        }
    }
    double bare[2], read[2], select[2];
    for (int s = 0; s < 2; ++s)
    {
        bare[s] = Median(timings[s].bare);
        read[s] = Median(timings[s].read);
        select[s] = Median(timings[s].select);
        std::printf("median %d entries: bare parse %.4f s, read %.4f s, select %.4f s\n", sizes[s], bare[s], read[s],
                    select[s]);
    }
    std::printf("ratio 20k/10k: read %.3f, select %.3f, read+select %.3f (goal <= 2.2)\n", read[1] / read[0],
                select[1] / select[0], (read[1] + select[1]) / (read[0] + select[0]));
    std::printf("ratio read / bare parse: 10k %.3f, 20k %.3f (goal <= 2)\n", read[0] / bare[0], read[1] / bare[1]);
    return 0;
}
