// Hashes one file with YCommon::GetSHA512OfFile several times and prints each round's time, so
// that sha512.sh can compare the throughput with reference tools measured in the same run; then
// hashes a buffer already in memory, so that the cost of reading the file shows apart.
//   bench_sha512.exe <file> [rounds]

#include "Digest.h"
#include "Sha2.h"
#include "Sha512Blocks.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

int main()
{
    // Wide arguments without a compiler-specific entry point.
    int argc = 0;
    std::unique_ptr<wchar_t*, decltype(&::LocalFree)> arguments(
        ::CommandLineToArgvW(::GetCommandLineW(), &argc), &::LocalFree);
    wchar_t** argv = arguments.get();
    if (argv == nullptr || argc < 2)
    {
        std::fwprintf(stderr, L"usage: bench_sha512 <file> [rounds]\n");
        return 2;
    }
    const CString path(argv[1]);
    const int rounds = argc > 2 ? std::max(1, _wtoi(argv[2])) : 5;

    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    if (!::GetFileAttributesExW(path.GetString(), GetFileExInfoStandard, &attributes))
    {
        std::fwprintf(stderr, L"cannot read %ls (error %lu)\n", path.GetString(), ::GetLastError());
        return 1;
    }
    const unsigned long long size =
        (static_cast<unsigned long long>(attributes.nFileSizeHigh) << 32) | attributes.nFileSizeLow;

    LARGE_INTEGER frequency;
    ::QueryPerformanceFrequency(&frequency);
    CString digest;
    for (int round = 1; round <= rounds; ++round)
    {
        LARGE_INTEGER start, end;
        ::QueryPerformanceCounter(&start);
        digest = YCommon::GetSHA512OfFile(path);
        ::QueryPerformanceCounter(&end);
        if (digest.IsEmpty())
        {
            std::fwprintf(stderr, L"hashing failed\n");
            return 1;
        }
        const double seconds = double(end.QuadPart - start.QuadPart) / double(frequency.QuadPart);
        std::printf("round %d: %.6f s %.1f MiB/s\n", round, seconds,
                    double(size) / (1024.0 * 1024.0) / seconds);
        std::fflush(stdout);
    }

    // The same amount of data (at most 256 MiB) hashed from memory by each block implementation
    // this processor runs, the one in force last: no reads, no copies.
    std::vector<unsigned char> memory(static_cast<size_t>(std::min(size, 256ull << 20)), 0x5a);
    for (const YCommon::Sha512Implementation& implementation : YCommon::AvailableSha512Implementations())
    {
        const YCommon::CSha512ImplementationOverride chosen(implementation.compress);
        LARGE_INTEGER start, end;
        ::QueryPerformanceCounter(&start);
        YCommon::CSha512 sha;
        sha.Update(memory.data(), memory.size());
        uint8_t memoryDigest[64];
        sha.Final(memoryDigest);
        ::QueryPerformanceCounter(&end);
        const double seconds = double(end.QuadPart - start.QuadPart) / double(frequency.QuadPart);
        std::printf("in memory: %.1f MiB/s %s\n", double(memory.size()) / (1024.0 * 1024.0) / seconds,
                    implementation.name);
    }
    std::printf("bytes: %llu\n", size);
    std::printf("digest: %ls\n", digest.GetString());
    return 0;
}
