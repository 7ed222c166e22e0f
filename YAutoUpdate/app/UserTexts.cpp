/*
 * Picks the user's language once per run and returns the fixed user texts by number, in Korean or
 * English. GetLanguageId reads the product's lang_id from the logged-on user's hive through
 * ComputeLanguageId and LanguageFromSetting. GetLocalizedText and the closures made by
 * LocalizedTextSource index two parallel tables, whose equal length is checked at compile time.
 */
#include "UserTexts.h"

#include "ProductRegistry.h"
#include "Registry.h"
#include "UserSession.h"

#include <iterator>

namespace
{
LANGID ComputeLanguageId()
{
    std::uint64_t stored = 0;
    // The hive may not open, for example while nobody is logged on; stored then stays 0, so the
    // user-interface language is used.
    if (const YCommon::CScopedRegKey hive = YCommon::OpenLoggedOnUserHive(KEY_ALL_ACCESS))
    {
        stored = YCommon::ReadRegistryNumber(hive.Get(), REG_KEY_PRODUCT, L"lang_id", 0);
    }
    return LanguageFromSetting(stored, ::GetUserDefaultUILanguage());
}

bool IsKorean(LANGID languageId) noexcept
{
    return PRIMARYLANGID(languageId) == LANG_KOREAN;
}

const wchar_t* const kKoreanTexts[] = {
    L"새로운 업데이트가 있습니다.\r\n"
    L"보다 안정적인 서비스 제공을 위하여 프로그램 종료 후 업데이트를 진행합니다.\r\n"
    L"계속 하시겠습니까?",
    L"탐색기 프로그램을 삭제합니다.",
    L"탐색기 설치를 진행 중입니다.",
    L"잠시만 기다려 주세요.",
    L"탐색기 업데이트를 진행 중입니다.",
};

const wchar_t* const kEnglishTexts[] = {
    L"A new update is available.\r\n"
    L"The update will be performed after the program is closed to ensure that the service is more "
    L"stable.\r\n"
    L"Would you want to continue?",
    L"Explorer is being deleted.",
    L"Explorer is being installed.",
    L"Please wait a moment.",
    L"Explorer is being updated.",
};
static_assert(std::size(kKoreanTexts) == std::size(kEnglishTexts));
} // namespace

LANGID GetLanguageId()
{
    // The run time serialises the first callers; the value stays for the whole run.
    static const LANGID languageId = ComputeLanguageId();
    return languageId;
}

LANGID LanguageFromSetting(std::uint64_t storedLangId, LANGID userInterfaceLanguage) noexcept
{
    // Only the low 16 bits count: a stored 0x30409 gives 0x0409, while 0x10000 gives 0 and so
    // falls back to the user-interface language.
    const auto language = static_cast<LANGID>(storedLangId & 0xFFFFu);
    return language != 0 ? language : userInterfaceLanguage;
}

CString GetLocalizedText(LANGID languageId, int textId)
{
    // A negative or too-large number gives an empty string instead of reading past the tables.
    if (textId < 0 || static_cast<size_t>(textId) >= std::size(kEnglishTexts))
    {
        return CString();
    }
    return CString(IsKorean(languageId) ? kKoreanTexts[textId] : kEnglishTexts[textId]);
}

UserTextSource LocalizedTextSource(LANGID languageId)
{
    // The closure holds the language by value, so the source keeps returning that language's
    // texts.
    return [languageId](int textId) { return GetLocalizedText(languageId, textId); };
}
