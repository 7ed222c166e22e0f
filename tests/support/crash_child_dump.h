#pragma once
// The full dump of the crash child (tests/fixtures/crash_child): the launcher's full dump holds the
// whole memory, which Wine takes most of a minute to write (about 100 MB); the child writes the
// normal dump with a stream of its own in place of the memory, larger than the normal dump and
// marked, so that a test sees which of the filter's writers made which file.
#include <windows.h>

#include <dbghelp.h>

#include <cstring>
#include <string>

namespace test_support
{

// The text the stream begins with.
constexpr char kCrashChildFullDumpMark[] =
    "crash_child: the full dump, with this stream in place of the memory";

// A stream number of the application's own (above the reserved ones).
constexpr ULONG32 kCrashChildFullDumpStream = LastReservedStream + 1;

// The stream: the mark, then zeros up to 64 KiB.
inline const std::string& CrashChildFullDumpStream()
{
    static const std::string stream = [] {
        std::string bytes(64 * 1024, '\0');
        std::memcpy(bytes.data(), kCrashChildFullDumpMark, sizeof(kCrashChildFullDumpMark) - 1);
        return bytes;
    }();
    return stream;
}

} // namespace test_support
