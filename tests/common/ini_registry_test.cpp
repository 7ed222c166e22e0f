// Ini files and registry values, against real files and the prefix's real registry. Keys are
// made under a test-only subkey and removed afterwards.
#include "FileHelpers.h"
#include "IniFile.h"
#include "ModulePaths.h"
#include "Registry.h"

#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace
{

using test_support::ScratchFolder;

// ---- ini files ----

CString WithForwardSlashes(CString path)
{
    // Replace works on the copy taken by value, so the caller's path keeps its backslashes.
    path.Replace(L'\\', L'/');
    return path;
}

TEST(IniFile, WritesAndReadsBackWithEitherSeparator)
{
    const ScratchFolder scratch;
    const CString path = (scratch / L"settings.ini").c_str();
    ASSERT_TRUE(YCommon::WriteIniString(WithForwardSlashes(path), L"Program", L"IP", L"update.example"));
    EXPECT_EQ(YCommon::ReadIniString(path, L"Program", L"IP", L"none"), L"update.example");
    EXPECT_EQ(YCommon::ReadIniString(WithForwardSlashes(path), L"Program", L"IP", L"none"),
              L"update.example");
    // A key missing from an existing file gives the caller's default; a missing file does the
    // same.
    EXPECT_EQ(YCommon::ReadIniString(path, L"Program", L"Port", L"443"), L"443");
    EXPECT_EQ(YCommon::ReadIniString((scratch / L"missing.ini").c_str(), L"Program", L"IP", L"none"),
              L"none");
}

TEST(IniFile, APathWithoutDriveLiesBesideTheExecutable)
{
    CString name;
    name.Format(L"yau_ini_probe_%lu.ini", ::GetCurrentProcessId());
    // The full path where a drive-less name is expected to land: beside the running executable.
    const CString besideExecutable = YCommon::GetModuleFolderPath(name);
    // The write uses a leading /, and the reads below use the bare name and a leading \. All three
    // must reach the one file beside the executable.
    ASSERT_TRUE(YCommon::WriteIniString(L"/" + name, L"S", L"K", L"beside"));
    EXPECT_TRUE(YCommon::IsFileExist(besideExecutable));
    EXPECT_EQ(YCommon::ReadIniString(name, L"S", L"K", L""), L"beside");
    EXPECT_EQ(YCommon::ReadIniString(L"\\" + name, L"S", L"K", L""), L"beside");
    ::DeleteFileW(besideExecutable);
}

TEST(IniFile, WritingIntoAMissingFolderCreatesIt)
{
    const ScratchFolder scratch;
    const CString path = (scratch / L"new\\deeper\\x.ini").c_str();
    // Neither new nor deeper exists beforehand, so the write itself must create both folders.
    ASSERT_TRUE(YCommon::WriteIniString(path, L"S", L"K", L"v"));
    EXPECT_EQ(YCommon::ReadIniString(path, L"S", L"K", L""), L"v");
}

TEST(IniFile, TheTextNULLDeletesAKeyOrASection)
{
    const ScratchFolder scratch;
    const CString path = (scratch / L"d.ini").c_str();
    ASSERT_TRUE(YCommon::WriteIniString(path, L"A", L"one", L"1"));
    ASSERT_TRUE(YCommon::WriteIniString(path, L"A", L"two", L"2"));
    ASSERT_TRUE(YCommon::WriteIniString(path, L"B", L"three", L"3"));

    // The value text NULL removes only the key one; two in the same section survives.
    ASSERT_TRUE(YCommon::WriteIniString(path, L"A", L"one", L"NULL"));
    EXPECT_EQ(YCommon::ReadIniString(path, L"A", L"one", L"gone"), L"gone");
    EXPECT_EQ(YCommon::ReadIniString(path, L"A", L"two", L"gone"), L"2");

    // NULL as the key name removes all of section A, so two goes as well, while section B is left
    // untouched.
    ASSERT_TRUE(YCommon::WriteIniString(path, L"A", L"NULL", L"anything"));
    EXPECT_EQ(YCommon::ReadIniString(path, L"A", L"two", L"gone"), L"gone");
    EXPECT_EQ(YCommon::ReadIniString(path, L"B", L"three", L"gone"), L"3");

    // Only the exact text counts.
    ASSERT_TRUE(YCommon::WriteIniString(path, L"B", L"three", L"null"));
    EXPECT_EQ(YCommon::ReadIniString(path, L"B", L"three", L"gone"), L"null");
}

TEST(IniFile, ALongValueIsCutTo1023Characters)
{
    const ScratchFolder scratch;
    const CString path = (scratch / L"long.ini").c_str();
    const CString value(L'v', 1500);
    ASSERT_TRUE(YCommon::WriteIniString(path, L"S", L"K", value));
    // 1500 characters are written, and only the first 1023 are expected back.
    EXPECT_EQ(YCommon::ReadIniString(path, L"S", L"K", L""), value.Left(1023));
}

// ---- registry ----

// A test-only key under HKLM and HKCU, removed with everything below it afterwards.
class RegistryTest : public ::testing::Test
{
protected:
    // The process id in the subkey name keeps concurrent or leftover runs from sharing values.
    RegistryTest() { m_subKey.Format(L"SOFTWARE\\YAU_SystemTest_%lu", ::GetCurrentProcessId()); }
    // Cleanup runs under both roots, since tests write under HKLM and HKCU. Return codes are
    // ignored because a test may never have created the key under one of them.
    ~RegistryTest() override
    {
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, m_subKey);
        ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, m_subKey);
        ::RegDeleteTreeW(HKEY_CURRENT_USER, m_subKey);
        ::RegDeleteKeyW(HKEY_CURRENT_USER, m_subKey);
    }

    const CString& Key() const { return m_subKey; }

    // Stores raw bytes of any type, exactly as given.
    void SetRaw(HKEY root, const wchar_t* name, DWORD type, const void* data, DWORD bytes)
    {
        // A fatal assertion inside a void helper ends only this helper, so a failed store does not
        // by itself stop the calling test.
        ASSERT_EQ(::RegSetKeyValueW(root, m_subKey, name, type, data, bytes), ERROR_SUCCESS);
    }
    // The byte count is passed separately from the text, so a test can store fewer bytes, more
    // bytes or an odd count. The value always goes under HKLM.
    void SetText(const wchar_t* name, DWORD type, const CString& text, DWORD bytes)
    {
        SetRaw(HKEY_LOCAL_MACHINE, name, type, text.GetString(), bytes);
    }

    // Both readers query HKLM and the test subkey. The defaults 77 and "default" are chosen to
    // differ from every value the tests store, so a fallback is visible.
    std::uint64_t Number(const wchar_t* name, std::uint64_t fallback = 77)
    {
        return YCommon::ReadRegistryNumber(HKEY_LOCAL_MACHINE, m_subKey, name, fallback);
    }
    CString Text(const wchar_t* name, const wchar_t* fallback = L"default")
    {
        return YCommon::ReadRegistryString(HKEY_LOCAL_MACHINE, m_subKey, name, fallback);
    }

private:
    CString m_subKey;
};

TEST_F(RegistryTest, DwordsAreWrittenUnderLocalMachineAndReadUnsigned)
{
    // 0xFFFFFFFF must read back as 4294967295, zero-extended rather than sign-extended to 64 bits.
    // The two-level subkey below the test key is created by the write.
    ASSERT_TRUE(YCommon::WriteRegistryDword(Key() + L"\\created\\below", L"n", 0xFFFFFFFF));
    EXPECT_EQ(YCommon::ReadRegistryNumber(HKEY_LOCAL_MACHINE, Key() + L"\\created\\below", L"n", 0),
              4294967295ull);
    ASSERT_TRUE(YCommon::WriteRegistryDword(Key(), L"small", 5));
    EXPECT_EQ(Number(L"small"), 5u);
}

TEST_F(RegistryTest, QwordsKeepAllSixtyFourBits)
{
    const std::uint64_t value = 0x123456789ABCDEF0ull;
    // The QWORD is stored raw, since the helpers shown only write DWORDs.
    SetRaw(HKEY_LOCAL_MACHINE, L"q", REG_QWORD, &value, sizeof(value));
    EXPECT_EQ(Number(L"q"), value);
}

TEST_F(RegistryTest, NumbersFallBackToTheDefault)
{
    // Four bytes stored as REG_BINARY are DWORD-sized but of the wrong type, so the reader must
    // still not take them as a number.
    const BYTE four[4] = {1, 0, 0, 0};
    const BYTE sixteen[16] = {};
    const BYTE two[2] = {1, 1};
    const BYTE six[6] = {1, 0, 0, 0, 0, 0};
    // 6 bytes is "12" plus its NUL in UTF-16: a string of digits is still not a number.
    SetText(L"text", REG_SZ, L"12", 6);
    SetRaw(HKEY_LOCAL_MACHINE, L"binary4", REG_BINARY, four, sizeof(four));
    SetRaw(HKEY_LOCAL_MACHINE, L"binary16", REG_BINARY, sixteen, sizeof(sixteen));
    // Numbers whose data is shorter or longer than their type: damaged values, not numbers.
    SetRaw(HKEY_LOCAL_MACHINE, L"shortDword", REG_DWORD, two, sizeof(two));
    SetRaw(HKEY_LOCAL_MACHINE, L"longDword", REG_DWORD, six, sizeof(six));
    SetRaw(HKEY_LOCAL_MACHINE, L"shortQword", REG_QWORD, four, sizeof(four));

    // Every name must give the default 77; the streamed name shows which value failed.
    for (const wchar_t* name :
         {L"text", L"binary4", L"binary16", L"shortDword", L"longDword", L"shortQword", L"missing"})
        EXPECT_EQ(Number(name), 77u) << CStringA(name).GetString();
    // A subkey that does not exist falls back to the default just like a missing value.
    EXPECT_EQ(YCommon::ReadRegistryNumber(HKEY_LOCAL_MACHINE, Key() + L"\\absent", L"n", 9), 9u);
}

TEST_F(RegistryTest, StringsAreWrittenWithTheirTerminatingNul)
{
    ASSERT_TRUE(YCommon::WriteRegistryString(Key(), L"s", L"abc"));
    DWORD type = 0;
    wchar_t data[8] = {L'x', L'x', L'x', L'x', L'x', L'x', L'x', L'x'};
    DWORD bytes = sizeof(data);
    // RRF_RT_ANY with RRF_NOEXPAND returns the stored type and bytes unconverted; the x-filled
    // buffer leaves room beyond the string.
    ASSERT_EQ(::RegGetValueW(HKEY_LOCAL_MACHINE, Key(), L"s", RRF_RT_ANY | RRF_NOEXPAND, &type, data, &bytes),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    // 8 bytes is three UTF-16 characters plus one NUL, 4 × 2, so the writer stored the terminator.
    EXPECT_EQ(bytes, 8u);
    EXPECT_EQ(Text(L"s"), L"abc");
    // An empty string is stored as a value and read back as empty, not as the default.
    ASSERT_TRUE(YCommon::WriteRegistryString(Key(), L"empty", L""));
    EXPECT_EQ(Text(L"empty"), L"");
}

TEST_F(RegistryTest, StringsLongerThanTheFirstBufferComeBackWhole)
{
    // The lengths straddle 512 characters, the size the next test treats as filling the first
    // buffer, up to 5000, which needs far more.
    for (int length : {511, 512, 513, 600, 5000})
    {
        const CString text(L'L', length);
        ASSERT_TRUE(YCommon::WriteRegistryString(Key(), L"long", text));
        EXPECT_EQ(Text(L"long"), text) << length;
    }
}

// The registry keeps strings as raw bytes: nothing guarantees a NUL at the end or an even
// byte count, so the text must end where the data ends.
TEST_F(RegistryTest, StringsWithoutTerminatorOrWithAnOddByteCountEndWithTheirData)
{
    const CString fillsFirstBuffer(L'F', 512); // 1024 bytes, no room left for a NUL
    SetText(L"full", REG_SZ, fillsFirstBuffer, 1024);
    EXPECT_EQ(Text(L"full"), fillsFirstBuffer);

    const CString longer(L'G', 700); // read in the second pass, still without NUL
    SetText(L"longer", REG_SZ, longer, 1400);
    EXPECT_EQ(Text(L"longer"), longer);

    // 6 bytes holds abc with no NUL.
    SetText(L"short", REG_SZ, L"abc", 6);
    EXPECT_EQ(Text(L"short"), L"abc");

    // 7 bytes holds abc plus half of d; the stray byte is dropped rather than forming a character.
    SetText(L"odd", REG_SZ, L"abcd", 7);
    EXPECT_EQ(Text(L"odd"), L"abc");

    // One byte is less than one character, so the text is empty.
    SetText(L"oneByte", REG_SZ, L"a", 1);
    EXPECT_EQ(Text(L"oneByte"), L"");

    const wchar_t embedded[] = L"ab\0cd";
    // sizeof counts both NULs; the text stops at the first one, inside the data.
    SetRaw(HKEY_LOCAL_MACHINE, L"embedded", REG_SZ, embedded, sizeof(embedded));
    EXPECT_EQ(Text(L"embedded"), L"ab");
}

// Sets a process environment variable for the object's lifetime and clears it on destruction, so
// later tests see no leftover. Copying is deleted so that only one object unsets the name. Only
// the name pointer is kept, so the string must outlive the object; the literal used here does.
class EnvironmentVariable
{
public:
    EnvironmentVariable(const wchar_t* name, const CString& value) : m_name(name)
    {
        ::SetEnvironmentVariableW(name, value);
    }
    ~EnvironmentVariable() { ::SetEnvironmentVariableW(m_name, nullptr); }
    EnvironmentVariable(const EnvironmentVariable&) = delete;
    EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;

private:
    const wchar_t* m_name;
};

TEST_F(RegistryTest, ExpandableStringsAreExpandedInFull)
{
    wchar_t systemRoot[MAX_PATH] = {};
    ASSERT_GT(::GetEnvironmentVariableW(L"SystemRoot", systemRoot, MAX_PATH), 0u);
    const CString withRoot = L"%SystemRoot%\\system32";
    // (length + 1) × 2 counts the NUL as well: 21 characters for %SystemRoot%\system32 give 44
    // bytes.
    SetText(L"root", REG_EXPAND_SZ, withRoot, (withRoot.GetLength() + 1) * 2);
    EXPECT_EQ(Text(L"root"), CString(systemRoot) + L"\\system32");

    // An expansion far beyond any fixed buffer, from a short stored text.
    const CString longValue(L'E', 20000);
    // 20000 characters come from a 17-character stored text, so the expanded size cannot be judged
    // from the stored size.
    const EnvironmentVariable variable(L"YAU_TEST_LONG", longValue);
    const CString withLong = L"<%YAU_TEST_LONG%>";
    SetText(L"long", REG_EXPAND_SZ, withLong, (withLong.GetLength() + 1) * 2);
    EXPECT_EQ(Text(L"long"), L"<" + longValue + L">");

    // 34 bytes is 16 characters plus NUL. An unset variable is left in the text exactly as
    // written.
    SetText(L"unknown", REG_EXPAND_SZ, L"%YAU_TEST_UNSET%", 34);
    EXPECT_EQ(Text(L"unknown"), L"%YAU_TEST_UNSET%");
}

TEST_F(RegistryTest, OtherTypesGiveEmptyTextAndMissingOnesTheDefault)
{
    // A DWORD and a REG_MULTI_SZ exist but are neither REG_SZ nor REG_EXPAND_SZ. They must give
    // empty text, while a missing value gives the default, so the two cases stay distinct.
    ASSERT_TRUE(YCommon::WriteRegistryDword(Key(), L"dword", 1));
    const wchar_t multi[] = L"a\0b\0";
    SetRaw(HKEY_LOCAL_MACHINE, L"multi", REG_MULTI_SZ, multi, sizeof(multi));
    EXPECT_EQ(Text(L"dword"), L"");
    EXPECT_EQ(Text(L"multi"), L"");
    EXPECT_EQ(Text(L"missing"), L"default");
    EXPECT_EQ(YCommon::ReadRegistryString(HKEY_LOCAL_MACHINE, Key() + L"\\absent", L"s", L"fallback"),
              L"fallback");
}

TEST_F(RegistryTest, ReadsAnyRootTheCallerGives)
{
    // 10 bytes is 1042 plus its NUL. Both values are written only under HKCU, so the HKLM read at
    // the end must fall back to "none", which shows the root argument is honoured.
    SetRaw(HKEY_CURRENT_USER, L"lang_id", REG_SZ, L"1042", 10);
    const DWORD number = 1042;
    SetRaw(HKEY_CURRENT_USER, L"n", REG_DWORD, &number, sizeof(number));
    EXPECT_EQ(YCommon::ReadRegistryString(HKEY_CURRENT_USER, Key(), L"lang_id", L""), L"1042");
    EXPECT_EQ(YCommon::ReadRegistryNumber(HKEY_CURRENT_USER, Key(), L"n", 0), 1042u);
    EXPECT_EQ(YCommon::ReadRegistryString(HKEY_LOCAL_MACHINE, Key(), L"lang_id", L"none"), L"none");
}

} // namespace
