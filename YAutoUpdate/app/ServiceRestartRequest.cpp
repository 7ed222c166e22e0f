/*
 * Turns the restart request into the JSON text the service reads. Beside it is a hand-written
 * UTF-16 to UTF-8 converter for callers that build the request's strings from wide text.
 */
#include "ServiceRestartRequest.h"

#include <nlohmann/json.hpp>

namespace
{

constexpr int PROTOCOL_TYPE_RESTART = 2;
constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// Encodes by range: below 0x80 one byte, below 0x800 two (U+00E9 gives C3 A9), below 0x10000
// three, else four. Its callers pass at most 0x10FFFF.
void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80)
    {
        out += static_cast<char>(c);
    }
    else if (c < 0x800)
    {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    else if (c < 0x10000)
    {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    else
    {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool IsHighSurrogate(char32_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}

bool IsLowSurrogate(char32_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

} // namespace

std::string WideToUtf8Replacing(const std::wstring& text)
{
    // Done by hand: the system's converter keeps a lone surrogate on some releases, and the
    // serialiser then refuses the whole text.
    std::string out;
    // Each UTF-16 unit yields at most three bytes, and a pair of units four, so this reserves
    // enough for the whole text.
    out.reserve(text.size() * 3);
    for (size_t i = 0; i < text.size(); ++i)
    {
        // Going through char16_t reads each unit as an unsigned 16-bit value.
        const char32_t c = static_cast<char16_t>(text[i]);
        if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(static_cast<char16_t>(text[i + 1])))
        {
            const char32_t low = static_cast<char16_t>(text[++i]);
            // A valid pair is combined: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600,
            // written as four bytes.
            AppendUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
        }
        else if (IsHighSurrogate(c) || IsLowSurrogate(c))
        {
            AppendUtf8(out, REPLACEMENT_CHARACTER);
        }
        else
        {
            AppendUtf8(out, c);
        }
    }
    return out;
}

std::string SerializeServiceRestartRequest(const ServiceRestartRequest& request)
{
    // The default object keeps its members sorted by name, which is the order the service reads.
    nlohmann::json object;
    object["launchFilePath"] = request.launchFilePath;
    object["parameter"] = request.parameter;
    object["protocolType"] = PROTOCOL_TYPE_RESTART;
    object["runAsAdmin"] = request.runAsAdmin;
    // Compact output without ASCII escaping; the replace handler turns invalid UTF-8 into U+FFFD
    // rather than throwing.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
