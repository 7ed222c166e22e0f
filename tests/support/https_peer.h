#pragma once
// The scripted HTTPS test peer (tests/fixtures/https_peer/https_peer.py) for test programs:
// started with a certificate of this run, waited for (bounded) until it listens on "localhost",
// its connection and request log read back, and stopped.
//
//     test_support::HttpsPeer peer;                          // "localhost" leaf of the test CA
//     const std::string url = peer.Url("/bytes/1000");       // https://localhost:<port>/bytes/1000
//     ... the client under test fetches url ...
//     EXPECT_EQ(peer.Log().Requests().size(), 1u);
//
// The peer is a Linux program (see linux_process.h for how it is started and ended). A peer
// that ends before it listens, or does not listen within the limit, makes the constructor throw
// std::runtime_error with the peer's own output, which fails the test with that message.
// A start takes from a third of a second to a few seconds on a busy machine: cases that can
// share one peer (one connection log per case is not needed) share it.
//
// Paths come from the environment that CTest gives every test program (cmake/WineTests.cmake):
//     YAU_TEST_CERTS     the per-run certificates (Unix path)
//     YAU_TEST_FIXTURES  tests/fixtures in the source tree (Unix path)
//     YAU_PYTHON         the Python 3 that runs the peers
#include "environment.h"
#include "linux_process.h"
#include "scratch_folder.h"
#include "unique_handle.h"
#include "wait_until.h"
#include "wine_paths.h"

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace test_support
{

// A file of this run's certificates (see tests/fixtures/certs/make-test-certs.sh), Windows form:
// "ca.pem", "localhost.pem", "codesign.key", ...
inline std::wstring TestCertificatePath(const std::wstring& fileName)
{
    const std::wstring folder = EnvironmentVariable(L"YAU_TEST_CERTS");
    if (folder.empty())
        throw std::runtime_error("YAU_TEST_CERTS is not set (run the tests through CTest)");
    return WindowsPathOf(folder + L"/" + fileName);
}

// The generated bodies of the peer (/bytes/N and the others): byte i is i % 251.
inline constexpr unsigned PEER_PATTERN_PERIOD = 251;

inline std::string PeerPatternBytes(uint64_t offset, size_t length)
{
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<char>((offset + i) % PEER_PATTERN_PERIOD);
    return bytes;
}

// The offset of the first byte of `data` (read from `offset` of a generated body) that differs
// from the pattern; nothing when all agree.
inline std::optional<uint64_t> FirstPatternMismatch(const void* data, size_t size, uint64_t offset = 0)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    unsigned expected = static_cast<unsigned>(offset % PEER_PATTERN_PERIOD);
    for (size_t i = 0; i < size; ++i)
    {
        if (bytes[i] != expected)
            return offset + i;
        if (++expected == PEER_PATTERN_PERIOD)
            expected = 0;
    }
    return std::nullopt;
}

// One line of the peer's log: "conn=<id>", the event, then its fields (unescaped).
struct PeerLogLine
{
    int connection = 0;
    std::string event;
    std::vector<std::string> fields;
};

// One request as the peer received it.
struct PeerRequest
{
    int connection = 0;
    std::string requestLine;          // "GET /bytes/10 HTTP/1.1"
    std::vector<std::string> headers; // "Name: value", in the order sent
    size_t bodySize = 0;

    // The value of the first header called `name` (any letter case); nothing when absent.
    std::optional<std::string> Header(const std::string& name) const
    {
        for (const std::string& line : headers)
        {
            const size_t colon = line.find(':');
            if (colon == name.size() &&
                ::CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, line.c_str(), static_cast<int>(colon),
                                 name.c_str(), static_cast<int>(name.size())) == CSTR_EQUAL)
            {
                const size_t value = line.find_first_not_of(' ', colon + 1);
                return value == std::string::npos ? std::string() : line.substr(value);
            }
        }
        return std::nullopt;
    }
    // The request target: "/bytes/10".
    std::string Target() const
    {
        const size_t first = requestLine.find(' ');
        const size_t last = requestLine.rfind(' ');
        return first == std::string::npos || last <= first ? std::string()
                                                           : requestLine.substr(first + 1, last - first - 1);
    }
};

// The peer's log as read at one moment.
class PeerLog
{
public:
    explicit PeerLog(const std::string& text)
    {
        size_t start = 0;
        while (start < text.size())
        {
            size_t end = text.find('\n', start);
            if (end == std::string::npos)
                break; // a line still being written
            ParseLine(text.substr(start, end - start));
            start = end + 1;
        }
    }

    const std::vector<PeerLogLine>& Lines() const { return m_lines; }

    std::vector<PeerRequest> Requests() const
    {
        std::vector<PeerRequest> requests;
        for (const PeerLogLine& line : m_lines)
        {
            if (line.event != "request" || line.fields.empty())
                continue;
            PeerRequest request;
            request.connection = line.connection;
            request.requestLine = line.fields.front();
            for (size_t i = 1; i < line.fields.size(); ++i)
            {
                if (i + 1 == line.fields.size() && line.fields[i].rfind("body=", 0) == 0)
                    request.bodySize = std::stoul(line.fields[i].substr(5));
                else
                    request.headers.push_back(line.fields[i]);
            }
            requests.push_back(std::move(request));
        }
        return requests;
    }
    // Connections accepted so far.
    size_t ConnectionCount() const { return Count("open"); }
    // Lines of one event ("open", "tls", "request", "response", "close", "error").
    size_t Count(const std::string& event) const
    {
        size_t count = 0;
        for (const PeerLogLine& line : m_lines)
            count += line.event == event ? 1 : 0;
        return count;
    }
    // The first field of each line of `event` on `connection` (e.g. the close reasons, the TLS
    // version).
    std::vector<std::string> Fields(const std::string& event, int connection = -1) const
    {
        std::vector<std::string> found;
        for (const PeerLogLine& line : m_lines)
            if (line.event == event && (connection < 0 || line.connection == connection))
                found.push_back(line.fields.empty() ? std::string() : line.fields.front());
        return found;
    }

private:
    static std::string Unescape(const std::string& field)
    {
        std::string out;
        for (size_t i = 0; i < field.size(); ++i)
        {
            if (field[i] != '\\' || i + 1 == field.size())
            {
                out.push_back(field[i]);
                continue;
            }
            const char next = field[++i];
            if (next == 't')
                out.push_back('\t');
            else if (next == 'r')
                out.push_back('\r');
            else if (next == 'n')
                out.push_back('\n');
            else if (next == 'x' && i + 2 < field.size())
            {
                out.push_back(static_cast<char>(std::stoi(field.substr(i + 1, 2), nullptr, 16)));
                i += 2;
            }
            else
                out.push_back(next);
        }
        return out;
    }

    void ParseLine(const std::string& text)
    {
        std::vector<std::string> parts;
        size_t start = 0;
        for (;;)
        {
            const size_t tab = text.find('\t', start);
            parts.push_back(
                Unescape(text.substr(start, tab == std::string::npos ? std::string::npos : tab - start)));
            if (tab == std::string::npos)
                break;
            start = tab + 1;
        }
        if (parts.size() < 2 || parts[0].rfind("conn=", 0) != 0)
            return;
        PeerLogLine line;
        line.connection = std::stoi(parts[0].substr(5));
        line.event = parts[1];
        line.fields.assign(parts.begin() + 2, parts.end());
        m_lines.push_back(std::move(line));
    }

    std::vector<PeerLogLine> m_lines;
};

// A Python test peer (tests/fixtures/<script>) that takes the common options --port-file,
// --log-file, --stop-file and --lifetime: started, waited for until it listens, its log read,
// stopped. The HTTPS peer and the test proxies are such peers.
class PythonPeer
{
public:
    // Starts `script` (relative to tests/fixtures) with `arguments` after the common ones and
    // waits at most `readyLimitMs` until it listens. Throws std::runtime_error with the peer's
    // output when it ends first or does not listen in time.
    PythonPeer(const std::wstring& script, const std::vector<std::wstring>& arguments,
               unsigned lifetimeSeconds, DWORD readyLimitMs)
        // Wine hands out the same process ids again in every test run: the tick count keeps a
        // peer of an earlier run that still lives out of this one's folder.
        : m_folder(L"peer-" + std::to_wstring(::GetTickCount64() % 1000000))
    {
        const std::wstring folder = UnixPathOf(m_folder.Path());
        std::vector<std::wstring> command = {RequiredVariable(L"YAU_PYTHON"),
                                             L"-u",
                                             RequiredVariable(L"YAU_TEST_FIXTURES") + L"/" + script,
                                             L"--port-file",
                                             folder + L"/port",
                                             L"--log-file",
                                             folder + L"/log.txt",
                                             L"--stop-file",
                                             folder + L"/stop",
                                             L"--lifetime",
                                             std::to_wstring(lifetimeSeconds)};
        command.insert(command.end(), arguments.begin(), arguments.end());
        m_process = std::make_unique<LinuxProcess>(command, m_folder.Path());
        const bool settled =
            WaitUntil([&] { return FileExists(PortFile()) || m_process->Ended(); }, readyLimitMs);
        if (!FileExists(PortFile()))
        {
            std::string why =
                settled ? "the test peer ended before it listened (exit " +
                              std::to_string(m_process->ExitCode().value_or(-1)) + ")"
                        : "the test peer did not listen within " + std::to_string(readyLimitMs) + " ms";
            why += "; its output:\n" + m_process->Output();
            m_process->Kill();
            throw std::runtime_error(why);
        }
        m_port = static_cast<unsigned short>(std::stoul(ReadWholeFile(PortFile())));
    }
    ~PythonPeer() { Stop(); }
    PythonPeer(const PythonPeer&) = delete;
    PythonPeer& operator=(const PythonPeer&) = delete;

    unsigned short Port() const { return m_port; }

    // The log as it stands now.
    PeerLog Log() const { return PeerLog(ReadWholeFile(m_folder / L"log.txt")); }
    // Waits at most `limitMs` until `done(log)` holds; returns the last answer. The peer logs a
    // connection's close only once it has seen it, so a test that counts closes waits for them.
    bool WaitForLog(const std::function<bool(const PeerLog&)>& done, DWORD limitMs) const
    {
        return WaitUntil([&] { return done(Log()); }, limitMs);
    }
    // What the peer wrote to its output and errors (a Python traceback, for one).
    std::string Output() const { return m_process ? m_process->Output() : std::string(); }
    bool Running() const { return m_process && !m_process->Ended(); }

    // Asks the peer to end and waits (bounded); kills it when it does not. Returns its exit code
    // (0 after a normal stop), nothing when it could not be ended.
    std::optional<int> Stop()
    {
        if (!m_process)
            return std::nullopt;
        if (!m_process->Ended())
        {
            const UniqueHandle stop(::CreateFileW((m_folder / L"stop").c_str(), GENERIC_WRITE, 0, nullptr,
                                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
            if (!m_process->WaitForExit(STOP_LIMIT_MS))
                m_process->Kill();
        }
        return m_process->ExitCode();
    }

    // The peer's own folder (Windows form): its port file, log and output.
    const std::wstring& Folder() const { return m_folder.Path(); }

    static std::wstring RequiredVariable(const wchar_t* name)
    {
        const std::wstring value = EnvironmentVariable(name);
        if (value.empty())
            throw std::runtime_error(wine_paths_detail::ToUtf8(name) +
                                     " is not set (run the tests through CTest)");
        return value;
    }

private:
    static constexpr DWORD STOP_LIMIT_MS = 10000;

    std::wstring PortFile() const { return m_folder / L"port"; }

    ScratchFolder m_folder;
    std::unique_ptr<LinuxProcess> m_process;
    unsigned short m_port = 0;
};

struct HttpsPeerOptions
{
    // The certificate presented: a stem of the per-run certificates, "localhost" (test CA),
    // "other-name" (test CA, another host name), "expired" (test CA), "untrusted-localhost"
    // (a CA nobody trusts).
    std::wstring certificate = L"localhost";
    // True: the leaf followed by its CA ("<stem>-chain.pem"); false: the leaf alone.
    bool sendChain = true;
    // Plain HTTP instead of HTTPS.
    bool plain = false;
    // Accepts connections but never answers, not even the TLS handshake.
    bool silent = false;
    // Highest / lowest TLS version ("1.0", "1.1", "1.2", "1.3"); empty: OpenSSL's default.
    std::wstring maxTls;
    std::wstring minTls;
    // Seconds after which the peer ends by itself (it outlives a crashed test by at most this).
    unsigned lifetimeSeconds = 120;
    // Seconds a kept connection may idle before the peer closes it.
    unsigned idleTimeoutSeconds = 30;
    // The server script, relative to tests/fixtures: another server built on the peer's core
    // (it must take the peer's options) goes here.
    std::wstring script = L"https_peer/https_peer.py";
    // More arguments for the script, after the common ones.
    std::vector<std::wstring> extraArguments;
    // How long the peer may take to listen (Python starts slowly on a loaded machine).
    DWORD readyLimitMs = 60000;
};

class HttpsPeer : public PythonPeer
{
public:
    // Starts the peer and waits until it listens. Throws std::runtime_error with the peer's
    // output when it ends first or does not listen within the limit.
    explicit HttpsPeer(const HttpsPeerOptions& options = {})
        : PythonPeer(options.script, Arguments(options), options.lifetimeSeconds, options.readyLimitMs),
          m_plain(options.plain)
    {
    }

    // "https://localhost:<port>" followed by `path` ("/bytes/10"); "http://" for a plain peer.
    std::string Url(const std::string& path = "/") const
    {
        return std::string(m_plain ? "http" : "https") + "://localhost:" + std::to_string(Port()) + path;
    }
    std::wstring UrlW(const std::wstring& path = L"/") const
    {
        return std::wstring(m_plain ? L"http" : L"https") + L"://localhost:" + std::to_wstring(Port()) + path;
    }

private:
    static std::vector<std::wstring> Arguments(const HttpsPeerOptions& options)
    {
        std::vector<std::wstring> arguments = {L"--idle-timeout",
                                               std::to_wstring(options.idleTimeoutSeconds)};
        if (options.silent)
            arguments.push_back(L"--silent");
        if (options.plain)
            arguments.push_back(L"--plain");
        else
        {
            const std::wstring stem = RequiredVariable(L"YAU_TEST_CERTS") + L"/" + options.certificate;
            arguments.insert(
                arguments.end(),
                {L"--cert", stem + (options.sendChain ? L"-chain.pem" : L".pem"), L"--key", stem + L".key"});
        }
        if (!options.maxTls.empty())
            arguments.insert(arguments.end(), {L"--max-tls", options.maxTls});
        if (!options.minTls.empty())
            arguments.insert(arguments.end(), {L"--min-tls", options.minTls});
        arguments.insert(arguments.end(), options.extraArguments.begin(), options.extraArguments.end());
        return arguments;
    }

    bool m_plain;
};

} // namespace test_support
