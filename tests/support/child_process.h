#pragma once
// Child processes of a test: this test program started again, or a fixture program built
// beside it. Every wait is bounded, and a child still running when its owner is done is ended.
#include "environment.h"
#include "start_process.h"
#include "time_scale.h"
#include "unique_handle.h"

#include <windows.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace test_support
{

// The running test program.
inline std::filesystem::path OwnProgramPath()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;)
    {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size())
        {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// A fixture program or DLL built beside the running test program.
inline std::wstring FixturePath(const std::wstring& fileName)
{
    return (OwnProgramPath().parent_path() / fileName).wstring();
}

// The command line that starts this test program again with `arguments`.
inline std::wstring OwnCommandLine(const std::wstring& arguments)
{
    return L"\"" + OwnProgramPath().wstring() + L"\" " + arguments;
}

// How a child's run ended.
struct ChildResult
{
    bool finished = false; // false: it did not start, or still ran at the limit (and was ended)
    DWORD exitCode = 0;

    static ChildResult EndedWith(DWORD exitCode) { return {true, exitCode}; }
    bool operator==(const ChildResult&) const = default;
};

// How a failed expectation shows a result.
inline void PrintTo(const ChildResult& result, std::ostream* out)
{
    if (result.finished)
        *out << "ended with " << result.exitCode;
    else
        *out << "did not end in time (or did not start)";
}

// Where a child's standard input, output and error go: the parent's own, or NUL.
enum class ChildOutput
{
    Inherited,
    Discarded,
};

// A child process; ended by the destructor if it still runs.
class ChildProcess
{
public:
    // `commandLine` is used as given (quote the program path in it). A discarded output takes
    // that of whatever the child starts too.
    explicit ChildProcess(const std::wstring& commandLine, ChildOutput output = ChildOutput::Inherited)
    {
        if (output == ChildOutput::Inherited)
        {
            Start(commandLine, nullptr);
            return;
        }
        const UniqueHandle nul = OpenInheritable(L"NUL", OPEN_EXISTING);
        Start(commandLine, nul.get());
    }
    // The child's output and errors go to `outputFile` (created or replaced); it does not start
    // when the file cannot be created.
    ChildProcess(const std::wstring& commandLine, const std::filesystem::path& outputFile)
    {
        const UniqueHandle output = OpenInheritable(outputFile, CREATE_ALWAYS);
        if (output.get() != INVALID_HANDLE_VALUE)
            Start(commandLine, output.get());
    }
    ~ChildProcess() { End(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return m_process != nullptr; }
    // Why CreateProcessW refused the child (0 when it started or was never tried).
    DWORD StartError() const { return m_startError; }
    DWORD ProcessId() const { return m_processId; }
    HANDLE Handle() const { return m_process.get(); }
    // True when the child ended within the bound `limitMs` (widened by the run's time scale).
    bool WaitForExit(DWORD limitMs) const
    {
        return Started() && ::WaitForSingleObject(m_process.get(), ScaledBound(limitMs)) == WAIT_OBJECT_0;
    }
    DWORD ExitCode() const
    {
        DWORD code = 0;
        ::GetExitCodeProcess(m_process.get(), &code);
        return code;
    }
    // Waits at most the bound `limitMs` (widened) for the child's end; a child still running then
    // is ended.
    ChildResult Finish(DWORD limitMs)
    {
        if (!WaitForExit(limitMs))
        {
            End();
            return {};
        }
        return ChildResult::EndedWith(ExitCode());
    }

private:
    // How long an ended child may take to go.
    static constexpr DWORD END_LIMIT_MS = 10000;

    static UniqueHandle OpenInheritable(const std::filesystem::path& path, DWORD disposition)
    {
        SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
        return UniqueHandle(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, disposition,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
    }

    // `standard` (inheritable) takes the child's input, output and error; null: the child has
    // the parent's.
    void Start(const std::wstring& commandLine, HANDLE standard)
    {
        std::vector<wchar_t> writable(commandLine.begin(), commandLine.end());
        writable.push_back(L'\0');
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        if (standard != nullptr)
        {
            startup.dwFlags = STARTF_USESTDHANDLES;
            startup.hStdInput = standard;
            startup.hStdOutput = standard;
            startup.hStdError = standard;
        }
        PROCESS_INFORMATION started{};
        if (!StartProcess(writable.data(), standard != nullptr ? TRUE : FALSE, 0, nullptr, startup, started))
        {
            m_startError = ::GetLastError();
            return;
        }
        // A Linux program comes back without a process handle, and its thread handle field
        // holds a value of an earlier start that may now name another live handle: hands off.
        if (started.hProcess == nullptr)
            return;
        m_process.reset(started.hProcess);
        m_processId = started.dwProcessId;
        ::CloseHandle(started.hThread);
    }

    void End()
    {
        if (Started() && ::WaitForSingleObject(m_process.get(), 0) == WAIT_TIMEOUT)
        {
            ::TerminateProcess(m_process.get(), 1);
            ::WaitForSingleObject(m_process.get(), ScaledBound(END_LIMIT_MS));
        }
    }

    UniqueHandle m_process;
    DWORD m_processId = 0;
    DWORD m_startError = 0;
};

// Runs this test program again with `arguments` for at most the bound `limitMs`, its output and errors
// going to `outputFile`.
inline ChildResult RunSelf(const std::wstring& arguments, const std::filesystem::path& outputFile,
                           DWORD limitMs)
{
    ChildProcess child(OwnCommandLine(arguments), outputFile);
    return child.Finish(limitMs);
}

// This test program started again to run only the test `testName` (a disabled one too), with
// `variable` set to `value` in its environment. Its report goes to NUL: the parent checks what
// the child did.
inline ChildProcess StartSelf(const std::wstring& testName, const std::wstring& variable,
                              const std::wstring& value)
{
    const ScopedEnvironmentVariable set(variable, value);
    return ChildProcess(OwnCommandLine(L"--gtest_also_run_disabled_tests --gtest_filter=" + testName),
                        ChildOutput::Discarded);
}

} // namespace test_support
