#pragma once
// Conversions between the wide text of Windows calls and the narrow texts of logs and URLs.
#include <atlstr.h>

#include <string>

namespace YCommon
{

// Wide text in the thread's ANSI code page; unmapped characters become the code page's
// default character. Returns empty text when the conversion fails.
CStringA ToAnsiString(CString text);

// New[] NUL-terminated UTF-8 copy of a NUL-terminated wide text; the caller releases it with
// delete[]. Returns null on failure (a null text included).
char* ToUtf8(const wchar_t* text);

// UTF-8 of wide text and back, embedded NULs kept; empty when the conversion fails.
std::string Utf8Of(const std::wstring& text);
std::wstring WideOfUtf8(const std::string& bytes);

// The same, exact or not at all, for text that must read back as the very text written: false
// for wide text with an unpaired surrogate, and for bytes that are not UTF-8 (an invalid byte, a
// sequence cut short, an overlong form, an encoded surrogate), where the conversions above would
// put U+FFFD in their place. Empty text converts to empty text.
bool ExactUtf8Of(const std::wstring& text, std::string& bytes);
bool ExactWideOfUtf8(const std::string& bytes, std::wstring& text);

// The wide text as a CString, up to its first NUL: what the wide fmt formats for CString calls.
CString CStringOf(const std::wstring& text);

} // namespace YCommon
