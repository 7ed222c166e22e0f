/*
 * Skips the program path at the start of a command line, then the white space after it, and
 * returns a pointer into the same text.
 */
#include "CommandLineText.h"

#include <cwctype>

namespace YCommon
{

const wchar_t* AfterProgramPath(const wchar_t* commandLine)
{
    const wchar_t* at = commandLine;
    if (*at == L'"')
    {
        ++at;
        while (*at != L'\0' && *at != L'"')
            ++at;
        // An unclosed quote leaves at on the terminator, so the result is empty text.
        if (*at == L'"')
            ++at;
    }
    else
    {
        while (*at != L'\0' && !std::iswspace(*at))
            ++at;
    }
    while (*at != L'\0' && std::iswspace(*at))
        ++at;
    return at;
}

} // namespace YCommon
