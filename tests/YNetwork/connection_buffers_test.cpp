// The buffers a connection's sends are posted from outlive those sends: a close that gives up
// waiting for a send the peer never takes still leaves its bytes in place until the system has
// handed the send's completion back.
#include "async_client.h"
#include "file_bytes.h"
#include "https_peer.h"
#include "scratch_folder.h"
#include "Ssl.h"
#include "time_scale.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <new>
#include <string>

using namespace YNetwork;
using async_test::AsyncClient;
using test_support::HttpsPeer;
using test_support::HttpsPeerOptions;

namespace
{

// One buffer that a test watches: whether it was freed, and whether a send posted from it was
// still on its way at that moment.
std::atomic<const char*> g_watchedBuffer{nullptr};
std::atomic<std::size_t> g_watchedSize{0};
std::atomic<const IO_CONTEXT*> g_watchedSend{nullptr};
std::atomic<int> g_postedWhenFreed{-1};

void NoteFree(void* pointer) noexcept
{
    const char* const buffer = g_watchedBuffer.load();
    if (pointer == nullptr || pointer != buffer)
        return;
    const IO_CONTEXT& send = *g_watchedSend.load();
    const bool fromBuffer = send.pBuffer >= buffer && send.pBuffer < buffer + g_watchedSize.load();
    g_postedWhenFreed = send.bPosted.load() != 0 && fromBuffer ? 1 : 0;
    g_watchedBuffer = nullptr;
}

} // namespace

// The library frees its send buffers with delete[]; this program watches those calls.
void operator delete[](void* pointer) noexcept
{
    NoteFree(pointer);
    ::operator delete(pointer);
}

void operator delete[](void* pointer, std::size_t) noexcept
{
    NoteFree(pointer);
    ::operator delete(pointer);
}

namespace
{

// More than the system's buffers on both ends hold while the peer reads nothing.
constexpr std::int64_t kBodySize = 16 << 20;

// The peer reads the request head, then neither answers nor reads for this long: every send
// that fills the system's buffers stays posted.
const char kSilentPath[] = "/early/10/20000";

// A request whose body stops going out, closed while its last send is posted: the close gives
// that send up, and the buffer the send reads from (the TLS record of a memory body, the piece of
// a file on a plain connection) must stay until the send's completion has come back. It does come
// back: the client's stop then finds the session free and deletes it, buffer and all.
TEST(ConnectionBuffers, ASendStillPostedAtTheCloseKeepsItsBufferUntilItsCompletion)
{
    test_support::ScratchFolder folder(L"connection-buffers");
    const std::wstring filePath = folder / L"body.bin";
    ASSERT_TRUE(test_support::WriteFileBytes(filePath, std::string(static_cast<size_t>(kBodySize), 'f')));
    const std::string memoryBody(static_cast<size_t>(kBodySize), 'm');

    struct Case
    {
        const char* name;
        bool plain;
    };
    const Case cases[] = {
        {"TLS record of a memory body", false},
        {"piece of a file on a plain connection", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        HttpsPeerOptions options;
        options.plain = c.plain;
        HttpsPeer peer(options);
        g_postedWhenFreed = -1;
        {
            AsyncClient client;
            CHTTPSessionResult result;
            CHTTPSession* pSession = client.Start(peer.Url(kSilentPath), result, [&](CHTTPSession& session) {
                session.SetHeader("Content-Length", std::to_string(kBodySize).c_str());
                if (c.plain)
                    session.m_strSendFilePath = filePath.c_str();
                else
                {
                    session.m_pRequestBody = reinterpret_cast<const BYTE*>(memoryBody.data());
                    session.m_nRequestBodySize = kBodySize;
                }
            });
            ASSERT_NE(pSession, nullptr);
            // The buffer of the posted send, once the body has started to go out.
            const auto sendBuffer = [&]() -> const char* {
                if (!pSession->m_SendContext.bPosted.load())
                    return nullptr;
                if (c.plain)
                    return reinterpret_cast<const char*>(pSession->m_pFileBuffer);
                return pSession->m_pSSL != nullptr ? reinterpret_cast<const char*>(pSession->m_pSSL->m_pSendBuffer)
                                                   : nullptr;
            };
            // The system's buffers are full once the body stops moving with a send posted.
            std::int64_t lastPosition = -1;
            const bool stuck = test_support::WaitUntil(
                [&] {
                    std::int64_t position = 0;
                    {
                        CLockGuard sendQueue(pSession->m_SendInfo.m_lock);
                        position = pSession->m_SendInfo.m_nPosition;
                    }
                    const bool still = position == lastPosition && sendBuffer() != nullptr;
                    lastPosition = position;
                    if (!still)
                        ::Sleep(250);
                    return still;
                },
                15000);
            ASSERT_TRUE(stuck) << "the body kept going out";
            const SecPkgContext_StreamSizes& sizes = pSession->m_pSSL != nullptr ? pSession->m_pSSL->m_StreamSizes
                                                                                   : SecPkgContext_StreamSizes{};
            g_watchedSize = c.plain ? SEND_PIECE_SIZE : sizes.cbHeader + sizes.cbMaximumMessage + sizes.cbTrailer;
            g_watchedSend = &pSession->m_SendContext;
            g_watchedBuffer = sendBuffer();

            pSession->RequestClose();
            ASSERT_EQ(::WaitForSingleObject(result.m_hEvent.Get(),
                                            test_support::ScaledBound(async_test::REQUEST_LIMIT_MS)),
                      WAIT_OBJECT_0);
            EXPECT_NE(result.m_nError, 0u);
        }
        // The client is gone, its session with it: the buffer has been freed by now.
        const bool freed = g_watchedBuffer.exchange(nullptr) == nullptr;
        g_watchedSend = nullptr;
        EXPECT_TRUE(freed);
        EXPECT_EQ(g_postedWhenFreed.load(), 0) << "the buffer was freed while its send was still posted";
    }
}

} // namespace
