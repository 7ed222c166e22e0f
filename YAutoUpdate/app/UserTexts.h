#pragma once
// The texts the launcher shows the user, in Korean or English, and the user's language.
#include <windows.h>
#include <atlstr.h>

#include <cstdint>

#include "DialogJob.h"

// The user-text number of the prompt to close a running client before updating (Yes / No).
constexpr int kCloseClientPromptText = 0;

// The logged-on user's language: the product's "lang_id" setting in that user's hive when its
// low 16 bits are not 0, else the user-interface language. Computed by the first call; every
// call from any thread returns that value. Not for use during static construction.
LANGID GetLanguageId();

// The language that a stored "lang_id" selects: its low 16 bits, or userInterfaceLanguage when
// they are 0 (also for a missing value, read as 0).
LANGID LanguageFromSetting(std::uint64_t storedLangId, LANGID userInterfaceLanguage) noexcept;

// User text textId (0 to 4) in Korean when the language's primary language is Korean, else in
// English; several lines are joined by CR LF. Empty text for any other number.
CString GetLocalizedText(LANGID languageId, int textId);

// The user texts in the given language, for the progress dialog.
UserTextSource LocalizedTextSource(LANGID languageId);
