#pragma once
// The one request the launcher sends to the YCommon service: start this program again, with
// these arguments, with administrator rights.
#include <string>

struct ServiceRestartRequest
{
    std::string launchFilePath; // UTF-8
    std::string parameter;
    bool runAsAdmin = true;
};

// The request as compact JSON, members in the order of their names ("launchFilePath",
// "parameter", "protocolType" = 2, "runAsAdmin"), non-ASCII characters as raw UTF-8; bytes
// that are not valid UTF-8 become U+FFFD. Throws only std::bad_alloc.
std::string SerializeServiceRestartRequest(const ServiceRestartRequest& request);

// UTF-8 of a wide text; a lone surrogate becomes U+FFFD instead of failing the conversion.
std::string WideToUtf8Replacing(const std::wstring& text);
