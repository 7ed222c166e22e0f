/*
 * Fetches a URL over HTTP or HTTPS with blocking sockets, all within one deadline. GetInternetData
 * makes a new CRequest for each hop and follows redirects until a body or a failure comes back.
 * CRequest::Run builds the request head, connects, does the TLS handshake, sends head, body and
 * upload file, reads the response head, and then either reports a redirect or reads the body
 * according to its framing. CBodyOutput takes the body into a download file, the caller's buffer
 * or a growing heap block, and Finish hands that result to the caller. The caller's REQUEST_INFO
 * is written to during the request: its headers, status and remaining redirects change.
 */
#include "BlockingHttpClient.h"

#include "AddressLookup.h"
#include "BlockingSocket.h"
#include "BlockingTls.h"
#include "ChunkedDecoder.h"
#include "RequestDeadline.h"
#include "ResponseHead.h"
#include "ScopedHandle.h"
#include "TextHelpers.h"
#include "UrlHandling.h"
#include "WinsockScope.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace NetworkLibrary
{

// A negative m_nMaxFileSize means no file limit (see CBodyOutput::Open). A time limit of 0 means
// GetBlockingTimeout is used. A null buffer makes the output allocate its own block.
REQUEST_INFO::REQUEST_INFO()
    : m_nStatus(0), m_nMaxMemory(268435456), m_nRedirectsLeft(8), m_strMethod("GET"), m_nBodyLength(0),
      m_pBody(nullptr), m_nUploadLength(0), m_nBufferCapacity(0), m_pBuffer(nullptr), m_nMaxFileSize(-1),
      m_nTimeLimitMs(0), m_hCancelEvent(nullptr)
{
}

REQUEST_INFO::~REQUEST_INFO() = default;

void REQUEST_INFO::SetHeader(const CStringA& name, const CStringA& value)
{
    // An existing value for the name is replaced, so Run's User-Agent and Connection values
    // override the caller's and each name is sent once.
    m_mapHeaders[name] = value;
}

namespace
{
// Checked before every hop, redirect targets included; URLs of this length or longer are refused.
constexpr int kMaximumUrlLength = 2048;
// Also the chunk size for reading the upload file and the room for the response head.
constexpr int kReceiveBufferSize = 32768;
// First size of the heap block; Deliver doubles it as the body grows.
constexpr std::int64_t kFirstBlockSize = 1048576;

// The socket and, for "https", its TLS context; both go with one SSLClose.
class CConnection
{
public:
    explicit CConnection(const CRequestDeadline& deadline) noexcept : m_deadline(deadline) {}
    ~CConnection() { Close(); }
    CConnection(const CConnection&) = delete;
    CConnection& operator=(const CConnection&) = delete;

    // SSLClose runs once for the pair. The members are reset, so the destructor after an explicit
    // Close does nothing.
    void Close() noexcept
    {
        if (m_socket != INVALID_SOCKET || m_tls != nullptr)
            SSLClose(m_socket, m_tls, &m_deadline);
        m_socket = INVALID_SOCKET;
        m_tls = nullptr;
    }

    SOCKET m_socket = INVALID_SOCKET;
    SSL_CONTEXT* m_tls = nullptr;

private:
    // Held by reference, so the deadline must outlive the connection. In GetInternetData it is a
    // local that outlives every CRequest.
    const CRequestDeadline& m_deadline;
};

// Where the body goes: a new memory block, the caller's buffer, or the download file.
class CBodyOutput
{
public:
    explicit CBodyOutput(REQUEST_INFO& info) : m_info(info) {}
    ~CBodyOutput()
    {
        // Frees only a block this output allocated and still holds. The caller's buffer is never
        // freed, and after Finish the pointer is null.
        if (m_block != nullptr && m_block != m_info.m_pBuffer)
            std::free(m_block);
    }
    CBodyOutput(const CBodyOutput&) = delete;
    CBodyOutput& operator=(const CBodyOutput&) = delete;

    bool Open()
    {
        // A download file takes precedence over the caller's buffer, which takes precedence over a
        // new heap block. CREATE_ALWAYS empties an existing file.
        if (!m_info.m_strDownloadFile.IsEmpty())
        {
            m_file.Reset(::CreateFileW(m_info.m_strDownloadFile, GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
            m_limit = m_info.m_nMaxFileSize >= 0 ? m_info.m_nMaxFileSize : INT64_MAX;
            return m_file.IsValid();
        }
        if (m_info.m_pBuffer != nullptr)
        {
            m_block = m_info.m_pBuffer;
            // A negative capacity counts as 0, so every non-empty piece is refused.
            m_capacity = std::max<std::int64_t>(m_info.m_nBufferCapacity, 0);
            m_limit = m_capacity;
            return true;
        }
        m_block = static_cast<unsigned char*>(std::malloc(kFirstBlockSize));
        m_capacity = kFirstBlockSize;
        m_limit = m_info.m_nMaxMemory;
        return m_block != nullptr;
    }

    // The largest chunk the body may hold.
    std::uint64_t ChunkLimit() const
    {
        // A negative limit gives a chunk limit of 0 rather than a huge unsigned value.
        return static_cast<std::uint64_t>(std::max<std::int64_t>(m_limit, 0));
    }

    bool Deliver(const char* data, std::size_t length)
    {
        if (length == 0)
            return true;
        const auto piece = static_cast<std::int64_t>(length);
        // Checked before anything is written, so a refused piece leaves the output as it was.
        if (m_size + piece > m_limit)
            return false;
        if (m_file.IsValid())
        {
            DWORD written = 0;
            if (!::WriteFile(m_file.Get(), data, static_cast<DWORD>(length), &written, nullptr) ||
                written != length)
                return false;
            m_size += piece;
            return true;
        }
        if (m_size + piece > m_capacity)
        {
            if (m_block == m_info.m_pBuffer)
                return false;
            std::int64_t capacity = m_capacity;
            // Doubling until the piece fits. For example, capacity 1048576, size 1000000 and a
            // piece of 100000 need 1100000, which gives 2097152.
            while (m_size + piece > capacity)
                capacity *= 2;
            // On a build where size_t is 32 bits, the doubled capacity can exceed what realloc
            // accepts.
            if (static_cast<std::uint64_t>(capacity) > SIZE_MAX)
                return false;
            auto* grown =
                static_cast<unsigned char*>(std::realloc(m_block, static_cast<std::size_t>(capacity)));
            // When realloc fails, the old block is still held and the destructor frees it.
            if (grown == nullptr)
                return false;
            m_block = grown;
            m_capacity = capacity;
        }
        std::memcpy(m_block + m_size, data, length);
        m_size += piece;
        return true;
    }

    // Hands the result over: the block (null for a file) and the bytes delivered. A complete
    // body in memory is followed by a NUL when the block has room.
    unsigned char* Finish(bool complete, std::int64_t& size)
    {
        size = m_size;
        if (m_file.IsValid())
        {
            // The file is closed here, so the download is complete on disk when the caller looks
            // at it.
            m_file.Reset();
            return nullptr;
        }
        // A body that fills the block exactly gets no NUL, and an early-ended body never does, so
        // callers must go by `size`.
        if (complete && m_size < m_capacity)
            m_block[m_size] = 0;
        unsigned char* block = m_block;
        // Ownership passes to the caller; the destructor will not free the block.
        m_block = nullptr;
        return block;
    }

private:
    REQUEST_INFO& m_info;
    YCommon::CScopedFileHandle m_file;
    unsigned char* m_block = nullptr;
    std::int64_t m_capacity = 0;
    std::int64_t m_limit = 0; // the most the body may hold
    std::int64_t m_size = 0;
};

enum class Outcome
{
    // Complete and EndedEarly both hand the received body to the caller; only Complete gets the
    // NUL.
    Complete,   // the whole body
    EndedEarly, // the server ended the connection before the body's end
    Redirect,
    Failed,
};

class CRequest
{
public:
    CRequest(const CStringA& url, REQUEST_INFO& info, const CRequestDeadline& deadline)
        : m_url(url), m_info(info), m_deadline(deadline), m_output(info), m_connection(deadline)
    {
    }

    Outcome Run();
    unsigned char* Finish(bool complete, std::int64_t& size) { return m_output.Finish(complete, size); }
    const CStringA& Location() const { return m_location; }

private:
    bool Connect(const CStringA& host, const CStringA& port);
    bool SendRequest(const CStringA& requestHead);
    bool SendUploadFile();
    bool ReadHead();
    Outcome ReadBody();
    Outcome ReadKnownLength(std::int64_t length);
    Outcome ReadUntilClose();
    Outcome ReadChunked();

    // One receive into `buffer`: its count, 0 at the connection's end, -1 on failure.
    // Sets m_gaveUp when the failure was the request's time running out or its cancel.
    int Receive(char* buffer, int length)
    {
        const int received = SSLRecv(m_connection.m_socket, m_connection.m_tls, buffer, length, &m_deadline);
        if (received < 0)
        {
            const int error = ::WSAGetLastError();
            // Sticky across receives, so a later plain end still counts as giving up.
            m_gaveUp = m_gaveUp || error == WSAETIMEDOUT || error == WSAECANCELLED;
        }
        return received;
    }
    // An end of the connection in the middle of the body: running out of time or being canceled
    // fails the request, any other end leaves the body received so far.
    Outcome EndOfConnection() const { return m_gaveUp ? Outcome::Failed : Outcome::EndedEarly; }

    CStringA m_url;
    REQUEST_INFO& m_info;
    const CRequestDeadline& m_deadline;
    CBodyOutput m_output;
    // Declared before the connection, so that the socket is closed before the socket library
    // is cleaned up, on every path.
    CWinsockScope m_winsock;
    CConnection m_connection;
    CStringA m_scheme;
    std::vector<char> m_buffer = std::vector<char>(kReceiveBufferSize + 1);
    int m_filled = 0;    // bytes in m_buffer
    int m_bodyStart = 0; // first body byte in m_buffer
    CStringA m_head;     // the final response head, up to the "\r\n" before its blank line
    CStringA m_location;
    bool m_gaveUp = false;
};

bool CRequest::Connect(const CStringA& host, const CStringA& port)
{
    CAddressList addresses;
    // Only the first address is tried. A 0 return guarantees there is one, so the dereference
    // below holds.
    if (LookUpAddresses(host, port, m_deadline, addresses) != 0)
        return false;

    const addrinfo& first = *addresses.First();
    // The overlapped attribute (what socket() gives) is what makes the send time bound hold
    // everywhere; the calls on the socket stay blocking.
    m_connection.m_socket =
        ::WSASocketW(first.ai_family, first.ai_socktype, first.ai_protocol, nullptr, 0, WSA_FLAG_OVERLAPPED);
    if (m_connection.m_socket == INVALID_SOCKET)
        return false;
    return ConnectWithin(m_connection.m_socket, first.ai_addr, static_cast<int>(first.ai_addrlen),
                         m_deadline) == 0;
}

bool CRequest::SendRequest(const CStringA& requestHead)
{
    std::vector<char> request(requestHead.GetString(), requestHead.GetString() + requestHead.GetLength());
    if (m_info.m_pBody != nullptr && m_info.m_nBodyLength > 0)
    {
        // Keeps head plus body below INT32_MAX, so the int cast in SSLSend's length holds. For
        // example, a 200-byte head allows a body of at most INT32_MAX - 201 bytes.
        if (m_info.m_nBodyLength >= INT32_MAX - static_cast<std::int64_t>(request.size()))
            return false;
        request.insert(request.end(), m_info.m_pBody, m_info.m_pBody + m_info.m_nBodyLength);
    }
    std::size_t sent = 0;
    while (sent < request.size())
    {
        const int piece = SSLSend(m_connection.m_socket, m_connection.m_tls, request.data() + sent,
                                  static_cast<int>(request.size() - sent), &m_deadline);
        // 0 counts as failure too, so a send that makes no progress cannot loop forever.
        if (piece <= 0)
            return false;
        sent += static_cast<std::size_t>(piece);
    }
    return true;
}

bool CRequest::SendUploadFile()
{
    // Runs after the in-memory body and reuses m_buffer as scratch. That is harmless because
    // ReadHead later starts with m_filled at 0.
    if (m_info.m_strUploadFile.IsEmpty() || m_info.m_nUploadLength == 0)
        return true;
    if (m_info.m_nUploadLength < 0)
        return false;
    YCommon::CScopedFileHandle file(::CreateFileW(m_info.m_strUploadFile, GENERIC_READ,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return false;
    std::int64_t left = m_info.m_nUploadLength;
    while (left > 0)
    {
        const DWORD wanted = static_cast<DWORD>(std::min<std::int64_t>(left, kReceiveBufferSize));
        DWORD read = 0;
        // A file shorter than m_nUploadLength gives a read of 0 and fails the request instead of
        // sending fewer bytes.
        if (!::ReadFile(file.Get(), m_buffer.data(), wanted, &read, nullptr) || read == 0)
            return false;
        DWORD sent = 0;
        while (sent < read)
        {
            const int piece = SSLSend(m_connection.m_socket, m_connection.m_tls, m_buffer.data() + sent,
                                      static_cast<int>(read - sent), &m_deadline);
            if (piece <= 0)
                return false;
            sent += static_cast<DWORD>(piece);
        }
        left -= read;
    }
    return true;
}

bool CRequest::ReadHead()
{
    static const char kBlankLine[] = "\r\n\r\n";
    // Interim (1xx) heads count against the same room as the final one, so an endless
    // stream of them ends like an oversized head.
    int room = kReceiveBufferSize;
    m_filled = 0;
    for (;;)
    {
        char* const data = m_buffer.data();
        char* end = std::search(data, data + m_filled, kBlankLine, kBlankLine + 4);
        while (end == data + m_filled)
        {
            // A full buffer without a blank line means the head is too long and is refused.
            if (m_filled >= room)
                return false;
            const int received = Receive(data + m_filled, room - m_filled);
            if (received <= 0)
                return false;
            m_filled += received;
            end = std::search(data, data + m_filled, kBlankLine, kBlankLine + 4);
        }

        const int headLength = static_cast<int>(end - data);
        // A NUL has no place in a head, and the text searches below (field lines, the Location
        // handed on as a URL) would end at it and misread what follows: such a head is refused.
        if (std::memchr(data, 0, static_cast<std::size_t>(headLength)) != nullptr)
            return false;
        const int status = ParseStatusLine(std::string_view(data, static_cast<std::size_t>(headLength)));
        if (status < 0)
            return false;
        // Written for each head, interim ones included, so the final status is the one left.
        m_info.m_nStatus = status;

        const int consumed = headLength + 4;
        if (status >= 100 && status < 200)
        {
            // An interim response: the real one follows it.
            std::memmove(data, data + consumed, static_cast<std::size_t>(m_filled - consumed));
            m_filled -= consumed;
            // For example, a 100-byte interim head leaves a room of 32668 bytes for what follows.
            room -= consumed;
            continue;
        }
        // Keeps the "\r\n" that ends the last field line, so every field line in m_head ends the
        // same way.
        m_head = CStringA(data, headLength + 2);
        // Bytes received after the blank line are the start of the body and stay in the buffer for
        // the body readers.
        m_bodyStart = consumed;
        return true;
    }
}

Outcome CRequest::ReadKnownLength(std::int64_t length)
{
    const std::int64_t held = m_filled - m_bodyStart;
    // The buffer may hold more than the length. For example, a length of 500 with 800 bytes held
    // delivers just 500.
    if (held >= length)
        return m_output.Deliver(m_buffer.data() + m_bodyStart, static_cast<std::size_t>(length))
                   ? Outcome::Complete
                   : Outcome::Failed;
    if (!m_output.Deliver(m_buffer.data() + m_bodyStart, static_cast<std::size_t>(held)))
        return Outcome::Failed;
    std::int64_t left = length - held;
    while (left > 0)
    {
        const int received = Receive(m_buffer.data(), kReceiveBufferSize);
        if (received <= 0)
            return EndOfConnection();
        // Bytes received past the declared length are dropped.
        const std::int64_t piece = std::min<std::int64_t>(received, left);
        if (!m_output.Deliver(m_buffer.data(), static_cast<std::size_t>(piece)))
            return Outcome::Failed;
        left -= piece;
    }
    return Outcome::Complete;
}

Outcome CRequest::ReadUntilClose()
{
    if (!m_output.Deliver(m_buffer.data() + m_bodyStart, static_cast<std::size_t>(m_filled - m_bodyStart)))
        return Outcome::Failed;
    for (;;)
    {
        const int received = Receive(m_buffer.data(), kReceiveBufferSize);
        // Here the end of the connection is the end of the body, so a plain end is Complete and
        // only giving up fails.
        if (received <= 0)
            return m_gaveUp ? Outcome::Failed : Outcome::Complete;
        if (!m_output.Deliver(m_buffer.data(), static_cast<std::size_t>(received)))
            return Outcome::Failed;
    }
}

Outcome CRequest::ReadChunked()
{
    // The decoder is bounded by the same limit as the output. Deliver's result tells the decoder
    // whether each piece was taken.
    CChunkedDecoder decoder(m_output.ChunkLimit());
    const CChunkedDecoder::Sink sink = [this](const char* data, std::size_t length) {
        return m_output.Deliver(data, length);
    };
    CChunkedDecoder::Result result =
        decoder.Feed(m_buffer.data() + m_bodyStart, static_cast<std::size_t>(m_filled - m_bodyStart), sink);
    while (result == CChunkedDecoder::Result::NeedMore)
    {
        const int received = Receive(m_buffer.data(), kReceiveBufferSize);
        if (received <= 0)
            return EndOfConnection();
        result = decoder.Feed(m_buffer.data(), static_cast<std::size_t>(received), sink);
    }
    // Any result other than Done, such as a malformed chunk or a refused delivery, fails the
    // request.
    return result == CChunkedDecoder::Result::Done ? Outcome::Complete : Outcome::Failed;
}

Outcome CRequest::ReadBody()
{
    // The framing comes from the fields that carry it, never from a word elsewhere in the head.
    CStringA value;
    // Transfer-Encoding takes precedence over Content-Length. A coding other than chunked is read
    // until the connection closes.
    if (FindHeaderField(m_head, "Transfer-Encoding", value))
        return IsChunkedCoding(value) ? ReadChunked() : ReadUntilClose();
    if (FindHeaderField(m_head, "Content-Length", value))
    {
        const std::int64_t length = ParseContentLength(value);
        if (length <= 0)
            return Outcome::Failed;
        return ReadKnownLength(length);
    }
    return ReadUntilClose();
}

Outcome CRequest::Run()
{
    CStringA host, port, path;
    SplitURL(m_url, m_scheme, host, port, path);
    const bool secure = m_scheme == "https";

    // The TLS context is created before connecting, so a failure here costs no socket.
    if (secure)
    {
        m_connection.m_tls = CreateSSLContext();
        if (m_connection.m_tls == nullptr)
            return Outcome::Failed;
    }

    m_info.SetHeader("User-Agent", "NetworkLibrary");
    m_info.SetHeader("Connection", "Keep-Alive");
    // The head is built before the socket library starts. The headers are taken from the caller's
    // REQUEST_INFO, which now also holds the two fields set above.
    CStringA head = m_info.m_strMethod + " /" + URLEncode(path) + " HTTP/1.1\r\n";
    head += "Host: " + HostHeaderValue(m_scheme, host, port) + "\r\n";
    for (const auto& [name, value] : m_info.m_mapHeaders)
        head += name + ": " + value + "\r\n";
    head += "\r\n";

    if (!m_winsock.Started())
        return Outcome::Failed;
    if (!Connect(host, port))
        return Outcome::Failed;
    if (secure)
    {
        if (SSLConnect(m_connection.m_socket, m_connection.m_tls, CString(host), &m_deadline) != SEC_E_OK)
            return Outcome::Failed;
        m_connection.m_tls->established = true;
    }
    if (!SendRequest(head) || !SendUploadFile())
        return Outcome::Failed;
    // Opened after the request is sent and before the head is read, so on a redirect a download
    // file has already been created by this hop.
    if (!m_output.Open())
        return Outcome::Failed;
    if (!ReadHead())
        return Outcome::Failed;

    const int status = m_info.m_nStatus;
    if (HasNoBody(status))
        return Outcome::Failed;
    // Without any redirects left, a 3xx response is read as the result, like any other status.
    if ((status == 301 || status == 302 || status == 303 || status == 307) && m_info.m_nRedirectsLeft > 0)
    {
        CStringA location;
        if (!FindHeaderField(m_head, "Location", location) || location.IsEmpty())
            return Outcome::Failed;
        // Resolved against the current URL, trimmed; GetInternetData checks the scheme before
        // following it.
        m_location = ResolveLocation(m_url, YCommon::TrimString(location));
        return Outcome::Redirect;
    }

    const Outcome outcome = ReadBody();
    // Closed explicitly only after a body; on every other path the destructor closes it.
    m_connection.Close();
    return outcome;
}

bool IsHttpsUrl(const CStringA& url)
{
    CStringA scheme, host, port, path;
    SplitURL(url, scheme, host, port, path);
    return scheme == "https";
}
} // namespace

unsigned char* GetInternetData(CStringA url, std::int64_t& size, REQUEST_INFO* options)
{
    size = 0;
    REQUEST_INFO defaults;
    REQUEST_INFO& info = options != nullptr ? *options : defaults;
    // One deadline for the whole call, so every redirect hop shares the same time limit and cancel
    // event.
    const CRequestDeadline deadline(info.m_nTimeLimitMs != 0 ? info.m_nTimeLimitMs : GetBlockingTimeout(),
                                    info.m_hCancelEvent);

    url = YCommon::TrimString(url);
    for (;;)
    {
        if (url.GetLength() >= kMaximumUrlLength)
            return nullptr;

        // Each hop gets a new request, connection, socket-library scope and output.
        CRequest request(url, info, deadline);
        const Outcome outcome = request.Run();
        if (outcome == Outcome::Complete || outcome == Outcome::EndedEarly)
            return request.Finish(outcome == Outcome::Complete, size);
        if (outcome == Outcome::Failed)
            return nullptr;

        // A redirect: the next request starts over on a new connection.
        const CStringA next = YCommon::TrimString(request.Location());
        // Checked against the URL just fetched, so a chain of redirects cannot step down from
        // https at any hop.
        if (IsHttpsUrl(url) && !IsHttpsUrl(next))
            return nullptr; // never leave TLS for a plain connection
        // Counted down in the caller's REQUEST_INFO, so the caller's options show the redirects
        // that are left.
        --info.m_nRedirectsLeft;
        url = next;
    }
}

unsigned char* GetInternetData(CString url, std::int64_t& size, REQUEST_INFO* options)
{
    // Converts the wide URL with EncodeWideUrl and then follows the same path as the narrow
    // overload.
    return GetInternetData(EncodeWideUrl(url), size, options);
}

} // namespace NetworkLibrary
