/*
 * Sets a launcher option for each flag token that matches a known option name, ignoring case, then
 * passes every token on to the framework's own parser.
 */
#include "AutoUpdateCommandLine.h"

#include <cwchar>

void AutoUpdateCommandLine::ParseParam(const wchar_t* pszParam, BOOL bFlag, BOOL bLast)
{
    if (bFlag && pszParam != nullptr)
    {
        struct Option
        {
            const wchar_t* name;
            bool AutoUpdateCommandLine::*flag;
        };
        static constexpr Option kOptions[] = {
            {L"initial_install", &AutoUpdateCommandLine::m_bInitialInstall},
            {L"ignore_self_update", &AutoUpdateCommandLine::m_bIgnoreSelfUpdate},
            {L"uninstall", &AutoUpdateCommandLine::m_bUninstall},
            {L"update", &AutoUpdateCommandLine::m_bUpdate},
        };
        // Each entry points at the member it sets, so a flag can match at most one option; a flag
        // that matches none sets nothing.
        for (const Option& option : kOptions)
        {
            if (_wcsicmp(pszParam, option.name) == 0)
            {
                this->*option.flag = true;
            }
        }
    }
    CCommandLineInfo::ParseParam(pszParam, bFlag, bLast);
}
