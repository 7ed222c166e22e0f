/*
 * Tests RunAndWait, which starts a program with parameters and waits up to the given milliseconds.
 * It returns the program's exit code, the system error code of a failed start, or WAIT_TIMEOUT
 * with the program left running. SystemProgramPath, which names a program in the system folder, is
 * tested too. The exit_with.exe fixture exits with its first argument as the code, after waiting
 * the milliseconds given as its second.
 */
#include "RunAndWait.h"
#include "SystemPrograms.h"

#include "child_process.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <tlhelp32.h>

#include <chrono>
#include <string>

namespace
{

// How many processes of that program name run now.
int RunningCount(const wchar_t* exeName)
{
    int count = 0;
    // A snapshot of every process; the executable names are matched without regard to case.
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry))
    {
        if (::lstrcmpiW(entry.szExeFile, exeName) == 0)
            ++count;
    }
    ::CloseHandle(snapshot);
    return count;
}

TEST(RunAndWait, ReturnsTheProgramsExitCode)
{
    const CString program = test_support::FixturePath(L"exit_with.exe").c_str();
    struct Case
    {
        const wchar_t* parameters;
        DWORD wait;
        DWORD expected;
    };
    // "5 300" means exit code 5 after 300 ms, awaited with no limit.
    const Case cases[] = {
        {L"0", 10000, 0},
        {L"7", 10000, 7},
        {L"5 300", INFINITE, 5},
        {L"259", 10000, 259}, // the code that also means "still running" to the system
    };
    for (const Case& c : cases)
        EXPECT_EQ(RunAndWait(program, c.parameters, c.wait), c.expected)
            << CStringA(c.parameters).GetString();
}

TEST(RunAndWait, FailedStartIsItsErrorCodeNeverZero)
{
    wchar_t system[MAX_PATH] = {};
    ::GetSystemDirectoryW(system, MAX_PATH);
    // A missing file in an existing folder gives ERROR_FILE_NOT_FOUND and a missing folder gives
    // ERROR_PATH_NOT_FOUND, so a failed start is never mistaken for exit code 0.
    EXPECT_EQ(RunAndWait(CString(system) + L"\\no-such-program.exe", L"", 1000),
              static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(RunAndWait(L"C:\\no\\such\\program.exe", L"", 1000), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST(RunAndWait, ProgramThatOutlivesTheWaitKeepsRunning)
{
    const int before = RunningCount(L"exit_with.exe");
    const auto started = std::chrono::steady_clock::now();
    // A zero wait returns WAIT_TIMEOUT at once while the child sleeps 3 seconds; the 2 second
    // bound shows that no waiting took place.
    EXPECT_EQ(RunAndWait(test_support::FixturePath(L"exit_with.exe").c_str(), L"0 3000", 0), WAIT_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2000));
    // Exactly one more copy runs, so the timeout left the child alive.
    EXPECT_EQ(RunningCount(L"exit_with.exe"), before + 1);
    // It ends by itself.
    EXPECT_TRUE(test_support::WaitUntil([&] { return RunningCount(L"exit_with.exe") == before; }, 10000));
}

TEST(SystemProgramPath, NamesTheProgramInTheSystemFolder)
{
    wchar_t system[MAX_PATH] = {};
    ::GetSystemDirectoryW(system, MAX_PATH);
    const CString regsvr32 = SystemProgramPath(L"regsvr32.exe");
    // The path is the system folder joined with a backslash and the name; the next check confirms
    // the file exists.
    EXPECT_EQ(regsvr32, CString(system) + L"\\regsvr32.exe");
    EXPECT_NE(::GetFileAttributesW(regsvr32), INVALID_FILE_ATTRIBUTES);
}

} // namespace
