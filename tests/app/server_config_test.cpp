// The server settings, read from a real "config.ini" beside this test program (removed again
// afterwards; one that was there before comes back).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ModulePaths.h"
#include "UpdateServerConfig.h"
#include "daily_log.h"
#include "file_bytes.h"

namespace
{
class ConfigBesideExecutable : public ::testing::Test
{
protected:
    ConfigBesideExecutable() : m_path(YCommon::GetModuleFolderPath(L"config.ini").GetString())
    {
        if (::GetFileAttributesW(m_path.c_str()) != INVALID_FILE_ATTRIBUTES)
        {
            m_saved = test_support::ReadFileBytes(m_path);
            m_hadFile = true;
        }
        ::DeleteFileW(m_path.c_str());
    }
    ~ConfigBesideExecutable() override
    {
        ::DeleteFileW(m_path.c_str());
        if (m_hadFile)
        {
            test_support::WriteFileBytes(m_path, m_saved);
        }
    }

    // Replaces the file with these lines (ASCII, CR LF).
    void Write(const std::string& lines)
    {
        ASSERT_TRUE(test_support::WriteFileBytes(m_path, lines)) << ::GetLastError();
    }

private:
    std::wstring m_path;
    bool m_hadFile = false;
    std::string m_saved;
};

// The same port in all three sections, so that each section's reading is checked.
std::string PortsFile(const std::string& port)
{
    std::string lines;
    for (const char* section : {"Updater", "YCommon", "Program"})
    {
        lines += std::string("[") + section + "]\r\nPort=" + port + "\r\n";
    }
    return lines;
}

TEST_F(ConfigBesideExecutable, WithoutTheFileEverySettingIsBuiltIn)
{
    const UpdateServerConfig config = LoadUpdateServerConfig();
    for (const CString* host : {&config.strUpdaterIP, &config.strYCommonIP, &config.strProgramIP})
    {
        EXPECT_EQ(*host, L"update.kovex.example");
    }
    for (const std::uint16_t port : {config.nUpdaterPort, config.nYCommonPort, config.nProgramPort})
    {
        EXPECT_EQ(port, 443);
    }
    for (const CString* channel :
         {&config.strUpdaterVersion, &config.strYCommonVersion, &config.strProgramVersion})
    {
        EXPECT_EQ(*channel, L"real");
    }
    EXPECT_EQ(config.strProductCode, L"KOVEX3.0_ARM64");
    EXPECT_EQ(config.strPackageType, L"app");
    EXPECT_EQ(config.strLaunchPath, L"%MAIN_PATH%\\KOVEXExplorer_ARM64_MT.exe");
}

TEST_F(ConfigBesideExecutable, EachKeyFillsItsOwnField)
{
    Write("[Updater]\r\nIP=updater.test\r\nPort=1001\r\nVersion=beta-u\r\n"
          "[YCommon]\r\nIP=ycommon.test\r\nPort=1002\r\nVersion=beta-y\r\n"
          "[Program]\r\nIP=program.test\r\nPort=1003\r\nVersion=beta-p\r\n"
          "Launch=C:\\Program Files\\KOVEX\\Client.exe\r\n"
          // Not settings: the product code and package type are fixed.
          "ProductCode=OTHER\r\nPackageType=zip\r\n");
    const UpdateServerConfig config = LoadUpdateServerConfig();
    EXPECT_EQ(config.strUpdaterIP, L"updater.test");
    EXPECT_EQ(config.nUpdaterPort, 1001);
    EXPECT_EQ(config.strUpdaterVersion, L"beta-u");
    EXPECT_EQ(config.strYCommonIP, L"ycommon.test");
    EXPECT_EQ(config.nYCommonPort, 1002);
    EXPECT_EQ(config.strYCommonVersion, L"beta-y");
    EXPECT_EQ(config.strProgramIP, L"program.test");
    EXPECT_EQ(config.nProgramPort, 1003);
    EXPECT_EQ(config.strProgramVersion, L"beta-p");
    EXPECT_EQ(config.strLaunchPath, L"C:\\Program Files\\KOVEX\\Client.exe");
    EXPECT_EQ(config.strProductCode, L"KOVEX3.0_ARM64");
    EXPECT_EQ(config.strPackageType, L"app");
}

TEST_F(ConfigBesideExecutable, AMissingKeyKeepsItsBuiltInValue)
{
    Write("[Updater]\r\nIP=updater.test\r\n[Program]\r\nPort=8443\r\n");
    const UpdateServerConfig config = LoadUpdateServerConfig();
    EXPECT_EQ(config.strUpdaterIP, L"updater.test");
    EXPECT_EQ(config.nUpdaterPort, 443);
    EXPECT_EQ(config.strUpdaterVersion, L"real");
    EXPECT_EQ(config.strYCommonIP, L"update.kovex.example");
    EXPECT_EQ(config.nYCommonPort, 443);
    EXPECT_EQ(config.strProgramIP, L"update.kovex.example");
    EXPECT_EQ(config.nProgramPort, 8443);
    EXPECT_EQ(config.strProgramVersion, L"real");
    EXPECT_EQ(config.strLaunchPath, L"%MAIN_PATH%\\KOVEXExplorer_ARM64_MT.exe");
}

TEST_F(ConfigBesideExecutable, APortIsTheLeadingIntegerOfANumberElse443)
{
    struct PortCase
    {
        const char* value;
        std::uint16_t expected;
    };
    const PortCase cases[] = {
        {"8443", 8443},   {"", 443},                  // present but blank
        {"abc", 443},                                 // letters
        {"12ab", 443},                                // not a number as a whole
        {"0x50", 443},                                // no hexadecimal
        {"1,000", 1},                                 // a number with a group separator, read up to the comma
        {"70000", 4464},                              // low 16 bits
        {"65535", 65535}, {"-1", 65535},              // a sign is read; the low 16 bits of -1
        {"+80", 80},      {" 443 ", 443}, {"8e3", 8}, // a number with an exponent, read up to the "e"
    };
    for (const PortCase& c : cases)
    {
        Write(PortsFile(c.value));
        const UpdateServerConfig config = LoadUpdateServerConfig();
        EXPECT_EQ(config.nUpdaterPort, c.expected) << "Port=" << c.value;
        EXPECT_EQ(config.nYCommonPort, c.expected) << "Port=" << c.value;
        EXPECT_EQ(config.nProgramPort, c.expected) << "Port=" << c.value;
    }
}

TEST_F(ConfigBesideExecutable, ALaunchPathWithADoubleQuoteIsRejectedAndLogged)
{
    const std::string marker =
        "yau-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(::GetTickCount64());
    const test_support::DailyLogTail log;
    struct LaunchCase
    {
        std::string value;     // as written in the file
        std::wstring expected; // empty: the built-in path, with a log line
    };
    const LaunchCase cases[] = {
        {"%MAIN_PATH%\\Other.exe", L"%MAIN_PATH%\\Other.exe"},
        // A pair of quotes around the whole value is not part of it.
        {"\"C:\\Program Files\\KOVEX\\Client.exe\"", L"C:\\Program Files\\KOVEX\\Client.exe"},
        {"C:\\a.exe\" -evil \"" + marker + "-inside.exe", L""},
        {"\"C:\\a.exe\" " + marker + "-after", L""},
        {marker + "-end.exe\"", L""},
    };
    for (const LaunchCase& c : cases)
    {
        Write("[Program]\r\nLaunch=" + c.value + "\r\n");
        const UpdateServerConfig config = LoadUpdateServerConfig();
        const std::wstring expected =
            c.expected.empty() ? std::wstring(L"%MAIN_PATH%\\KOVEXExplorer_ARM64_MT.exe") : c.expected;
        EXPECT_EQ(std::wstring(config.strLaunchPath.GetString()), expected) << c.value;
        if (c.expected.empty())
        {
            EXPECT_TRUE(log.Contains("Invalid launch path in config.ini: " + c.value))
                << "no log line for " << c.value;
        }
    }
}
} // namespace
