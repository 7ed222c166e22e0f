#pragma once
// A Linux program started from a test under Wine: a Python test peer, osslsigncode, openssl.
//
// Wine's CreateProcessW starts an ELF program given by its Unix path, with the arguments split
// by the Windows rules and passed on as they are (so paths must be in Unix form), and the
// standard handles of STARTUPINFO as its output. It hands back no process handle, so nothing on
// the Windows side can wait for the program or end it. Each program therefore runs under
// /bin/sh, which writes the program's pid and, once it has ended, its exit status into a status
// folder; the test waits (bounded) for those files and ends the program by running /bin/kill
// with the pid.
//
// For an ELF program Wine hands back a record that still holds the thread handle and ids of an
// earlier start (process handle null, process id not 0): a caller that closes what a start gave
// closes whatever handle of its own now has that value, an event or a file of the test. So the
// test program never starts one itself: linux_start.exe, a short-lived Windows child beside
// every test program, does it and ends.
#include "child_process.h"
#include "wait_until.h"
#include "wine_paths.h"

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace test_support
{

// Starts a Linux program (`commandLine` in Windows form, the program's Unix path first) through
// linux_start.exe, its standard input, output and error going where `output` says (a
// ChildOutput, or a file created or replaced). True when Wine took the program; throws
// std::runtime_error when the starter cannot run.
template <typename Output> bool StartUnixProgram(const std::wstring& commandLine, const Output& output)
{
    static constexpr DWORD STARTER_LIMIT_MS = 30000;
    const std::wstring starter = FixturePath(L"linux_start.exe");
    ChildProcess start(L"\"" + starter + L"\" " + commandLine, output);
    if (!start.Started())
        throw std::runtime_error("the starter of Linux programs cannot run (error " +
                                 std::to_string(start.StartError()) + "): " + wine_paths_detail::ToUtf8(starter));
    return start.Finish(STARTER_LIMIT_MS) == ChildResult::EndedWith(0);
}

// One argument quoted for a Windows command line (CommandLineToArgvW gives it back unchanged).
inline std::wstring QuoteArgument(const std::wstring& argument)
{
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return argument;
    std::wstring quoted = L"\"";
    for (auto it = argument.begin();; ++it)
    {
        size_t backslashes = 0;
        while (it != argument.end() && *it == L'\\')
        {
            ++it;
            ++backslashes;
        }
        if (it == argument.end())
        {
            quoted.append(backslashes * 2, L'\\');
            break;
        }
        if (*it == L'"')
            quoted.append(backslashes * 2 + 1, L'\\');
        else
            quoted.append(backslashes, L'\\');
        quoted.push_back(*it);
    }
    quoted.push_back(L'"');
    return quoted;
}

// The whole text of a file (empty when it cannot be read); the path in either form.
inline std::string ReadWholeFile(const std::wstring& path)
{
    std::ifstream in(std::filesystem::path(WindowsPathOf(path)), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline bool FileExists(const std::wstring& path)
{
    return ::GetFileAttributesW(WindowsPathOf(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

class LinuxProcess
{
public:
    // Starts `command` (the program's Unix path, then its arguments) with its output and errors
    // going to "output.txt" in `statusFolder` (an existing, empty folder in either form, used by
    // this process only). Throws std::runtime_error when it cannot be started.
    LinuxProcess(const std::vector<std::wstring>& command, const std::wstring& statusFolder)
        : m_folder(WindowsPathOf(statusFolder)), m_unixFolder(UnixPathOf(statusFolder))
    {
        // $0 is the status folder; "$@" the program and its arguments. setsid makes the program
        // the leader of a process group of its own, so that Kill ends what it started as well.
        static const std::wstring script =
            L"s=$0; setsid \"$@\" 2>&1 & echo $! > \"$s/pid.tmp\" && mv \"$s/pid.tmp\" \"$s/pid\"; "
            L"wait $!; echo $? > \"$s/exit.tmp\"; mv \"$s/exit.tmp\" \"$s/exit\"";
        std::wstring commandLine =
            L"/bin/sh -c " + QuoteArgument(script) + L" " + QuoteArgument(m_unixFolder);
        for (const std::wstring& argument : command)
            commandLine += L" " + QuoteArgument(argument);
        if (!StartUnixProgram(commandLine, std::filesystem::path(m_folder + L"\\output.txt")))
            throw std::runtime_error("the Linux program cannot be started: " +
                                     wine_paths_detail::ToUtf8(commandLine));
        // Wine reports success even for a Unix program it could not run: the pid file shows it.
        if (!WaitUntil([&] { return FileExists(m_folder + L"\\pid") || FileExists(m_folder + L"\\exit"); },
                       START_LIMIT_MS))
            throw std::runtime_error("the Linux program did not start: " +
                                     wine_paths_detail::ToUtf8(commandLine));
    }
    ~LinuxProcess() { Kill(); }
    LinuxProcess(const LinuxProcess&) = delete;
    LinuxProcess& operator=(const LinuxProcess&) = delete;

    // The program's exit status once it has ended (128 + the signal when a signal ended it).
    std::optional<int> ExitCode() const
    {
        const std::string text = ReadWholeFile(m_folder + L"\\exit");
        if (text.empty())
            return std::nullopt;
        return std::stoi(text);
    }
    bool Ended() const { return ExitCode().has_value(); }
    // True when the program has ended within `limitMs`.
    bool WaitForExit(DWORD limitMs) const
    {
        return WaitUntil([&] { return Ended(); }, limitMs);
    }
    // What the program has written to its output and errors so far.
    std::string Output() const { return ReadWholeFile(m_folder + L"\\output.txt"); }
    // Its Linux process id (0 when unknown).
    unsigned long Pid() const
    {
        const std::string text = ReadWholeFile(m_folder + L"\\pid");
        return text.empty() ? 0 : std::stoul(text);
    }
    // Ends the program and its process group with SIGKILL unless it has ended; true once it is
    // gone (bounded wait).
    bool Kill()
    {
        if (Ended())
            return true;
        const unsigned long pid = Pid();
        if (pid == 0)
            return false;
        StartUnixProgram(L"/bin/kill -KILL -- -" + std::to_wstring(pid), ChildOutput::Discarded);
        return WaitForExit(END_LIMIT_MS);
    }
    // The status folder (Windows form), where callers may keep the program's other files.
    const std::wstring& Folder() const { return m_folder; }
    const std::wstring& UnixFolder() const { return m_unixFolder; }

private:
    static constexpr DWORD START_LIMIT_MS = 30000;
    static constexpr DWORD END_LIMIT_MS = 10000;

    std::wstring m_folder;
    std::wstring m_unixFolder;
};

// Runs `command` to its end (at most `limitMs`; then it is killed) with its status files and
// output in `statusFolder`; returns the exit code, nothing when it did not end in time.
inline std::optional<int> RunLinuxProgram(const std::vector<std::wstring>& command,
                                          const std::wstring& statusFolder, DWORD limitMs,
                                          std::string* output = nullptr)
{
    LinuxProcess process(command, statusFolder);
    const bool ended = process.WaitForExit(limitMs);
    if (!ended)
        process.Kill();
    if (output != nullptr)
        *output = process.Output();
    return ended ? process.ExitCode() : std::nullopt;
}

} // namespace test_support
