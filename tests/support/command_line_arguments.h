#pragma once
// The command-line arguments of a fixture program.
#include <windows.h>
#include <shellapi.h>

#include <memory>
#include <string>
#include <vector>

namespace test_support
{

// This process's arguments as the system splits them, the program first; empty when the
// command line cannot be split.
inline std::vector<std::wstring> CommandLineArguments()
{
    struct LocalFreer
    {
        void operator()(wchar_t** block) const { ::LocalFree(block); }
    };
    int count = 0;
    const std::unique_ptr<wchar_t*, LocalFreer> arguments(::CommandLineToArgvW(::GetCommandLineW(), &count));
    if (arguments == nullptr)
        return {};
    return std::vector<std::wstring>(arguments.get(), arguments.get() + count);
}

} // namespace test_support
