#pragma once
// Command-line tokens handed to a parser object.
#include <windows.h>
#include <atlstr.h>
#include <vector>

// Receives the command line one token at a time (CWinApp::ParseCommandLine).
class CCommandLineInfo
{
public:
    CCommandLineInfo() = default;
    virtual ~CCommandLineInfo() = default;

    // One token after the program name. bFlag: the token began with "-" or "/", which pszParam
    // no longer holds. bLast: no token follows. The base keeps the first token that is not a
    // flag as m_strFileName and ignores the rest.
    virtual void ParseParam(const wchar_t* pszParam, BOOL bFlag, BOOL bLast);

    CString m_strFileName;
};

// Splits a whole command line (program name first) into its arguments the way the C run time
// builds argv: blanks separate, double quotes group, 2n backslashes before a quote give n
// backslashes and a quote that groups, 2n+1 give n backslashes and a literal quote, a doubled
// quote inside quotes gives one quote; the program name ends at the first blank outside quotes
// and knows no backslash escapes.
std::vector<CString> SplitCommandLine(const wchar_t* commandLine);

// Hands every argument after the program name to rInfo.ParseParam, in order.
void ParseCommandLineText(CCommandLineInfo& rInfo, const wchar_t* commandLine);

// The part of a command line after the program name and the blanks that follow it.
const wchar_t* SkipProgramName(const wchar_t* commandLine);
