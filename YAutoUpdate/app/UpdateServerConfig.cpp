#include "UpdateServerConfig.h"

#include "IniFile.h"
#include "NumberText.h"
#include "ProcessLogger.h"

#include <cstdlib>

namespace
{
constexpr wchar_t kConfigFile[] = L"config.ini";

CString ReadSetting(const wchar_t* section, const wchar_t* key, const CString& defaultValue)
{
    return YCommon::ReadIniString(kConfigFile, section, key, defaultValue);
}

std::uint16_t ReadPort(const wchar_t* section)
{
    const CString text = ReadSetting(section, L"Port", L"443");
    if (!YCommon::IsNumericString(text))
    {
        return kDefaultUpdateServerPort;
    }
    // The run time's reading: leading blanks and a sign, then digits up to the first other
    // character ("1,000" is 1); an out-of-range number keeps its low 16 bits.
    return static_cast<std::uint16_t>(static_cast<unsigned>(_wtoi(text)) & 0xFFFFu);
}

CString ReadLaunchPath(const CString& defaultValue)
{
    const CString path = ReadSetting(L"Program", L"Launch", defaultValue);
    if (path.Find(L'"') < 0)
    {
        return path;
    }
    try
    {
        // The logger's first use may fail to set up; the settings must load regardless.
        GetLogger().Warn(CString(L"Invalid launch path in config.ini: ") + path);
    }
    catch (...)
    {
    }
    return defaultValue;
}
} // namespace

UpdateServerConfig LoadUpdateServerConfig()
{
    UpdateServerConfig config;
    config.strUpdaterIP = ReadSetting(L"Updater", L"IP", config.strUpdaterIP);
    config.nUpdaterPort = ReadPort(L"Updater");
    config.strUpdaterVersion = ReadSetting(L"Updater", L"Version", config.strUpdaterVersion);
    config.strYCommonIP = ReadSetting(L"YCommon", L"IP", config.strYCommonIP);
    config.nYCommonPort = ReadPort(L"YCommon");
    config.strYCommonVersion = ReadSetting(L"YCommon", L"Version", config.strYCommonVersion);
    config.strProgramIP = ReadSetting(L"Program", L"IP", config.strProgramIP);
    config.nProgramPort = ReadPort(L"Program");
    config.strProgramVersion = ReadSetting(L"Program", L"Version", config.strProgramVersion);
    config.strLaunchPath = ReadLaunchPath(config.strLaunchPath);
    return config;
}
