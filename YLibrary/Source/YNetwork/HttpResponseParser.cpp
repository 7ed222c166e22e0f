/*
 * A push parser for one HTTP/1.1 response at a time. Feed hands each piece of input to the Consume
 * method of the current phase, and each takes bytes from the front and returns how many it took,
 * until the piece is used up, the response completes or an error is recorded. m_strPending is
 * shared by the phases that must carry bytes across feeds: a partial head, a chunk-size line, the
 * CR LF after chunk data and the current trailer line. Completion is only flagged while consuming
 * and is reported to the sink after the whole feed was looked at, and an error is sticky until
 * Reset.
 */
#include "HttpResponseParser.h"

#include "ResponseHead.h"
#include "TextHelpers.h"
#include "TraceLog.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace YNetwork
{

namespace
{

// Used when the head has no Keep-Alive field or the field lacks a parameter; "Connection: close"
// overrides both.
constexpr int DEFAULT_KEEP_ALIVE_TIMEOUT = 60;
constexpr int DEFAULT_KEEP_ALIVE_MAX = 0x7FFFFFFF;

// ASCII folding only: bytes outside 'A'..'Z', including any with the high bit set, are compared as
// they are.
char LowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    return true;
}

// Returns the offset of the first match, letter case ignored. For example, "MAX=" in "timeout=5,
// max=100" is found at 11.
size_t FindNoCase(std::string_view text, std::string_view what)
{
    if (what.size() > text.size())
        return std::string_view::npos;
    for (size_t i = 0; i + what.size() <= text.size(); ++i)
        if (EqualsNoCase(text.substr(i, what.size()), what))
            return i;
    return std::string_view::npos;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view TrimBlanks(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Leading blanks, an optional sign, then decimal digits up to the first other character; 0
// when there are none. Saturates instead of overflowing.
LONGLONG ReadDecimal(std::string_view text)
{
    // "+42x" gives 42, "-7" gives -7 and "abc" gives 0.
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    bool bNegative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        bNegative = text[i++] == '-';
    LONGLONG nValue = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    {
        const int nDigit = text[i] - '0';
        // The test asks whether nValue * 10 + nDigit would pass the largest LONGLONG before
        // computing it, so the multiplication never overflows.
        if (nValue > (0x7FFFFFFFFFFFFFFFLL - nDigit) / 10)
        {
            nValue = 0x7FFFFFFFFFFFFFFFLL;
            break;
        }
        nValue = nValue * 10 + nDigit;
    }
    return bNegative ? -nValue : nValue;
}

int ClampToInt(LONGLONG nValue)
{
    // For example, a Keep-Alive "max=99999999999" reads as 99999999999 and is clamped to
    // 2147483647.
    return static_cast<int>(std::clamp<LONGLONG>(nValue, -0x7FFFFFFFLL - 1, 0x7FFFFFFFLL));
}

// The number after the first "name=" in a Keep-Alive value, or nDefault when there is none.
int ReadKeepAliveParameter(std::string_view value, std::string_view name, int nDefault)
{
    // The number is read straight after the name. With "timeout=5, max=100", "timeout=" is at 0,
    // so "5, max=100" is read and gives 5, and "max=" is at 11, so "100" gives 100.
    const size_t at = FindNoCase(value, name);
    return at == std::string_view::npos ? nDefault : ClampToInt(ReadDecimal(value.substr(at + name.size())));
}

// Whether a comma-separated field value lists `token` (letter case ignored).
bool ListsToken(std::string_view value, std::string_view token)
{
    // Each comma-separated element is trimmed of spaces and tabs before it is compared. For
    // example, "keep-alive, Close" lists "close" on its second element.
    while (!value.empty())
    {
        const size_t comma = value.find(',');
        if (EqualsNoCase(TrimBlanks(value.substr(0, comma)), token))
            return true;
        if (comma == std::string_view::npos)
            break;
        value.remove_prefix(comma + 1);
    }
    return false;
}

// Only these four status codes pass on a Location value to the sink, and they also end a response
// that has neither a length nor chunked framing.
bool IsRedirect(int nStatusCode)
{
    return nStatusCode == 301 || nStatusCode == 302 || nStatusCode == 303 || nStatusCode == 307;
}

const wchar_t* StateName(int nState)
{
    static const wchar_t* const names[] = {L"HeaderParsing",        L"BodyParsing_Chunked1",
                                           L"BodyParsing_Chunked2", L"BodyParsing_ContentLength",
                                           L"BodyParsing_Stream",   L"ParsingComplete"};
    // Indexed by the public state numbers; any other number prints as "Parsing".
    return nState >= 0 && nState < 6 ? names[nState] : L"Parsing";
}

} // namespace

CHttpResponseParser::CHttpResponseParser(int nSessionID) : m_nSessionID(nSessionID) {}

// Both keep-alive values drop to 0, so the connection counts as not reusable until the next head
// sets them. The session ID is kept.
void CHttpResponseParser::Reset()
{
    m_nPhase = PHASE_HEAD;
    m_nPhaseBeforeComplete = PHASE_HEAD;
    m_bCompletionPending = false;
    m_nError = 0;
    m_strPending.clear();
    m_nTrailerSize = 0;
    m_nRemain = 0;
    m_nKeepAliveTimeout = 0;
    m_nKeepAliveMax = 0;
    m_bBytesAfterComplete = false;
}

// The three framing phases of chunked transfer (size line, CR LF after the data, trailer) all
// report as BodyParsing_Chunked1.
int CHttpResponseParser::State() const
{
    switch (m_nPhase)
    {
    case PHASE_HEAD:
        return HeaderParsing;
    case PHASE_CHUNK_DATA:
        return BodyParsing_Chunked2;
    case PHASE_CHUNK_SIZE:
    case PHASE_CHUNK_DATA_END:
    case PHASE_TRAILER:
        return BodyParsing_Chunked1;
    case PHASE_CONTENT_LENGTH:
        return BodyParsing_ContentLength;
    case PHASE_STREAM:
        return BodyParsing_Stream;
    case PHASE_COMPLETE:
        break;
    }
    return ParsingComplete;
}

// Only records the error and traces it; the callers return right after. Feed then returns m_nError
// on this and every later call.
void CHttpResponseParser::Fail(DWORD nError, int nState, int nLine)
{
    m_nError = nError;
    CTraceLog::Log(L"NetworkError", L"%s Error: 0x%X - SessionID: %d, %S in %S %d", StateName(nState), nError,
                   m_nSessionID, "YNetwork::CHttpResponseParser::Feed", __FILE__, nLine);
}

DWORD CHttpResponseParser::Feed(const char* pData, int nLength, IHttpResponseSink& sink)
{
    if (m_nError != 0)
        return m_nError;
    // A negative length counts as an empty feed.
    const size_t nTotal = nLength > 0 ? static_cast<size_t>(nLength) : 0;
    if (m_nPhase == PHASE_COMPLETE)
    {
        if (nTotal == 0)
            return 0;
        MarkBytesAfterComplete(nTotal);
        return ERROR_NETWORK_ALREADY_COMPLETED;
    }

    size_t nDone = 0;
    // The phase may change inside the loop, so each pass goes to the consumer of the phase that is
    // current then.
    while (nDone < nTotal && m_nPhase != PHASE_COMPLETE && m_nError == 0)
    {
        const char* pRest = pData + nDone;
        const size_t nRest = nTotal - nDone;
        switch (m_nPhase)
        {
        case PHASE_HEAD:
            nDone += ConsumeHead(pRest, nRest, sink);
            break;
        case PHASE_CHUNK_SIZE:
            nDone += ConsumeChunkSizeLine(pRest, nRest);
            break;
        case PHASE_CHUNK_DATA_END:
            nDone += ConsumeChunkDataEnd(pRest, nRest);
            break;
        case PHASE_TRAILER:
            nDone += ConsumeTrailer(pRest, nRest);
            break;
        case PHASE_CHUNK_DATA:
        case PHASE_CONTENT_LENGTH:
        case PHASE_STREAM:
            nDone += ConsumeBody(pRest, nRest, sink);
            break;
        case PHASE_COMPLETE:
            break;
        }
    }
    if (m_nError != 0)
        return m_nError;
    // Bytes left over here lie behind the completed response. They are marked before the sink
    // hears of completion, so OnResponseComplete already sees the final keep-alive values.
    if (m_bCompletionPending)
    {
        if (nDone < nTotal)
            MarkBytesAfterComplete(nTotal - nDone);
        ReportCompletion(sink);
    }
    // m_nError may have been set just now by a sink that refused the completion.
    return m_nError;
}

void CHttpResponseParser::MarkBytesAfterComplete(size_t nLength)
{
    // They would be read as the start of the next response: the connection cannot be reused.
    m_bBytesAfterComplete = true;
    m_nKeepAliveTimeout = 0;
    m_nKeepAliveMax = 0;
    CTraceLog::Log(L"NetworkWarn", L"%Iu bytes after the response - SessionID: %d", nLength, m_nSessionID);
}

size_t CHttpResponseParser::ConsumeHead(const char* pData, size_t nLength, IHttpResponseSink& sink)
{
    const size_t nOld = m_strPending.size();
    const size_t nTake = std::min(nLength, MAX_HEADER_SIZE - nOld);
    m_strPending.append(pData, nTake);
    // The search starts three bytes before the old end so that a "\r\n\r\n" split across two feeds
    // is still found.
    const size_t nEnd = m_strPending.find("\r\n\r\n", nOld >= 3 ? nOld - 3 : 0);
    if (nEnd == std::string::npos)
    {
        // The take above never lets the buffer grow past MAX_HEADER_SIZE, so a head with no end
        // fails once the buffer is full.
        if (m_strPending.size() >= MAX_HEADER_SIZE)
            Fail(ERROR_NETWORK_HEADER_SIZE_OVER, HeaderParsing, __LINE__);
        return nTake;
    }
    const size_t nHeadSize = nEnd + 4;
    // Body bytes appended with the head are cut off again and stay in the caller's feed. For
    // example, with nOld 10 and the terminator at 30, the head is 34 bytes and 24 bytes of this
    // feed are counted as taken.
    m_strPending.resize(nHeadSize);
    ParseHead(sink);
    return nHeadSize - nOld;
}

void CHttpResponseParser::ParseHead(IHttpResponseSink& sink)
{
    // The block up to and including the CR LF of its last line.
    const std::string_view head(m_strPending.data(), m_strPending.size() - 2);
    // The head always ends with CR LF, so this find never fails.
    const size_t nStatusLineEnd = head.find("\r\n");
    // Only the first line can be the status line: "HTTP/" later on belongs to a header value.
    const int nStatusCode = NetworkLibrary::ParseStatusLine(head);
    if (nStatusCode < 0)
    {
        Fail(ERROR_NETWORK_INVALID_HEADER, HeaderParsing, __LINE__);
        return;
    }

    // The phase stays PHASE_HEAD, so the bytes after this interim head are parsed as a new head.
    if (nStatusCode >= 100 && nStatusCode <= 199)
    {
        // An interim response ("100 Continue"): the real one follows on the same connection.
        m_strPending.clear();
        return;
    }

    bool bClose = false;
    bool bChunked = false;
    bool bHaveLength = false;
    LONGLONG nContentLength = 0;
    int nTimeout = DEFAULT_KEEP_ALIVE_TIMEOUT;
    int nMax = DEFAULT_KEEP_ALIVE_MAX;
    CStringA strLocation;
    bool bHaveLocation = false;

    // A line without a colon is skipped. The first Content-Length and the first Location win,
    // while "close" and "chunked" tokens count from any repeated field.
    std::string_view fields = head.substr(nStatusLineEnd + 2);
    while (!fields.empty())
    {
        const size_t nLineEnd = fields.find("\r\n");
        const std::string_view line = fields.substr(0, nLineEnd);
        // The last field line also ends in CR LF, so the npos branch only guards.
        fields.remove_prefix(nLineEnd == std::string_view::npos ? fields.size() : nLineEnd + 2);
        const size_t nColon = line.find(':');
        if (nColon == std::string_view::npos)
            continue;
        const std::string_view name = TrimBlanks(line.substr(0, nColon));
        const std::string_view value = TrimBlanks(line.substr(nColon + 1));
        if (EqualsNoCase(name, "Connection"))
            bClose = bClose || ListsToken(value, "close");
        else if (EqualsNoCase(name, "Keep-Alive"))
        {
            nTimeout = ReadKeepAliveParameter(value, "timeout=", nTimeout);
            nMax = ReadKeepAliveParameter(value, "max=", nMax);
        }
        else if (EqualsNoCase(name, "Transfer-Encoding"))
            bChunked = bChunked || ListsToken(value, "chunked");
        else if (EqualsNoCase(name, "Content-Length") && !bHaveLength)
        {
            bHaveLength = true;
            nContentLength = ReadDecimal(value);
        }
        else if (EqualsNoCase(name, "Location") && !bHaveLocation && IsRedirect(nStatusCode))
        {
            bHaveLocation = true;
            strLocation = YCommon::TrimString(CStringA(value.data(), static_cast<int>(value.size())));
        }
    }

    // Applied after the loop, so "close" wins whether it comes before or after a Keep-Alive field.
    if (bClose)
    {
        nTimeout = 0;
        nMax = 0;
    }
    m_nKeepAliveTimeout = nTimeout;
    m_nKeepAliveMax = nMax;

    // Called after the keep-alive values are stored, as the sink contract requires.
    sink.OnResponseHead(nStatusCode, CStringA(head.data(), static_cast<int>(head.size())), strLocation);
    m_strPending.clear();

    // Chunked framing beats Content-Length. A positive length is counted and a negative one reads
    // until close. A zero length, or no length with 204 or a redirect, completes without a body,
    // so a 302 without a length completes while a 200 without a length reads until close.
    if (bChunked)
        m_nPhase = PHASE_CHUNK_SIZE;
    else if (bHaveLength && nContentLength > 0)
    {
        m_nPhase = PHASE_CONTENT_LENGTH;
        m_nRemain = nContentLength;
    }
    else if (bHaveLength && nContentLength < 0)
        m_nPhase = PHASE_STREAM;
    else if (bHaveLength || nStatusCode == 204 || IsRedirect(nStatusCode))
        Complete();
    else
        m_nPhase = PHASE_STREAM;
}

size_t CHttpResponseParser::ConsumeChunkSizeLine(const char* pData, size_t nLength)
{
    // A valid line is at most the size digits and extension, CR and LF.
    const size_t nRoom = MAX_CHUNK_SIZE_LINE + 2 - m_strPending.size();
    // nRoom is at least 1 here: a line that could not end within the limit has already failed.
    const char* pLineFeed = static_cast<const char*>(std::memchr(pData, '\n', std::min(nLength, nRoom)));
    const size_t nTake =
        pLineFeed != nullptr ? static_cast<size_t>(pLineFeed - pData) + 1 : std::min(nLength, nRoom);
    m_strPending.append(pData, nTake);
    if (pLineFeed == nullptr)
    {
        const size_t nSize = m_strPending.size();
        // Longer than allowed already, or only the CR of an over-long line could still follow.
        if (nSize > MAX_CHUNK_SIZE_LINE + 1 ||
            (nSize == MAX_CHUNK_SIZE_LINE + 1 && m_strPending.back() != '\r'))
            Fail(ERROR_NETWORK_CHUNK_SIZE_OVER, BodyParsing_Chunked1, __LINE__);
        return nTake;
    }

    const std::string_view line(m_strPending.data(), m_strPending.size() - 1);
    // The line must end in CR LF with no other CR, so a bare LF ending is refused.
    if (line.empty() || line.back() != '\r' || line.find('\r') != line.size() - 1)
    {
        Fail(ERROR_NETWORK_INVALID_CHUNK, BodyParsing_Chunked1, __LINE__);
        return nTake;
    }
    const std::string_view text = line.substr(0, line.size() - 1);
    if (text.size() > MAX_CHUNK_SIZE_LINE)
    {
        Fail(ERROR_NETWORK_CHUNK_SIZE_OVER, BodyParsing_Chunked1, __LINE__);
        return nTake;
    }
    // Hexadecimal digits after leading blanks; a chunk extension (";...") ends them.
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    LONGLONG nChunkSize = 0;
    size_t nDigits = 0;
    // The first non-hex character ends the digits, and whatever follows it is not checked. For
    // example, "1a;ext" gives 26.
    for (; i < text.size(); ++i, ++nDigits)
    {
        const char c = LowerAscii(text[i]);
        const int nDigit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (nDigit < 0)
            break;
        nChunkSize = nChunkSize * 16 + nDigit;
    }
    // No digits at all is no size; sizes that a signed 32-bit count cannot hold are refused.
    if (nDigits == 0 || nChunkSize > 0x7FFFFFFF)
    {
        Fail(ERROR_NETWORK_INVALID_CHUNK, BodyParsing_Chunked1, __LINE__);
        return nTake;
    }
    m_strPending.clear();
    // A size of 0 is the last chunk, and the trailer count starts over.
    if (nChunkSize == 0)
    {
        m_nPhase = PHASE_TRAILER;
        m_nTrailerSize = 0;
    }
    else
    {
        m_nPhase = PHASE_CHUNK_DATA;
        m_nRemain = nChunkSize;
    }
    return nTake;
}

size_t CHttpResponseParser::ConsumeChunkDataEnd(const char* pData, size_t nLength)
{
    // Chunk data is followed by exactly CR LF.
    size_t nTake = 0;
    // m_strPending holds the part of CR LF already seen, so a CR at the end of one feed and an LF
    // at the start of the next pass.
    while (nTake < nLength && m_strPending.size() < 2)
    {
        const char expected = m_strPending.empty() ? '\r' : '\n';
        if (pData[nTake] != expected)
        {
            Fail(ERROR_NETWORK_INVALID_CHUNK, BodyParsing_Chunked1, __LINE__);
            return nTake;
        }
        m_strPending.push_back(pData[nTake++]);
    }
    if (m_strPending.size() == 2)
    {
        m_strPending.clear();
        m_nPhase = PHASE_CHUNK_SIZE;
    }
    return nTake;
}

size_t CHttpResponseParser::ConsumeTrailer(const char* pData, size_t nLength)
{
    // Trailer fields are read past, not used; an empty line ends them and the response.
    size_t nTake = 0;
    while (nTake < nLength)
    {
        const char c = pData[nTake++];
        // Every trailer byte, the final empty line included, counts toward the limit.
        if (++m_nTrailerSize > MAX_HEADER_SIZE)
        {
            Fail(ERROR_NETWORK_HEADER_SIZE_OVER, BodyParsing_Chunked1, __LINE__);
            return nTake;
        }
        if (c != '\n')
        {
            // Only whether the line is empty matters; keep at most its first byte.
            if (m_strPending.size() < 2)
                m_strPending.push_back(c);
            continue;
        }
        // A line is empty when only its CR preceded the LF. For example, "X-Sum: 1\r\n\r\n"
        // completes on the second LF.
        const bool bEmptyLine = m_strPending == "\r";
        m_strPending.clear();
        if (bEmptyLine)
        {
            Complete();
            break;
        }
    }
    return nTake;
}

size_t CHttpResponseParser::ConsumeBody(const char* pData, size_t nLength, IHttpResponseSink& sink)
{
    size_t nTake = nLength;
    // Stream bodies take everything. Counted ones take at most m_nRemain, so with 100 left and 250
    // fed, 100 are taken and the other 150 are left for Feed to mark as bytes after completion.
    if (m_nPhase != PHASE_STREAM)
        nTake = static_cast<size_t>(std::min<LONGLONG>(m_nRemain, static_cast<LONGLONG>(nLength)));
    Deliver(pData, nTake, sink);
    // On a refused piece m_nRemain is left as it was, and a stream body has no count to keep.
    if (m_nError != 0 || m_nPhase == PHASE_STREAM)
        return nTake;
    m_nRemain -= static_cast<LONGLONG>(nTake);
    if (m_nRemain == 0)
    {
        if (m_nPhase == PHASE_CHUNK_DATA)
            m_nPhase = PHASE_CHUNK_DATA_END;
        else
            Complete();
    }
    return nTake;
}

void CHttpResponseParser::Deliver(const char* pData, size_t nLength, IHttpResponseSink& sink)
{
    while (nLength > 0)
    {
        // Pieces are at most 1 MiB each, so 2.5 MiB goes out as 1, 1 and 0.5 MiB, and the first
        // refusal stops the rest.
        const int nPiece = static_cast<int>(std::min<size_t>(nLength, MAX_BODY_PIECE));
        if (!sink.OnResponseBody(pData, nPiece))
        {
            Fail(ERROR_NETWORK_MEMORY_SIZE_OVER, State(), __LINE__);
            return;
        }
        pData += nPiece;
        nLength -= static_cast<size_t>(nPiece);
    }
}

void CHttpResponseParser::Complete()
{
    // Remembered so that a refused completion can put the parser back where it was.
    m_nPhaseBeforeComplete = m_nPhase;
    m_nPhase = PHASE_COMPLETE;
    m_nRemain = 0;
    m_bCompletionPending = true;
}

void CHttpResponseParser::ReportCompletion(IHttpResponseSink& sink)
{
    m_bCompletionPending = false;
    if (!sink.OnResponseComplete())
    {
        // After the refusal IsComplete is false, and State names the phase the response ended in.
        m_nPhase = m_nPhaseBeforeComplete;
        Fail(ERROR_NETWORK_MEMORY_SIZE_OVER, State(), __LINE__);
    }
}

DWORD CHttpResponseParser::OnClose(DWORD nSessionError, IHttpResponseSink& sink)
{
    // A response that already completed is not affected by the close.
    if (m_nPhase == PHASE_COMPLETE)
        return 0;
    if (m_nPhase == PHASE_STREAM)
    {
        // A failed session's flags already say why the body is incomplete.
        if (nSessionError != 0 || m_nError != 0)
            return 0;
        // For a body read until close, the close is its end; the sink can still refuse it.
        Complete();
        ReportCompletion(sink);
        return m_nError;
    }
    // Every other phase, the head phase included, was cut short by the close.
    return ERROR_NETWORK_ABNORMAL_CLOSE;
}

} // namespace YNetwork
