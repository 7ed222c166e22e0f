/*
 * Reads the logging client's two settings from the INI file and converts each to ANSI text; a
 * value that is absent becomes an empty string.
 */
#include "LoggingClientSettings.h"

#include "IniFile.h"
#include "TextConversion.h"

namespace
{

std::string ReadSetting(const wchar_t* key)
{
    const CStringA value =
        YCommon::ToAnsiString(YCommon::ReadIniString(L"config.ini", L"LogCollector", key, L""));
    return std::string(value.GetString(), static_cast<size_t>(value.GetLength()));
}

} // namespace

LoggingClientSettings ReadLoggingClientSettings()
{
    LoggingClientSettings settings;
    settings.collectorHost = ReadSetting(L"Host");
    settings.projectKey = ReadSetting(L"ProjectKey");
    return settings;
}
