// Request results: reset for a request, completion, and body delivery into memory, a caller's
// buffer, a file and a callback.
#include "SessionResult.h"

#include "SafeFolderFiles.h"

#include "file_bytes.h"
#include "file_links.h"
#include "path_checks.h"
#include "scratch_folder.h"
#include "unique_handle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace
{

using test_support::ReadFileBytes;
using test_support::ScratchFolder;
using test_support::WriteFileBytes;
using YNetwork::CHTTPSessionResult;
using YNetwork::CSessionResult;

// Stands for the session that received the bytes.
struct FakeSession
{
    DWORD nLastError = 0;
    DWORD nLastActivity = 0;
    // The pointer is never dereferenced in this file; only its identity is compared, in the
    // callback test.
    YNetwork::CSession* pSession = reinterpret_cast<YNetwork::CSession*>(0x1234);

    // An empty piece is passed as a null pointer with length 0, so Complete sends (nullptr, 0,
    // TRUE).
    BOOL Deliver(CSessionResult& result, const std::string& bytes, BOOL bFinal = FALSE)
    {
        const YNetwork::BODY_DELIVERY_SESSION session{pSession, 7, &nLastError, &nLastActivity};
        return YNetwork::DeliverBody(&result, session, bytes.empty() ? nullptr : bytes.data(),
                                     static_cast<int>(bytes.size()), bFinal);
    }
    BOOL Complete(CSessionResult& result) { return Deliver(result, std::string(), TRUE); }
};

bool IsSignalled(const CSessionResult& result)
{
    // A zero time-out only polls: the result is true just when the event is already signalled.
    return ::WaitForSingleObject(result.m_hEvent.Get(), 0) == WAIT_OBJECT_0;
}

// The bytes follow (i * 31 + seed) mod 256; with seed 3 they run 3, 34, 65, … Because 31 is odd, a
// zero byte turns up within every 256 bytes, which is why the tests compare with length-aware
// std::string and not as C strings.
std::string Pattern(size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 31 + seed) & 0xFF);
    return bytes;
}

TEST(SessionResult, ResetForMemoryBodyPutsInTheDefaultLimitAndABuffer)
{
    CSessionResult result;
    ASSERT_TRUE(result.m_hEvent.IsValid());
    EXPECT_FALSE(IsSignalled(result));
    EXPECT_FALSE(result.m_hFile.IsValid());

    EXPECT_EQ(result.ResetResult(), 0u);
    // 268435456 is 256 MiB and 131072 is 128 KiB; these are the defaults ResetResult is expected
    // to fill in when the caller has set no limit.
    EXPECT_EQ(result.m_nMaxSize, 268435456);
    ASSERT_NE(result.m_pBuffer, nullptr);
    EXPECT_EQ(result.m_nBufferSize, 131072);

    // A limit chosen by the caller stays.
    CSessionResult limited;
    limited.m_nMaxSize = 1000;
    EXPECT_EQ(limited.ResetResult(), 0u);
    EXPECT_EQ(limited.m_nMaxSize, 1000);
}

TEST(SessionResult, EmptyMemoryBodyIsAnEmptyText)
{
    CSessionResult result;
    FakeSession session;
    ASSERT_EQ(result.ResetResult(), 0u);
    EXPECT_TRUE(session.Complete(result));
    EXPECT_EQ(result.m_nRecvSize, 0);
    ASSERT_NE(result.m_pBuffer, nullptr);
    // An empty body still leaves a non-null buffer that holds a NUL, so the caller can always read
    // the body as text.
    EXPECT_EQ(result.m_pBuffer[0], '\0');
    EXPECT_NE(session.nLastActivity, 0u);
}

TEST(SessionResult, MemoryLimitAcceptsExactlyTheLimit)
{
    struct Case
    {
        size_t nBodySize;
        BOOL bAccepted;
    };
    // The second piece is 400, 401 or 399 bytes after the first 600, so the limit of 1000 is met
    // exactly, passed by one, or not reached.
    for (const Case& c : {Case{1000, TRUE}, Case{1001, FALSE}, Case{999, TRUE}})
    {
        SCOPED_TRACE(c.nBodySize);
        CSessionResult result;
        FakeSession session;
        result.m_nMaxSize = 1000;
        ASSERT_EQ(result.ResetResult(), 0u);
        const std::string body = Pattern(c.nBodySize, 3);
        // Two pieces, so that the refusal comes once bytes were already taken in.
        ASSERT_TRUE(session.Deliver(result, body.substr(0, 600)));
        EXPECT_EQ(session.Deliver(result, body.substr(600)), c.bAccepted);
        if (c.bAccepted)
        {
            EXPECT_TRUE(session.Complete(result));
            EXPECT_EQ(result.m_nRecvSize, static_cast<LONGLONG>(c.nBodySize));
            EXPECT_TRUE(std::string(result.m_pBuffer, c.nBodySize) == body);
            // A NUL is expected right after the last byte, so the buffer holds at least size + 1
            // bytes.
            EXPECT_EQ(result.m_pBuffer[c.nBodySize], '\0');
        }
        else
        {
            // The part already taken in is discarded with the buffer.
            EXPECT_EQ(result.m_nRecvSize, 0);
            EXPECT_EQ(result.m_pBuffer, nullptr);
        }
    }
}

TEST(SessionResult, MemoryBodyGrowsPastTheFirstBufferIntact)
{
    CSessionResult result;
    FakeSession session;
    ASSERT_EQ(result.ResetResult(), 0u);
    // 5 × 65536 + 17 = 327697 bytes go in 64 KiB pieces with a last piece of 17; the body passes
    // the first 128 KiB buffer, so the buffer has to grow and keep what it already held.
    const std::string body = Pattern(5 * 65536 + 17, 11);
    for (size_t offset = 0; offset < body.size(); offset += 65536)
        ASSERT_TRUE(session.Deliver(result, body.substr(offset, 65536)));
    ASSERT_TRUE(session.Complete(result));
    ASSERT_EQ(result.m_nRecvSize, static_cast<LONGLONG>(body.size()));
    // Room for one byte more than was received is checked, for the closing NUL.
    EXPECT_GE(result.m_nBufferSize, result.m_nRecvSize + 1);
    EXPECT_TRUE(std::string(result.m_pBuffer, body.size()) == body);
    EXPECT_EQ(result.m_pBuffer[body.size()], '\0');
}

TEST(SessionResult, CallersBufferIsNeverGrownOrFreed)
{
    char buffer[10] = {};
    {
        CSessionResult result;
        FakeSession session;
        result.m_bUserBuffer = TRUE;
        result.m_pBuffer = buffer;
        // A caller's buffer of 10 bytes has room for a body of at most 9 bytes, because one byte
        // is kept for the NUL.
        result.m_nBufferSize = sizeof buffer;
        ASSERT_EQ(result.ResetResult(), 0u);
        EXPECT_EQ(result.m_pBuffer, buffer);
        EXPECT_EQ(result.m_nBufferSize, 10);

        // Nine bytes and the NUL fill it.
        ASSERT_TRUE(session.Deliver(result, "123456789"));
        ASSERT_TRUE(session.Complete(result));
        EXPECT_STREQ(buffer, "123456789");

        // Ten bytes leave no room for the NUL.
        ASSERT_EQ(result.ResetResult(), 0u);
        // The piece that leaves no room for the NUL is refused, and the buffer is neither swapped
        // for a larger one nor grown.
        EXPECT_FALSE(session.Deliver(result, "0123456789"));
        EXPECT_EQ(result.m_pBuffer, buffer);
        EXPECT_EQ(result.m_nBufferSize, 10);
    } // the destructor must not free a stack buffer
    // The refused request did not overwrite the earlier text, and the reset before it did not
    // clear the caller's buffer.
    EXPECT_STREQ(buffer, "123456789");
}

TEST(SessionResult, DetachedBufferOutlivesTheResultAndIsNotReused)
{
    FakeSession session;
    char* pKept = nullptr;
    {
        CSessionResult result;
        ASSERT_EQ(result.ResetResult(), 0u);
        ASSERT_TRUE(session.Deliver(result, "manifest"));
        ASSERT_TRUE(session.Complete(result));
        // With m_bDetachBuffer set, the buffer belongs to the caller; the test frees it with
        // std::free, so the buffer is expected to come from the C allocator.
        result.m_bDetachBuffer = TRUE;
        pKept = result.m_pBuffer;

        // The next request gets a buffer of its own and the detached one stays as it was.
        ASSERT_EQ(result.ResetResult(), 0u);
        EXPECT_NE(result.m_pBuffer, pKept);
        EXPECT_FALSE(result.m_bDetachBuffer);
        // Writing the next body into the new buffer must leave the detached one untouched.
        ASSERT_TRUE(session.Deliver(result, "other"));
        EXPECT_STREQ(pKept, "manifest");
    }
    EXPECT_STREQ(pKept, "manifest");
    std::free(pKept);
}

// A body that the caller knows the size of: bytes up to it are written, the piece that would pass
// it is refused and nothing of it reaches the file, and a new request starts unrefused. A size of
// 0 takes no byte; only a negative one sets no limit.
TEST(SessionResult, FileBodyStopsAtItsLargestSize)
{
    const ScratchFolder scratch;
    const std::wstring path = scratch / L"body.bin";
    CSessionResult result;
    FakeSession session;
    result.m_strFilePath = path.c_str();
    // With a limit of 8 bytes, "12345" + "678" comes to exactly 8 and is accepted, and the further
    // "9" would make 9 and is refused.
    result.m_nMaxFileSize = 8;
    ASSERT_EQ(result.ResetResult(), 0u);

    EXPECT_TRUE(session.Deliver(result, "12345"));
    EXPECT_TRUE(session.Deliver(result, "678")) << "exactly the largest size is a whole body";
    EXPECT_FALSE(session.Deliver(result, "9"));
    // The refusal reaches the session as ERROR_FILE_TOO_LARGE through the descriptor's last-error
    // pointer, and the received count stays at the 8 bytes written.
    EXPECT_EQ(session.nLastError, static_cast<DWORD>(ERROR_FILE_TOO_LARGE));
    EXPECT_TRUE(result.m_bFileTooLarge);
    EXPECT_EQ(result.m_nRecvSize, 8);
    // The result's handle is closed first, since the result may still hold the file open while it
    // is read.
    result.m_hFile.Reset();
    EXPECT_EQ(ReadFileBytes(path), "12345678");

    ASSERT_EQ(result.ResetResult(), 0u);
    EXPECT_FALSE(result.m_bFileTooLarge);
    result.m_nMaxFileSize = 0;
    // A limit of 0 refuses even one byte, yet completing with nothing still counts as a whole
    // body.
    EXPECT_FALSE(session.Deliver(result, "x"));
    EXPECT_TRUE(result.m_bFileTooLarge);
    EXPECT_TRUE(session.Complete(result)) << "an empty body is whole";

    ASSERT_EQ(result.ResetResult(), 0u);
    EXPECT_EQ(CSessionResult().m_nMaxFileSize, -1) << "no limit unless the caller sets one";
    result.m_nMaxFileSize = -1;
    EXPECT_TRUE(session.Deliver(result, std::string(100, 'x')));
}

TEST(SessionResult, FileDownloadCreatesFoldersTruncatesAndClosesOnTheLastPiece)
{
    const ScratchFolder scratch;
    const std::wstring path = scratch / L"a\\b\\body.bin";
    CSessionResult result;
    FakeSession session;
    YNetwork::PROGRESS_INFO progress;
    result.m_pProgress = &progress;

    // An older, longer file of the same name.
    result.m_strFilePath = path.c_str();
    ::CreateDirectoryW((scratch / L"a").c_str(), nullptr);
    ::CreateDirectoryW((scratch / L"a\\b").c_str(), nullptr);
    // The file already holds 100 bytes, so the final content of exactly "hello file" shows that
    // ResetResult truncated it.
    ASSERT_TRUE(WriteFileBytes(path, std::string(100, 'o')));
    ASSERT_EQ(result.ResetResult(), 0u);
    EXPECT_TRUE(result.m_hFile.IsValid());
    // A body written to a file gets no memory buffer.
    EXPECT_EQ(result.m_pBuffer, nullptr);

    ASSERT_TRUE(session.Deliver(result, "hello"));
    // The progress total grows with each piece, 5 and then 10, and bFinished stays false until the
    // completion.
    EXPECT_EQ(progress.nTransferred, 5);
    EXPECT_FALSE(progress.bFinished);
    ASSERT_TRUE(session.Deliver(result, " file"));
    ASSERT_TRUE(session.Complete(result));
    EXPECT_FALSE(result.m_hFile.IsValid());
    EXPECT_EQ(result.m_nRecvSize, 10);
    EXPECT_EQ(progress.nTransferred, 10);
    EXPECT_TRUE(progress.bFinished);
    EXPECT_FALSE(progress.bUpload);
    EXPECT_NE(session.nLastActivity, 0u);

    // Closed: a reader that allows no sharing gets in, and sees only the new bytes.
    test_support::UniqueHandle exclusive(
        ::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_NE(exclusive.get(), INVALID_HANDLE_VALUE);
    exclusive.reset();
    EXPECT_EQ(ReadFileBytes(path), "hello file");

    // Missing folders are made.
    result.m_strFilePath = (scratch / L"new\\deeper\\body.bin").c_str();
    ASSERT_EQ(result.ResetResult(), 0u);
    ASSERT_TRUE(session.Deliver(result, "x"));
    ASSERT_TRUE(session.Complete(result));
    EXPECT_EQ(ReadFileBytes(scratch / L"new\\deeper\\body.bin"), "x");
}

TEST(SessionResult, OutputFileThatCannotBeOpenedFailsTheResetWithTheSystemError)
{
    const ScratchFolder scratch;
    const std::wstring locked = scratch / L"locked.bin";
    ASSERT_TRUE(WriteFileBytes(locked, "old"));
    test_support::UniqueHandle holder(::CreateFileW(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_NE(holder.get(), INVALID_HANDLE_VALUE);
    ASSERT_TRUE(WriteFileBytes(scratch / L"plainfile", "x"));

    struct Case
    {
        std::wstring path;
        DWORD nSystemError;
    };
    // A file held open with no sharing gives ERROR_SHARING_VIOLATION, and a path that runs through
    // a plain file gives ERROR_PATH_NOT_FOUND; in both cases ResetResult returns
    // ERROR_NETWORK_CREATEFILE and the system code goes to m_nLastError.
    for (const Case& c : {Case{locked, ERROR_SHARING_VIOLATION},
                          Case{scratch / L"plainfile\\below\\body.bin", ERROR_PATH_NOT_FOUND}})
    {
        SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
        CSessionResult result;
        result.m_strFilePath = c.path.c_str();
        EXPECT_EQ(result.ResetResult(), static_cast<DWORD>(YNetwork::ERROR_NETWORK_CREATEFILE));
        EXPECT_EQ(result.m_nLastError, c.nSystemError);
        EXPECT_FALSE(result.m_hFile.IsValid());
    }
    holder.reset();
    // The failed open did not truncate the locked file.
    EXPECT_EQ(ReadFileBytes(locked), "old");
}

// The caller may have more rights than whoever can change the download's folder: the output file
// and its folders are made without following a link planted on the way.
TEST(SessionResult, OutputFileIsMadeWithoutFollowingAPlantedLink)
{
    struct Case
    {
        const char* what;
        std::wstring link;   // below the scratch folder
        std::wstring target; // below the outside folder; empty: the outside folder
        bool isFolder;
        std::wstring file;   // the download's path below the scratch folder
    };
    // A link can stand in for the file itself, for its folder, or for a folder above one that
    // still has to be made; every case must leave the outside folder exactly as it was.
    const Case cases[] = {
        {"a link under the file's name", L"body.bin", L"victim.bin", false, L"body.bin"},
        {"the file's folder is a link", L"cache", L"", true, L"cache\\body.bin"},
        {"a folder above it is a link", L"cache", L"", true, L"cache\\new\\body.bin"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const ScratchFolder scratch;
        const std::wstring outside = scratch / L"outside";
        ASSERT_TRUE(::CreateDirectoryW(outside.c_str(), nullptr));
        ASSERT_TRUE(WriteFileBytes(outside + L"\\victim.bin", "keep"));
        const test_support::PlantedLink planted(scratch / c.link,
                                                c.target.empty() ? outside : outside + L"\\" + c.target,
                                                c.isFolder);
        ASSERT_TRUE(planted.Made());

        CSessionResult result;
        result.m_strFilePath = (scratch / c.file).c_str();
        EXPECT_EQ(result.ResetResult(), static_cast<DWORD>(YNetwork::ERROR_NETWORK_CREATEFILE));
        EXPECT_EQ(result.m_nLastError, YCommon::ERROR_LINK_REFUSED);
        EXPECT_FALSE(result.m_hFile.IsValid());
        EXPECT_EQ(ReadFileBytes(outside + L"\\victim.bin"), "keep");
        // The outside folder holds only its one file, so no file and no folder was made through
        // the link.
        EXPECT_EQ(test_support::FolderEntries(outside), std::vector<std::wstring>{L"victim.bin"});
    }
}

TEST(SessionResult, HandedOverFileTakesTheBodyFromItsStart)
{
    const ScratchFolder scratch;
    const std::wstring path = scratch / L"entry.bin";
    ASSERT_TRUE(WriteFileBytes(path, "an older, longer body"));
    CSessionResult result;
    FakeSession session;
    result.m_hOutputFile.Reset(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(result.m_hOutputFile.IsValid());
    ::SetFilePointer(result.m_hOutputFile.Get(), 5, nullptr, FILE_BEGIN);

    ASSERT_EQ(result.ResetResult(), 0u);
    // ResetResult moves the handed-over handle into m_hFile, leaving m_hOutputFile empty.
    EXPECT_FALSE(result.m_hOutputFile.IsValid());
    EXPECT_TRUE(result.m_hFile.IsValid());
    EXPECT_EQ(result.m_pBuffer, nullptr);
    ASSERT_TRUE(session.Deliver(result, "new"));
    ASSERT_TRUE(session.Complete(result));
    EXPECT_FALSE(result.m_hFile.IsValid());
    // The result is only "new", not "an olnew…", so the file was written from offset 0 and cut to
    // the body's length.
    EXPECT_EQ(ReadFileBytes(path), "new");
}

TEST(SessionResult, FailedFileWriteKeepsTheSystemErrorForTheSession)
{
    const ScratchFolder scratch;
    const std::wstring path = scratch / L"body.bin";
    ASSERT_TRUE(WriteFileBytes(path, ""));
    CSessionResult result;
    FakeSession session;
    // A handle that cannot write stands for a disk that refuses the bytes.
    result.m_hFile.Reset(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(result.m_hFile.IsValid());
    // The write fails on a read-only handle; the system's ERROR_ACCESS_DENIED reaches the
    // session's nLastError, and the received count does not move.
    EXPECT_FALSE(session.Deliver(result, "bytes"));
    EXPECT_EQ(session.nLastError, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(result.m_nRecvSize, 0);
}

struct CallbackCall
{
    LONGLONG nOffset;
    std::string bytes;
    bool bHadData;
    DWORD nKind;
    YNetwork::CSession* pSession;
};
std::vector<CallbackCall> g_calls;

void RecordCall(YNetwork::CSession* pSession, LONGLONG nOffset, const char* pData, DWORD nLength, DWORD nKind)
{
    // A null data pointer is recorded apart from an empty piece, so the completion call can be
    // recognised by bHadData.
    g_calls.push_back({nOffset, pData != nullptr ? std::string(pData, nLength) : std::string(),
                       pData != nullptr, nKind, pSession});
}

TEST(SessionResult, CallbackSeesRunningOffsetsAndOneCompletion)
{
    g_calls.clear();
    CSessionResult result;
    FakeSession session;
    // A library buffer from an earlier memory request goes once a callback takes over.
    ASSERT_EQ(result.ResetResult(), 0u);
    ASSERT_NE(result.m_pBuffer, nullptr);
    result.m_pfnRecvCallback = RecordCall;
    // Switching the same result to a callback releases the library buffer from the earlier memory
    // request, and the size goes back to 0.
    ASSERT_EQ(result.ResetResult(), 0u);
    EXPECT_EQ(result.m_pBuffer, nullptr);
    EXPECT_EQ(result.m_nBufferSize, 0);

    ASSERT_TRUE(session.Deliver(result, "abc"));
    ASSERT_TRUE(session.Deliver(result, "defgh"));
    ASSERT_TRUE(session.Deliver(result, "i"));
    ASSERT_TRUE(session.Complete(result));

    ASSERT_EQ(g_calls.size(), 4u);
    // Each offset is the total received before the call: 0, 0 + 3, 3 + 5 and 8 + 1. The fourth
    // call is the completion at 9 and carries no data.
    const LONGLONG offsets[] = {0, 3, 8, 9};
    int nCompletions = 0;
    for (size_t i = 0; i < g_calls.size(); ++i)
    {
        EXPECT_EQ(g_calls[i].nOffset, offsets[i]) << i;
        EXPECT_EQ(g_calls[i].pSession, session.pSession);
        nCompletions += g_calls[i].nKind == YNetwork::RECV_COMPLETE;
    }
    EXPECT_EQ(nCompletions, 1);
    EXPECT_EQ(g_calls.back().nKind, static_cast<DWORD>(YNetwork::RECV_COMPLETE));
    EXPECT_FALSE(g_calls.back().bHadData);
    EXPECT_EQ(g_calls[1].bytes, "defgh");
    EXPECT_EQ(result.m_nRecvSize, 9);
}

TEST(SessionResult, ResetClearsEverythingOfTheLastRequest)
{
    CHTTPSessionResult result;
    FakeSession session;
    ASSERT_EQ(result.ResetResult(), 0u);
    ASSERT_TRUE(session.Deliver(result, "first body"));
    ASSERT_TRUE(session.Complete(result));
    result.m_nStatusCode = 302;
    result.m_strHeader = "HTTP/1.1 302 Found\r\nLocation: /x\r\n";
    result.m_strLocation = "/x";
    result.m_nError = YNetwork::ERROR_NETWORK_ABNORMAL_CLOSE;
    result.m_nLastError = 64;
    result.m_bCompleted = TRUE;
    // The event is signalled on purpose here, so that the reset can be checked for clearing it.
    result.SetCompletionEvent();
    ASSERT_TRUE(IsSignalled(result));

    ASSERT_EQ(result.ResetResult(), 0u);
    EXPECT_EQ(result.m_nStatusCode, 0);
    EXPECT_TRUE(result.m_strHeader.IsEmpty());
    EXPECT_TRUE(result.m_strLocation.IsEmpty());
    EXPECT_EQ(result.m_nError, 0u);
    EXPECT_EQ(result.m_nLastError, 0u);
    EXPECT_EQ(result.m_nRecvSize, 0);
    EXPECT_FALSE(result.m_bCompleted);
    EXPECT_FALSE(IsSignalled(result));

    // The HTTP texts go also when the base reset fails.
    result.m_strHeader = "HTTP/1.1 200 OK\r\n";
    result.m_nStatusCode = 200;
    const ScratchFolder scratch;
    ASSERT_TRUE(WriteFileBytes(scratch / L"file", "x"));
    // A path below a plain file cannot be created, so the base reset fails; the status and the
    // header text are still expected to be cleared.
    result.m_strFilePath = (scratch / L"file\\below").c_str();
    EXPECT_EQ(result.ResetResult(), static_cast<DWORD>(YNetwork::ERROR_NETWORK_CREATEFILE));
    EXPECT_EQ(result.m_nStatusCode, 0);
    EXPECT_TRUE(result.m_strHeader.IsEmpty());
}

YNetwork::PROGRESS_INFO* g_pProgressSeen = nullptr;
void NoteProgress(YNetwork::PROGRESS_INFO* pProgress)
{
    g_pProgressSeen = pProgress;
}

TEST(SessionResult, CompletionMarksTheProgressDoneThenSignals)
{
    CSessionResult result;
    YNetwork::PROGRESS_INFO progress;
    progress.pfnCallback = NoteProgress;
    result.m_pProgress = &progress;
    g_pProgressSeen = nullptr;
    // SetCompletionEvent is expected to set bDone, pass the same PROGRESS_INFO to its callback,
    // and signal the event.
    result.SetCompletionEvent();
    EXPECT_TRUE(progress.bDone);
    EXPECT_EQ(g_pProgressSeen, &progress);
    EXPECT_TRUE(IsSignalled(result));
    // Completion says nothing about success.
    EXPECT_FALSE(result.m_bCompleted);
}

TEST(SessionResult, NoResultRefusesTheDelivery)
{
    DWORD nLastError = 0, nLastActivity = 0;
    const YNetwork::BODY_DELIVERY_SESSION session{nullptr, 1, &nLastError, &nLastActivity};
    // With a null result the delivery is refused outright, whatever the session descriptor holds.
    EXPECT_FALSE(YNetwork::DeliverBody(nullptr, session, "x", 1, FALSE));
}

} // namespace
