// The user texts in both languages, the language that a stored "lang_id" selects, and the real
// GetLanguageId against the test prefix's registry (in child runs: it is computed once per process).
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ProductRegistry.h"
#include "UserTexts.h"
#include "child_process.h"
#include "environment.h"
#include "file_bytes.h"
#include "ui_test_support.h"

namespace
{
// Indexed by text number 0 to 4 and compared exactly, including the \r\n line breaks inside the
// first text.
const wchar_t* const kKorean[] = {
    L"새로운 업데이트가 있습니다.\r\n"
    L"보다 안정적인 서비스 제공을 위하여 프로그램 종료 후 업데이트를 진행합니다.\r\n"
    L"계속 하시겠습니까?",
    L"탐색기 프로그램을 삭제합니다.",
    L"탐색기 설치를 진행 중입니다.",
    L"잠시만 기다려 주세요.",
    L"탐색기 업데이트를 진행 중입니다.",
};
// The same texts in the same order, so kKorean[i] and kEnglish[i] are one text.
const wchar_t* const kEnglish[] = {
    L"A new update is available.\r\n"
    L"The update will be performed after the program is closed to ensure that the service is more stable.\r\n"
    L"Would you want to continue?",
    L"Explorer is being deleted.",
    L"Explorer is being installed.",
    L"Please wait a moment.",
    L"Explorer is being updated.",
};

// Converts the CString to std::wstring so gtest can compare it with the tables and print it on
// failure.
std::wstring Text(LANGID language, int id)
{
    return GetLocalizedText(language, id).GetString();
}

TEST(UserTexts, EachTextInKoreanAndEnglish)
{
    // Numbers 0 to 4 are the only ones with text. The next test shows that 5 and above, and
    // negative numbers, give nothing.
    for (int id = 0; id < 5; ++id)
    {
        EXPECT_EQ(Text(0x0412, id), kKorean[id]) << "text " << id;
        EXPECT_EQ(Text(0x0409, id), kEnglish[id]) << "text " << id;
    }
}

TEST(UserTexts, OtherNumbersGiveEmptyText)
{
    for (const int id : {5, 6, -1, 100})
    {
        EXPECT_EQ(Text(0x0412, id), L"") << "text " << id;
        EXPECT_EQ(Text(0x0409, id), L"") << "text " << id;
    }
}

// Only the low 10 bits, the primary language, decide the language. 0xFC12 & 0x3FF is 0x12, so it
// is Korean, while 0x0112 keeps 0x112 and is not.
TEST(UserTexts, KoreanIsChosenByThePrimaryLanguageAlone)
{
    struct LanguageCase
    {
        LANGID language;
        bool korean;
    };
    const LanguageCase cases[] = {
        {0x0412, true},  // Korean (Korea)
        {0x0012, true},  // Korean, neutral sub-language
        {0x0812, true},  // another Korean sub-language
        {0xFC12, true},  // every sub-language bit set
        {0x0112, false}, // primary language 0x112: the tenth bit counts
        {0x0409, false}, {0x0411, false}, {0x0000, false},
    };
    for (const LanguageCase& c : cases)
    {
        // Text 3 is used because it differs between the two tables.
        EXPECT_EQ(Text(c.language, 3), c.korean ? kKorean[3] : kEnglish[3]) << std::hex << c.language;
    }
}

// LanguageFromSetting keeps only the low 16 bits of the stored value, e.g. 0x10409 gives 0x0409.
// If those bits are 0, as for 0x10000 or a missing value, the user-interface language is used
// instead.
TEST(UserTexts, TheStoredLanguageUnlessItsLow16BitsAreZero)
{
    struct StoredCase
    {
        std::uint64_t stored;
        LANGID userInterface;
        LANGID expected;
    };
    const StoredCase cases[] = {
        {0x0412, 0x0409, 0x0412},
        {0x0409, 0x0412, 0x0409},
        {0x0012, 0x0409, 0x0012},
        {0, 0x0412, 0x0412}, // missing or zero: the user-interface language
        {0, 0x0409, 0x0409},
        {0x10000, 0x0412, 0x0412}, // low 16 bits zero
        {0x10409, 0x0412, 0x0409}, // only the low 16 bits count
        {0xFFFFFFFF00000412ull, 0x0409, 0x0412},
    };
    for (const StoredCase& c : cases)
    {
        EXPECT_EQ(LanguageFromSetting(c.stored, c.userInterface), c.expected)
            << std::hex << "stored 0x" << c.stored << ", user interface 0x" << c.userInterface;
    }
}

// The source gives the same text as GetLocalizedText for each number. The loop runs to 5, so the
// empty text for 5 is covered too.
TEST(UserTexts, TheDialogSourceGivesTheTextsOfItsLanguage)
{
    const UserTextSource korean = LocalizedTextSource(0x0412);
    const UserTextSource english = LocalizedTextSource(0x0409);
    for (int id = 0; id < 6; ++id)
    {
        EXPECT_EQ(korean(id), GetLocalizedText(0x0412, id)) << "text " << id;
        EXPECT_EQ(english(id), GetLocalizedText(0x0409, id)) << "text " << id;
    }
}

// ---- the real GetLanguageId, once per child process ----

const wchar_t kExpectedVariable[] = L"YAU_EXPECTED_LANGUAGE";

// "lang_id" in the current user's hive for the life of the object; the product's keys are
// removed again when this made them.
class StoredLanguage
{
public:
    // The constructor records whether the root and product keys already existed before writing the
    // value, so the destructor deletes only keys this object created.
    explicit StoredLanguage(DWORD value)
    {
        m_rootExisted = KeyExists(REG_KEY_ROOT);
        m_productExisted = KeyExists(REG_KEY_PRODUCT);
        m_value.emplace(HKEY_CURRENT_USER, REG_KEY_PRODUCT.GetString(), L"lang_id", REG_DWORD, &value,
                        static_cast<DWORD>(sizeof(value)));
    }
    StoredLanguage(const StoredLanguage&) = delete;
    StoredLanguage& operator=(const StoredLanguage&) = delete;
    ~StoredLanguage()
    {
        // The value is removed first, and then the product key before the root. RegDeleteKeyW
        // cannot delete a key that still has subkeys, so the root can only go after the product
        // key.
        m_value.reset();
        if (!m_productExisted)
        {
            ::RegDeleteKeyW(HKEY_CURRENT_USER, REG_KEY_PRODUCT);
        }
        if (!m_rootExisted)
        {
            ::RegDeleteKeyW(HKEY_CURRENT_USER, REG_KEY_ROOT);
        }
    }
    bool IsSet() const { return m_value && m_value->IsSet(); }

private:
    static bool KeyExists(const CString& subKey)
    {
        HKEY key = nullptr;
        if (::RegOpenKeyExW(HKEY_CURRENT_USER, subKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        {
            return false;
        }
        ::RegCloseKey(key);
        return true;
    }

    bool m_rootExisted = false;
    bool m_productExisted = false;
    std::optional<ui_test::ScopedRegistryValue> m_value;
};

TEST(LanguageIdChild, FirstCallersAgreeAndLaterChangesDoNotCount)
{
    // The variable is set only by the parent test, so a plain run of the suite skips this test.
    const wchar_t* expectedText = _wgetenv(kExpectedVariable);
    if (expectedText == nullptr)
    {
        GTEST_SKIP() << "runs as a child of LanguageId.ReadsTheLoggedOnUsersSetting";
    }
    const auto expected = static_cast<LANGID>(wcstoul(expectedText, nullptr, 16));

    // Several first callers at once.
    std::vector<LANGID> seen(8, 0);
    std::vector<std::thread> callers;
    for (LANGID& result : seen)
    {
        callers.emplace_back([&result] { result = GetLanguageId(); });
    }
    for (std::thread& caller : callers)
    {
        caller.join();
    }
    for (const LANGID language : seen)
    {
        EXPECT_EQ(language, expected) << std::hex << "0x" << language;
    }

    // A new value while running has no effect until the next run.
    const StoredLanguage changed(expected == 0x0409 ? 0x0412 : 0x0409);
    ASSERT_TRUE(changed.IsSet());
    EXPECT_EQ(GetLanguageId(), expected);
}

// Each case needs a fresh process, because the language is worked out only once per process. So
// the parent stores the value, passes the expected language through the environment, and reruns
// this executable filtered to the child test.
TEST(LanguageId, ReadsTheLoggedOnUsersSetting)
{
    struct RunCase
    {
        DWORD stored;
        LANGID expected;
    };
    const RunCase cases[] = {
        {0x0412, 0x0412},
        {0x0409, 0x0409},
        {0x0012, 0x0012},
        {0x10000, ::GetUserDefaultUILanguage()},
    };
    for (const RunCase& c : cases)
    {
        const StoredLanguage stored(c.stored);
        ASSERT_TRUE(stored.IsSet());
        wchar_t expected[16] = {};
        // Written in hex without a prefix, to match the child's wcstoul base-16 parse.
        swprintf(expected, 16, L"%x", static_cast<unsigned>(c.expected));
        const test_support::ScopedEnvironmentVariable expectedMark(kExpectedVariable, expected);
        const auto log = ui_test::ArtifactsFolder() / L"language-id-child.log";
        const test_support::ChildResult child =
            test_support::RunSelf(L"--gtest_filter=LanguageIdChild.* --gtest_color=no", log, 60000);
        const std::string output = test_support::ReadFileBytes(log);
        ASSERT_TRUE(child.finished) << output;
        EXPECT_EQ(child.exitCode, 0u) << std::hex << "lang_id 0x" << c.stored << "\n" << output;
        // The exit code alone is not enough: a child that skipped its test would also exit with 0,
        // so its OK line must appear in the output.
        EXPECT_NE(output.find("[       OK ] LanguageIdChild."), std::string::npos) << output;
    }
}
} // namespace
