/*
 * Splits a Windows command line into the program name and its arguments, then passes each argument
 * to CCommandLineInfo::ParseParam. The program name follows a simpler rule than the arguments:
 * quotes only switch quoting on and off. Arguments follow the backslash-and-quote escapes.
 * SkipProgramName gives the text after the name, which is used as the argument tail for restart
 * registration.
 */
#include "afxwin.h"

namespace
{
bool IsBlank(wchar_t ch)
{
    // Only space and tab separate tokens.
    return ch == L' ' || ch == L'\t';
}

const wchar_t* SkipBlanks(const wchar_t* p)
{
    while (IsBlank(*p))
    {
        ++p;
    }
    return p;
}

// The program name: up to the closing quote when it starts with one, else up to a blank.
// Returns the end of the name (after a closing quote).
const wchar_t* ReadProgramName(const wchar_t* p, CString* name)
{
    // Quotes are dropped, not copied: "\"C:\Program Files\a.exe\" x" gives the name C:\Program
    // Files\a.exe and stops at the blank before x.
    bool quoted = false;
    for (; *p != L'\0'; ++p)
    {
        if (*p == L'"')
        {
            quoted = !quoted;
            continue;
        }
        if (!quoted && IsBlank(*p))
        {
            break;
        }
        if (name != nullptr)
        {
            name->AppendChar(*p);
        }
    }
    return p;
}

// One argument after the program name; p points at its first character.
const wchar_t* ReadArgument(const wchar_t* p, CString& argument)
{
    bool quoted = false;
    for (;;)
    {
        // Backslashes count as plain characters unless a quote follows them.
        int backslashes = 0;
        while (*p == L'\\')
        {
            ++p;
            ++backslashes;
        }
        bool copy = true;
        if (*p == L'"')
        {
            // An even count leaves the quote as a delimiter and an odd count escapes it: 3
            // backslashes then a quote give one backslash and a literal quote, while 4 give two
            // backslashes and toggle quoting.
            if (backslashes % 2 == 0)
            {
                if (quoted && p[1] == L'"')
                {
                    ++p; // a doubled quote inside quotes stands for one quote
                }
                else
                {
                    copy = false;
                    quoted = !quoted;
                }
            }
            backslashes /= 2;
        }
        for (; backslashes > 0; --backslashes)
        {
            argument.AppendChar(L'\\');
        }
        // The pointer is left on the terminator or separating blank, so the caller's SkipBlanks
        // takes over from there.
        if (*p == L'\0' || (!quoted && IsBlank(*p)))
        {
            return p;
        }
        if (copy)
        {
            argument.AppendChar(*p);
        }
        ++p;
    }
}
} // namespace

void CCommandLineInfo::ParseParam(const wchar_t* pszParam, BOOL bFlag, BOOL)
{
    // Only the first argument that is not a flag is kept; later ones and all flags are ignored.
    if (!bFlag && m_strFileName.IsEmpty())
    {
        m_strFileName = pszParam;
    }
}

std::vector<CString> SplitCommandLine(const wchar_t* commandLine)
{
    std::vector<CString> arguments;
    // Null yields no elements; otherwise element 0 is always the program name, even when it is
    // empty.
    if (commandLine == nullptr)
    {
        return arguments;
    }
    CString program;
    const wchar_t* p = ReadProgramName(commandLine, &program);
    arguments.push_back(program);
    // Trailing blanks add no argument, but a quoted pair such as "" adds an empty one.
    for (p = SkipBlanks(p); *p != L'\0'; p = SkipBlanks(p))
    {
        CString argument;
        p = ReadArgument(p, argument);
        arguments.push_back(argument);
    }
    return arguments;
}

void ParseCommandLineText(CCommandLineInfo& rInfo, const wchar_t* commandLine)
{
    const std::vector<CString> arguments = SplitCommandLine(commandLine);
    for (size_t i = 1; i < arguments.size(); ++i)
    {
        const wchar_t* param = arguments[i].GetString();
        BOOL bFlag = FALSE;
        // A leading '-' or '/' marks a flag and is stripped, so "/p" arrives as "p" with bFlag
        // TRUE. The third argument is TRUE only for the last token.
        if (*param == L'-' || *param == L'/')
        {
            bFlag = TRUE;
            ++param;
        }
        rInfo.ParseParam(param, bFlag, i + 1 == arguments.size());
    }
}

const wchar_t* SkipProgramName(const wchar_t* commandLine)
{
    if (commandLine == nullptr)
    {
        return L"";
    }
    return SkipBlanks(ReadProgramName(commandLine, nullptr));
}
