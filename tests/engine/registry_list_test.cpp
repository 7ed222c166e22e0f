/*
 * Tests BuiltinUpdater's RegisterRegistryList, which writes a list of entries, each holding a full
 * path such as HKCU\Software\x\name, a type name and a value text. It also tests ParseRegistryKey,
 * which splits such a path into hive, subkey and value name. The list returns 1 when every value
 * already held its text and 0 once any value was written, and it logs which case applied;
 * REG_DWORD text is read as a decimal 32-bit number. A wrong path or type name throws, and a
 * refused write throws AutoUpdateNoPermissionException. The fixture works in a per-process key
 * under HKCU and reads results back with RegGetValueW.
 */
#include "BuiltinUpdater.h"
#include "InstallSystemApi.h"
#include "RegistryList.h"
#include "UpdateExceptions.h"

#include "install_test_support.h"

#include "daily_log.h"
#include "exception_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{

// Builds a list entry in field order: full path, type name, value text.
kovex::_FileInfoRegistry Value(const std::wstring& key, const std::wstring& type, const std::wstring& value)
{
    return kovex::_FileInfoRegistry{key, type, value};
}

// A key of the test's own under HKCU, removed at the end.
class RegistryListTest : public testing::Test
{
protected:
    RegistryListTest() : m_updater(nullptr, nullptr, L"YauRegistryListTest") {}
    ~RegistryListTest() override { ::RegDeleteTreeW(HKEY_CURRENT_USER, m_subKey.c_str()); }

    // The value name goes after the last backslash, where ParseRegistryKey takes it.
    std::wstring Key(const std::wstring& valueName) const { return L"HKCU\\" + m_subKey + L"\\" + valueName; }

    DWORD TypeOf(const std::wstring& valueName) const
    {
        // RRF_RT_ANY with RRF_NOEXPAND reports the type a value is stored with.
        DWORD type = REG_NONE;
        ::RegGetValueW(HKEY_CURRENT_USER, m_subKey.c_str(), valueName.c_str(), RRF_RT_ANY | RRF_NOEXPAND,
                       &type, nullptr, nullptr);
        return type;
    }
    std::wstring StringOf(const std::wstring& valueName) const
    {
        // 256 characters cover every text these tests write.
        wchar_t text[256] = {};
        DWORD bytes = sizeof(text);
        ::RegGetValueW(HKEY_CURRENT_USER, m_subKey.c_str(), valueName.c_str(), RRF_RT_REG_SZ, nullptr, text,
                       &bytes);
        return text;
    }
    DWORD DwordOf(const std::wstring& valueName) const
    {
        DWORD value = 0;
        DWORD bytes = sizeof(value);
        ::RegGetValueW(HKEY_CURRENT_USER, m_subKey.c_str(), valueName.c_str(), RRF_RT_REG_DWORD, nullptr,
                       &value, &bytes);
        return value;
    }
    // Writes raw bytes of any type; RegSetKeyValueW creates a missing key, so a test can lay down
    // a value before the list runs.
    void Put(const std::wstring& valueName, DWORD type, const void* data, DWORD bytes) const
    {
        ::RegSetKeyValueW(HKEY_CURRENT_USER, m_subKey.c_str(), valueName.c_str(), type, data, bytes);
    }

    // The process id keeps concurrent runs apart; because each step deletes this key, the list
    // itself must create it again.
    const std::wstring m_subKey =
        L"Software\\YauRegistryListTest-" + std::to_wstring(::GetCurrentProcessId()) + L"\\deeper";
    BuiltinUpdater m_updater;
};

TEST_F(RegistryListTest, StringValueIsWrittenOnlyWhenItDiffers)
{
    struct Step
    {
        const char* name;
        const wchar_t* before; // null: the value does not exist
        int result;
        std::string logLine;
    };
    // 0 means the list wrote the value, 1 that the text was already there; the log lines must
    // match word for word, spelling included.
    const Step steps[] = {
        {"missing (with its key)", nullptr, 0, "Registry value is written: abc"},
        {"already there", L"abc", 1, "Registy value is already updated: abc"},
        {"another text", L"xyz", 0, "Registry value is updated (xyz -> abc)"},
    };
    for (const Step& s : steps)
    {
        ::RegDeleteTreeW(HKEY_CURRENT_USER, m_subKey.c_str());
        if (s.before != nullptr)
            Put(L"text", REG_SZ, s.before, static_cast<DWORD>((wcslen(s.before) + 1) * sizeof(wchar_t)));
        const test_support::DailyLogTail log;
        EXPECT_EQ(m_updater.RegisterRegistryList({Value(Key(L"text"), L"REG_SZ", L"abc")}), s.result)
            << s.name;
        EXPECT_EQ(StringOf(L"text"), L"abc") << s.name;
        EXPECT_TRUE(log.Contains(s.logLine)) << s.name << ": " << log.Text();
    }
}

TEST_F(RegistryListTest, NumberValueIsComparedAsThirtyTwoBits)
{
    const DWORD minusOne = 0xFFFFFFFF;
    const std::uint64_t wideMinusOne = 0xFFFFFFFF;
    const DWORD five = 5;
    struct Step
    {
        const char* name;
        std::wstring text;
        DWORD typeBefore; // REG_NONE: the value does not exist
        const void* before;
        DWORD beforeBytes;
        int result;
        DWORD after;
        std::string logLine;
    };
    // Traces: "-1" becomes 0xFFFFFFFF, logged unsigned as 4294967295 when written but signed as -1
    // when updated or equal. A REG_QWORD 0xFFFFFFFF counts as equal because only 32 bits are
    // compared. "0x10" yields 0 because hex is not read, and " +7" yields 7. A REG_SZ value is
    // treated as missing rather than as a number to compare.
    const Step steps[] = {
        {"missing", L"-1", REG_NONE, nullptr, 0, 0, minusOne, "Registry value is written: 4294967295"},
        {"different", L"-1", REG_DWORD, &five, 4, 0, minusOne, "Registry value is updated (5 -> -1)"},
        {"equal", L"-1", REG_DWORD, &minusOne, 4, 1, minusOne, "Registy value is already updated: -1"},
        {"equal 64-bit value", L"-1", REG_QWORD, &wideMinusOne, 8, 1, minusOne,
         "Registy value is already updated"},
        {"no hexadecimal", L"0x10", REG_NONE, nullptr, 0, 0, 0, "Registry value is written: 0"},
        {"a string where a number belongs", L" +7", REG_SZ, L"7", 4, 0, 7, "Registry value is written: 7"},
    };
    for (const Step& s : steps)
    {
        ::RegDeleteTreeW(HKEY_CURRENT_USER, m_subKey.c_str());
        if (s.typeBefore != REG_NONE)
            Put(L"number", s.typeBefore, s.before, s.beforeBytes);
        const test_support::DailyLogTail log;
        EXPECT_EQ(m_updater.RegisterRegistryList({Value(Key(L"number"), L"REG_DWORD", s.text)}), s.result)
            << s.name;
        // Only a write must leave the value as REG_DWORD; the equal QWORD keeps its type.
        if (s.result == 0)
        {
            EXPECT_EQ(TypeOf(L"number"), static_cast<DWORD>(REG_DWORD)) << s.name;
        }
        // DwordOf reads only REG_DWORD, so the QWORD case has nothing it can compare.
        if (s.typeBefore != REG_QWORD)
        {
            EXPECT_EQ(DwordOf(L"number"), s.after) << s.name;
        }
        EXPECT_TRUE(log.Contains(s.logLine)) << s.name << ": " << log.Text();
    }
}

TEST_F(RegistryListTest, ValuesAreHandledInOrderAndAnyWriteCounts)
{
    // An empty list writes nothing and so returns 1.
    EXPECT_EQ(m_updater.RegisterRegistryList({}), 1);
    // 4 bytes hold "s" and its terminator; the value matches the list's text, so that entry is
    // skipped.
    Put(L"same", REG_SZ, L"s", 4);
    // One unchanged value and one new value: the second entry is still reached, and its single
    // write makes the result 0.
    EXPECT_EQ(m_updater.RegisterRegistryList(
                  {Value(Key(L"same"), L"REG_SZ", L"s"), Value(Key(L"new"), L"REG_DWORD", L"12")}),
              0);
    EXPECT_EQ(DwordOf(L"new"), 12u);
}

TEST(ParseRegistryKey, SplitsAtTheFirstAndTheLastBackslash)
{
    struct Case
    {
        std::wstring key;
        bool parses;
        HKEY root;
        const wchar_t* subKey;
        const wchar_t* valueName;
    };
    // The hive ends at the first backslash and the value name starts after the last one, so one
    // backslash gives an empty subkey and a trailing one an empty value name. Only upper-case
    // short hive names are accepted, and a path with no backslash fails.
    const Case cases[] = {
        {L"HKLM\\SOFTWARE\\TOLKA Rarar\\KOVEX\\version", true, HKEY_LOCAL_MACHINE,
         L"SOFTWARE\\TOLKA Rarar\\KOVEX", L"version"},
        {L"HKCU\\name", true, HKEY_CURRENT_USER, L"", L"name"},
        {L"HKCR\\.ylock\\", true, HKEY_CLASSES_ROOT, L".ylock", L""},
        {L"HKU\\a\\b", true, HKEY_USERS, L"a", L"b"},
        {L"HKCC\\a\\b", true, HKEY_CURRENT_CONFIG, L"a", L"b"},
        {L"hklm\\a\\b", false, nullptr, nullptr, nullptr},
        {L"HKEY_LOCAL_MACHINE\\a\\b", false, nullptr, nullptr, nullptr},
        {L"HKLM", false, nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases)
    {
        RegistryTarget target;
        // Narrowing copy used only for messages; every key here is plain ASCII.
        const std::string name(c.key.begin(), c.key.end());
        ASSERT_EQ(ParseRegistryKey(c.key, target), c.parses) << name;
        if (!c.parses)
            continue;
        EXPECT_EQ(target.root, c.root) << name;
        EXPECT_EQ(target.subKey, c.subKey) << name;
        EXPECT_EQ(target.valueName, c.valueName) << name;
    }
}

TEST_F(RegistryListTest, WrongEntriesStopTheList)
{
    struct Case
    {
        kovex::_FileInfoRegistry entry;
        std::string expected;
    };
    // Type names are case-sensitive too; the last entry is wrong in both path and type, and its
    // message shows that the path is checked first.
    const Case cases[] = {
        {Value(L"hkcu\\Software\\x", L"REG_SZ", L"a"), "Wrong registry path: hkcu\\Software\\x"},
        {Value(L"HKEY_CURRENT_USER\\Software\\x", L"REG_SZ", L"a"),
         "Wrong registry path: HKEY_CURRENT_USER\\Software\\x"},
        {Value(Key(L"x"), L"reg_sz", L"a"), "Wrong registry value type"},
        {Value(L"HKXX\\a\\b", L"REG_BINARY", L"a"), "Wrong registry path: HKXX\\a\\b"}, // the path first
    };
    for (const Case& c : cases)
        EXPECT_EQ(test_support::MessageOf([&] { m_updater.RegisterRegistryList({c.entry}); }), c.expected);
}

TEST_F(RegistryListTest, SingleBackslashWritesInTheHivesRoot)
{
    const std::wstring name = L"YauRegistryListTest-" + std::to_wstring(::GetCurrentProcessId());
    // With a single backslash the subkey is empty, so the value lands directly in
    // HKEY_CURRENT_USER and is deleted by hand below.
    EXPECT_EQ(m_updater.RegisterRegistryList({Value(L"HKCU\\" + name, L"REG_SZ", L"root")}), 0);
    wchar_t text[32] = {};
    DWORD bytes = sizeof(text);
    EXPECT_EQ(::RegGetValueW(HKEY_CURRENT_USER, nullptr, name.c_str(), RRF_RT_REG_SZ, nullptr, text, &bytes),
              ERROR_SUCCESS);
    EXPECT_STREQ(text, L"root");
    ::RegDeleteValueW(HKEY_CURRENT_USER, name.c_str());
}

// Global so the capture-free hook can read it; each case sets it before its calls.
LSTATUS g_writeStatus = ERROR_SUCCESS;

TEST_F(RegistryListTest, RefusedWritesAskForTheElevatedRun)
{
    InstallSystemApi api = RealInstallSystemApi();
    // Every write through the seam returns the chosen status without touching the registry.
    api.RegSetKeyValueW = [](HKEY, LPCWSTR, LPCWSTR, DWORD, LPCVOID, DWORD) -> LSTATUS {
        return g_writeStatus;
    };
    const CInstallSystemApiOverride override(api);

    struct Case
    {
        LSTATUS status;
        const char* expected;
    };
    // Access denied and any other error both throw AutoUpdateNoPermissionException, told apart
    // only by their text; an exception of another type would escape and fail the test.
    const Case cases[] = {
        {ERROR_ACCESS_DENIED, "Reg set key value need admin"},
        {ERROR_BADKEY, "Reg set key value fail"},
    };
    for (const Case& c : cases)
    {
        g_writeStatus = c.status;
        // The string and the number write paths must both report the refusal the same way.
        for (const wchar_t* type : {L"REG_SZ", L"REG_DWORD"})
        {
            try
            {
                m_updater.RegisterRegistryList({Value(Key(L"refused"), type, L"1")});
                ADD_FAILURE() << "no exception";
            }
            catch (const AutoUpdateNoPermissionException& e)
            {
                EXPECT_STREQ(e.what(), c.expected);
            }
        }
    }
}

} // namespace
