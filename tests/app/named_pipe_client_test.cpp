/*
 * Exercises NamedPipeClient against a pipe server run inside the test process: connecting, the
 * bytes it writes, reassembling and delivering what it reads, a codec on both directions, and the
 * time bounds on sends, busy pipes and closing. Each connection first sends the client's name as a
 * frame of its own, then each Send goes as one frame, and every frame here has a 21-byte header
 * with an 8-byte time stamp at offset 4. Frames read back reach the handler given to Connect from
 * the client's reader thread, so Inbox gathers them under a lock for the test thread to poll. A
 * check passed to Connect can refuse the server before anything is written.
 */
#include "NamedPipeClient.h"

#include "pipe_test_server.h"
#include "time_scale.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

using test_support::BusyPipe;
using test_support::PipeFrame;
using test_support::PipeTestServer;
using test_support::UniquePipeName;

namespace
{

// One handler call as captured; the defaulted equality lets a test compare whole sequences with a
// single EXPECT_EQ.
struct Delivered
{
    std::uint32_t code;
    // The pipe name the handler reports; PipeFrame does not carry it, so tests fill it in with the
    // name they connected to.
    std::wstring server;
    std::string payload;
    bool operator==(const Delivered&) const = default;
};

// Collects what the client's handler receives, across threads.
class Inbox
{
public:
    // The handler captures this, so the Inbox must outlive the reader thread; in each test it is
    // declared before the client and is therefore destroyed after it.
    PipeMessageHandler Handler()
    {
        return [this](std::uint32_t code, const std::wstring& server, const char* data, size_t length) {
            std::lock_guard<std::mutex> guard(m_lock);
            // Copies by length, so an empty payload or one holding zero bytes is kept whole.
            m_items.push_back({code, server, std::string(data, length)});
        };
    }
    // Returns a copy under the lock, so the caller can iterate while the reader goes on appending.
    std::vector<Delivered> Items()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_items;
    }
    // Polls until at least count items arrived; more than count also passes, which is why tests
    // compare the full list afterwards.
    bool WaitFor(size_t count, DWORD limitMs)
    {
        return test_support::WaitUntil([&] { return Items().size() >= count; }, limitMs);
    }

private:
    std::mutex m_lock;
    std::vector<Delivered> m_items;
};

// Raw UTF-16 bytes of the name with its terminator: L"me" gives (2 + 1) * 2 = 6 bytes,
// L"AutoUpdater" gives 24.
std::string NameFrameBytes(const std::wstring& name)
{
    return std::string(reinterpret_cast<const char*>(name.c_str()), (name.size() + 1) * sizeof(wchar_t));
}

// Uses the steady clock, so a change of the wall clock cannot skew the bounds checked.
std::uint64_t ElapsedMs(std::chrono::steady_clock::time_point since)
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since)
            .count());
}

// Sends back `prefix` + the payload + "!" so a test sees that both directions went through it.
class MarkingCodec : public IPipeMessageCodec
{
public:
    std::string Encode(const char* data, size_t length, std::int64_t) override
    {
        return "enc:" + std::string(data, length);
    }
    std::string Decode(const std::string& payload, std::int64_t) override { return "dec:" + payload; }
};

} // namespace

// Nothing listens on this name, so Connect must fail with ERROR_FILE_NOT_FOUND rather than wait;
// the 2 s bound tells the two apart, and closing a client that never connected still returns 0.
TEST(NamedPipeClient, WithoutServerConnectFailsAtOnceWithFileNotFound)
{
    NamedPipeClient client;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, client.Connect(UniquePipeName(L"none"), L"AutoUpdater"));
    EXPECT_LT(ElapsedMs(started), 2000u);
    EXPECT_EQ(0u, client.Close());
}

TEST(NamedPipeClient, SendsItsNameFirstThenEachRequestAsOneFrame)
{
    const std::wstring name = UniquePipeName(L"frames");
    PipeTestServer server(name);
    ASSERT_TRUE(server.Created());
    NamedPipeClient client;

    // The stamps taken before and after bracket both frames, so each frame's stamp must lie
    // between them.
    const std::int64_t before = PipeTimeStampNow();
    ASSERT_EQ(0u, client.Connect(name, L"AutoUpdater"));
    ASSERT_TRUE(server.WaitForClient(5000));
    const std::string request = "{\"a\":1}";
    // The length counts the terminating zero, so the frame's payload is the request plus '\0'.
    ASSERT_EQ(
        0u, client.Send(request.c_str(), static_cast<std::uint32_t>(request.size() + 1), PIPE_KIND_REQUEST));
    const std::int64_t after = PipeTimeStampNow();

    const std::string nameBytes = NameFrameBytes(L"AutoUpdater");
    // Exact sizes: 21 + 24 = 45 bytes for the name frame, 21 + 8 = 29 for the request.
    const std::string first = server.Read(21 + nameBytes.size());
    const std::string second = server.Read(21 + request.size() + 1);
    ASSERT_EQ(21 + nameBytes.size(), first.size());
    ASSERT_EQ(21 + request.size() + 1, second.size());

    // Everything but the time stamp is fixed; the stamp lies within the calls.
    std::int64_t firstStamp = 0;
    std::int64_t secondStamp = 0;
    std::memcpy(&firstStamp, first.data() + 4, 8);
    std::memcpy(&secondStamp, second.data() + 4, 8);
    EXPECT_GE(firstStamp, before);
    EXPECT_LE(secondStamp, after);
    EXPECT_LE(firstStamp, secondStamp);
    // Rebuilding the frame with the stamp just read checks every other header byte and the
    // payload; the name frame differs from a request in its second field, 1 instead of 0.
    EXPECT_EQ(PipeFrame(0, 1, 0, nameBytes, firstStamp), first);
    EXPECT_EQ(PipeFrame(0, 0, 0, request + '\0', secondStamp), second);
}

TEST(NamedPipeClient, ReassemblesWhatTheServerSendsAcrossAndWithinReads)
{
    const std::string big(5000, 'x'); // longer than one read of the client
    struct Case
    {
        const char* what;
        std::vector<std::string> writes; // each written on its own, a pause between
        std::vector<Delivered> expected;
    };
    // Each of these is 21 + 5 = 26 bytes.
    const std::string one = PipeFrame(7, 0, 0, "hello");
    const std::string two = PipeFrame(8, 0, 0, "world");
    const std::vector<Case> cases = {
        {"frame split inside its header and its payload",
         {one.substr(0, 10), one.substr(10, 8), one.substr(18)},
         {{7, L"", "hello"}}},
        {"two frames and the start of a third in one write",
         {one + two + one.substr(0, 3), one.substr(3)},
         {{7, L"", "hello"}, {8, L"", "world"}, {7, L"", "hello"}}},
        {"frame of length 0", {PipeFrame(9, 0, 0, "")}, {{9, L"", ""}}},
        {"payload longer than one read", {PipeFrame(3, 0, 0, big)}, {{3, L"", big}}},
        {"encoded frame without a codec is dropped, the next one still comes",
         {PipeFrame(4, 0, 1, "secret") + PipeFrame(5, 0, 0, "plain")},
         {{5, L"", "plain"}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::wstring name = UniquePipeName(L"reads");
        PipeTestServer server(name);
        ASSERT_TRUE(server.Created());
        Inbox inbox;
        NamedPipeClient client;
        ASSERT_EQ(0u, client.Connect(name, L"AutoUpdater", inbox.Handler()));
        ASSERT_TRUE(server.WaitForClient(5000));
        // The pause between writes makes it likely that each write reaches the client as a read of
        // its own, so the split cases really arrive split.
        for (const std::string& bytes : c.writes)
        {
            ASSERT_TRUE(server.Write(bytes));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        std::vector<Delivered> expected = c.expected;
        for (Delivered& item : expected)
            item.server = name;
        EXPECT_TRUE(inbox.WaitFor(expected.size(), 5000));
        // The extra pause lets any surplus delivery arrive, so a duplicated or invented frame
        // fails the equality below.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        client.Close();
        EXPECT_EQ(expected, inbox.Items());
    }
}

TEST(NamedPipeClient, CodecTransformsBothDirections)
{
    const std::wstring name = UniquePipeName(L"codec");
    PipeTestServer server(name);
    ASSERT_TRUE(server.Created());
    Inbox inbox;
    NamedPipeClient client;
    ASSERT_EQ(0u, client.Connect(name, L"me", inbox.Handler(), std::make_shared<MarkingCodec>()));
    ASSERT_TRUE(server.WaitForClient(5000));
    ASSERT_EQ(0u, client.Send("ab", 2, PIPE_KIND_REQUEST));
    // Only the first frame is expected to reach the handler: with a codec set, the frame without
    // the encoded flag is not delivered.
    ASSERT_TRUE(server.Write(PipeFrame(1, 0, 1, "xy") + PipeFrame(2, 0, 0, "unencoded")));
    ASSERT_TRUE(inbox.WaitFor(1, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    client.Close();

    // 31 bytes = 21 header + 4 for "enc:" + 6 for the name L"me".
    const std::string nameFrame = server.Read(21 + 4 + 6);
    ASSERT_EQ(31u, nameFrame.size());
    // Byte 16 of the header is the encoded flag.
    EXPECT_EQ(1, nameFrame[16]) << "the name goes through the codec too";
    EXPECT_EQ(std::string("enc:") + NameFrameBytes(L"me"), nameFrame.substr(21));
    // 27 bytes = 21 + "enc:ab"; these two bytes were sent without a terminator.
    const std::string request = server.Read(21 + 6);
    ASSERT_EQ(27u, request.size());
    EXPECT_EQ("enc:ab", request.substr(21));
    EXPECT_EQ((std::vector<Delivered>{{1, name, "dec:xy"}}), inbox.Items());
}

// A length equal to PIPE_MAX_FRAME_BYTES is refused too; 21 + 0xFFFFFFFF likewise wraps to 20,
// less than a header.
TEST(NamedPipeClient, LengthBeyondTheLimitEndsTheReaderWithoutDelivering)
{
    // 21 + 0xFFFFFFF0 wraps to 5 in 32 bits: a reader that adds in 32 bits takes the frame as
    // complete and copies beyond its buffer.
    const std::vector<std::uint32_t> lengths = {0xFFFFFFF0u, 0xFFFFFFFFu,
                                                static_cast<std::uint32_t>(PIPE_MAX_FRAME_BYTES)};
    for (const std::uint32_t length : lengths)
    {
        SCOPED_TRACE(length);
        const std::wstring name = UniquePipeName(L"huge");
        PipeTestServer server(name);
        ASSERT_TRUE(server.Created());
        Inbox inbox;
        NamedPipeClient client;
        ASSERT_EQ(0u, client.Connect(name, L"AutoUpdater", inbox.Handler()));
        ASSERT_TRUE(server.WaitForClient(5000));
        // The last argument overrides the header's length field while only 64 payload bytes
        // follow.
        ASSERT_TRUE(server.Write(PipeFrame(1, 0, 0, std::string(64, 'z'), 0, length)));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Whatever follows is not read any more.
        server.Write(PipeFrame(2, 0, 0, "after"), 1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto closing = std::chrono::steady_clock::now();
        // Close must still return 0 promptly even though the reader already stopped on its own.
        EXPECT_EQ(0u, client.Close());
        EXPECT_LT(ElapsedMs(closing), 2000u);
        EXPECT_TRUE(inbox.Items().empty());
    }
}

TEST(NamedPipeClient, CloseEndsTheReaderWhileTheServerStaysSilent)
{
    const std::wstring name = UniquePipeName(L"silent");
    PipeTestServer server(name);
    ASSERT_TRUE(server.Created());
    NamedPipeClient client;
    ASSERT_EQ(0u, client.Connect(name, L"AutoUpdater",
                                 [](std::uint32_t, const std::wstring&, const char*, size_t) {}));
    ASSERT_TRUE(server.WaitForClient(5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    // Close runs on another thread so that a hang shows as a timeout rather than blocking the
    // test.
    auto closed = std::async(std::launch::async, [&] { return client.Close(); });
    ASSERT_EQ(std::future_status::ready, closed.wait_for(test_support::ScaledBound(std::chrono::seconds(5))));
    EXPECT_EQ(0u, closed.get());
    EXPECT_TRUE(server.ClientGone(5000));
}

TEST(NamedPipeClient, SendToAServerThatNeverReadsIsCancelledInBoundedTime)
{
    const std::wstring name = UniquePipeName(L"stuck");
    // A 1024-byte pipe buffer on a server that never reads: the 256 KiB send cannot complete.
    PipeTestServer server(name, 1024);
    ASSERT_TRUE(server.Created());
    // 500 is the send limit in milliseconds.
    NamedPipeClient client(500);
    ASSERT_EQ(0u, client.Connect(name, L"AutoUpdater"));
    ASSERT_TRUE(server.WaitForClient(5000));

    const std::string large(256 * 1024, 'q');
    auto sent = std::async(std::launch::async, [&] {
        return client.Send(large.data(), static_cast<std::uint32_t>(large.size()), 0);
    });
    ASSERT_EQ(std::future_status::ready, sent.wait_for(test_support::ScaledBound(std::chrono::seconds(10))));
    EXPECT_EQ(static_cast<DWORD>(ERROR_TIMEOUT), sent.get());
    // Part of the cancelled frame may be in the pipe: nothing more goes after it.
    const auto again = std::chrono::steady_clock::now();
    // Under 400 ms, less than the 500 ms limit: after a cancelled frame the next send fails at
    // once instead of waiting again.
    EXPECT_EQ(static_cast<DWORD>(ERROR_TIMEOUT), client.Send("x", 1, 0));
    EXPECT_LT(ElapsedMs(again), 400u);
    EXPECT_EQ(0u, client.Close());
}

TEST(NamedPipeClient, BusyPipeIsWaitedForAndTriedAgain)
{
    // BusyPipe holds the pipe's only instance, so a second Connect finds it busy.
    BusyPipe busy(UniquePipeName(L"busy"));
    ASSERT_TRUE(busy.Busy());
    NamedPipeClient second;
    auto connected = std::async(std::launch::async, [&] { return second.Connect(busy.Server().Name(), L"second"); });
    EXPECT_EQ(std::future_status::timeout, connected.wait_for(std::chrono::milliseconds(500)))
        << "the only instance is taken: the second client waits";

    busy.Release();
    ASSERT_TRUE(busy.Server().WaitForClient(5000));
    ASSERT_EQ(std::future_status::ready,
              connected.wait_for(test_support::ScaledBound(std::chrono::seconds(10))));
    EXPECT_EQ(0u, connected.get());
    const std::string nameBytes = NameFrameBytes(L"second");
    const std::string frame = busy.Server().Read(21 + nameBytes.size());
    ASSERT_EQ(21 + nameBytes.size(), frame.size());
    EXPECT_EQ(nameBytes, frame.substr(21));
}

TEST(NamedPipeClient, PipeThatStaysBusyIsGivenUpAfterTheOverallBound)
{
    BusyPipe busy(UniquePipeName(L"busy-for-ever"));
    ASSERT_TRUE(busy.Busy());
    // The second argument bounds the whole wait for a busy pipe to 300 ms.
    NamedPipeClient second(NamedPipeClient::DEFAULT_SEND_LIMIT_MS, 300);
    const auto start = std::chrono::steady_clock::now();
    auto connected = std::async(std::launch::async, [&] { return second.Connect(busy.Server().Name(), L"second"); });
    const bool gaveUp =
        connected.wait_for(test_support::ScaledBound(std::chrono::seconds(5))) == std::future_status::ready;
    // The future from std::async blocks in its destructor until the task ends, so the instance is
    // released before the assertion can leave the test.
    if (!gaveUp)
    {
        // Free the instance so that the waiting client comes back and the test can end.
        busy.Release();
        busy.Server().WaitForClient(5000);
    }
    ASSERT_TRUE(gaveUp) << "the busy pipe is still waited for";
    const DWORD error = connected.get();
    EXPECT_TRUE(error == ERROR_PIPE_BUSY || error == ERROR_SEM_TIMEOUT) << error;
    // 250 rather than 300 leaves slack for timer resolution.
    EXPECT_GE(ElapsedMs(start), 250u);
    // After giving up, the client holds no handle.
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), second.Send("x", 1, 0)) << "nothing is open";
}

TEST(NamedPipeClient, ServerRefusedByTheCheckReceivesNothing)
{
    const std::wstring name = UniquePipeName(L"refused");
    PipeTestServer server(name);
    ASSERT_TRUE(server.Created());
    NamedPipeClient client;
    DWORD checkedServerPid = 0;
    // The check gets the pipe handle before the name frame is sent; the server runs in this
    // process, so the pid it finds is the test's own.
    const DWORD result = client.Connect(name, L"AutoUpdater", nullptr, nullptr, [&](HANDLE pipe) -> DWORD {
        ::GetNamedPipeServerProcessId(pipe, &checkedServerPid);
        return ERROR_ACCESS_DENIED;
    });
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), result);
    EXPECT_EQ(::GetCurrentProcessId(), checkedServerPid);
    ASSERT_TRUE(server.WaitForClient(5000));
    // Nothing, not even the name frame, arrives within a second.
    EXPECT_EQ("", server.Read(1, 1000));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), client.Send("x", 1, 0));
}

TEST(NamedPipeClient, CloseFromTheHandlerIsRefused)
{
    const std::wstring name = UniquePipeName(L"reentry");
    PipeTestServer server(name);
    ASSERT_TRUE(server.Created());
    NamedPipeClient client;
    // The promise carries the outcome from the reader thread to the test thread.
    std::promise<std::error_code> refused;
    ASSERT_EQ(0u, client.Connect(name, L"AutoUpdater",
                                 [&](std::uint32_t, const std::wstring&, const char*, size_t) {
                                     try
                                     {
                                         // Called on the reader thread itself; the test expects
                                         // std::system_error with resource_deadlock_would_occur
                                         // instead of a return.
                                         client.Close();
                                         refused.set_value(std::error_code());
                                     }
                                     catch (const std::system_error& error)
                                     {
                                         refused.set_value(error.code());
                                     }
                                 }));
    ASSERT_TRUE(server.WaitForClient(5000));
    ASSERT_TRUE(server.Write(PipeFrame(1, 0, 0, "x")));
    auto result = refused.get_future();
    ASSERT_EQ(std::future_status::ready, result.wait_for(test_support::ScaledBound(std::chrono::seconds(5))));
    EXPECT_EQ(std::make_error_code(std::errc::resource_deadlock_would_occur), result.get());
    // Closing from the test thread still succeeds after the refused attempt.
    EXPECT_EQ(0u, client.Close());
}
