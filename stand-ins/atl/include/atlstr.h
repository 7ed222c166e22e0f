// Our own CString family: the text class that the Windows code of this product was written against.
// Wide CString (UTF-16) and narrow CStringA (thread's ANSI code page), with the same member names,
// clamping rules and printf semantics that such code expects, stored in a std::basic_string.
#pragma once

#include <windows.h>
#include <tchar.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <algorithm>
#include <cwctype>
#include <cctype>
#include <string>
#include <type_traits>
#include <utility>

namespace ATL
{
namespace StrDetail
{
// Width conversions through the thread's ANSI code page; characters without a mapping become the code
// page's default character. `length` < 0 means "up to the terminating NUL". Empty text on failure.
inline std::wstring AnsiToWide(const char* text, int length = -1)
{
    if (text == nullptr)
        return {};
    if (length < 0)
        length = static_cast<int>(std::strlen(text));
    if (length == 0)
        return {};
    const int needed = ::MultiByteToWideChar(CP_THREAD_ACP, 0, text, length, nullptr, 0);
    if (needed <= 0)
        return {};
    std::wstring result(static_cast<size_t>(needed), L'\0');
    const int written = ::MultiByteToWideChar(CP_THREAD_ACP, 0, text, length, result.data(), needed);
    result.resize(written > 0 ? static_cast<size_t>(written) : 0);
    return result;
}

inline std::string WideToAnsi(const wchar_t* text, int length = -1)
{
    if (text == nullptr)
        return {};
    if (length < 0)
        length = static_cast<int>(std::wcslen(text));
    if (length == 0)
        return {};
    const int needed = ::WideCharToMultiByte(CP_THREAD_ACP, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0)
        return {};
    std::string result(static_cast<size_t>(needed), '\0');
    const int written =
        ::WideCharToMultiByte(CP_THREAD_ACP, 0, text, length, result.data(), needed, nullptr, nullptr);
    result.resize(written > 0 ? static_cast<size_t>(written) : 0);
    return result;
}

// Converts to CharT's width; the same width is copied unchanged.
template <typename CharT> std::basic_string<CharT> Convert(const char* text, int length = -1);
template <typename CharT> std::basic_string<CharT> Convert(const wchar_t* text, int length = -1);

template <> inline std::basic_string<char> Convert<char>(const char* text, int length)
{
    if (text == nullptr)
        return {};
    return length < 0 ? std::string(text) : std::string(text, static_cast<size_t>(length));
}
template <> inline std::basic_string<char> Convert<char>(const wchar_t* text, int length)
{
    return WideToAnsi(text, length);
}
template <> inline std::basic_string<wchar_t> Convert<wchar_t>(const char* text, int length)
{
    return AnsiToWide(text, length);
}
template <> inline std::basic_string<wchar_t> Convert<wchar_t>(const wchar_t* text, int length)
{
    if (text == nullptr)
        return {};
    return length < 0 ? std::wstring(text) : std::wstring(text, static_cast<size_t>(length));
}

// The C run time's routines per width. Formatting goes to the Microsoft run time's own functions:
// they give %s the width of the format (MinGW's standard-conforming printf would read %s as narrow
// in a wide format) and also exist under MSVC.
inline int FormattedLength(const wchar_t* format, va_list args)
{
    return ::_vscwprintf(format, args);
}
inline int FormattedLength(const char* format, va_list args)
{
    return ::_vscprintf(format, args);
}
inline int FormatInto(wchar_t* buffer, size_t count, const wchar_t* format, va_list args)
{
    return ::_vsnwprintf(buffer, count, format, args);
}
inline int FormatInto(char* buffer, size_t count, const char* format, va_list args)
{
    return ::_vsnprintf(buffer, count, format, args);
}

inline size_t Length(const wchar_t* s)
{
    return std::wcslen(s);
}
inline size_t Length(const char* s)
{
    return std::strlen(s);
}
inline int CompareText(const wchar_t* a, const wchar_t* b)
{
    return std::wcscmp(a, b);
}
inline int CompareText(const char* a, const char* b)
{
    return std::strcmp(a, b);
}
inline int CompareTextNoCase(const wchar_t* a, const wchar_t* b)
{
    return ::_wcsicmp(a, b);
}
inline int CompareTextNoCase(const char* a, const char* b)
{
    return ::_stricmp(a, b);
}
inline const wchar_t* FindChar(const wchar_t* s, wchar_t c)
{
    return std::wcschr(s, c);
}
inline const char* FindChar(const char* s, char c)
{
    return std::strchr(s, c);
}
inline const wchar_t* FindLastChar(const wchar_t* s, wchar_t c)
{
    return std::wcsrchr(s, c);
}
inline const char* FindLastChar(const char* s, char c)
{
    return std::strrchr(s, c);
}
inline const wchar_t* FindText(const wchar_t* s, const wchar_t* sub)
{
    return std::wcsstr(s, sub);
}
inline const char* FindText(const char* s, const char* sub)
{
    return std::strstr(s, sub);
}
inline const wchar_t* FindAnyOf(const wchar_t* s, const wchar_t* set)
{
    return std::wcspbrk(s, set);
}
inline const char* FindAnyOf(const char* s, const char* set)
{
    return std::strpbrk(s, set);
}
inline size_t SpanOf(const wchar_t* s, const wchar_t* set)
{
    return std::wcsspn(s, set);
}
inline size_t SpanOf(const char* s, const char* set)
{
    return std::strspn(s, set);
}
inline size_t SpanNotOf(const wchar_t* s, const wchar_t* set)
{
    return std::wcscspn(s, set);
}
inline size_t SpanNotOf(const char* s, const char* set)
{
    return std::strcspn(s, set);
}
inline bool IsSpace(wchar_t c)
{
    return std::iswspace(static_cast<wint_t>(c)) != 0;
}
inline bool IsSpace(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}
inline wchar_t ToUpper(wchar_t c)
{
    return static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
}
inline char ToUpper(char c)
{
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}
inline wchar_t ToLower(wchar_t c)
{
    return static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
}
inline char ToLower(char c)
{
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Case mapping in place. Narrow text is in the thread's ANSI code page, where the second byte of a
// double-byte character may look like an ASCII letter: mapping it would turn it into another character.
inline void MapCase(std::wstring& text, bool upper)
{
    for (wchar_t& c : text)
        c = upper ? ToUpper(c) : ToLower(c);
}
inline void MapCase(std::string& text, bool upper)
{
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (::IsDBCSLeadByteEx(CP_THREAD_ACP, static_cast<BYTE>(text[i])) && i + 1 < text.size())
            ++i;
        else
            text[i] = upper ? ToUpper(text[i]) : ToLower(text[i]);
    }
}
} // namespace StrDetail

template <typename CharT> class CStringT
{
    static_assert(std::is_same_v<CharT, char> || std::is_same_v<CharT, wchar_t>,
                  "CStringT is char or wchar_t");

public:
    using XCHAR = CharT;
    using PXSTR = CharT*;
    using PCXSTR = const CharT*;
    using YCHAR = std::conditional_t<std::is_same_v<CharT, wchar_t>, char, wchar_t>;
    using PYSTR = YCHAR*;
    using PCYSTR = const YCHAR*;
    using StringType = std::basic_string<CharT>;

    // --- construction -------------------------------------------------------------------------
    CStringT() = default;
    CStringT(const CStringT&) = default;
    CStringT(CStringT&&) noexcept = default;
    CStringT& operator=(const CStringT&) = default;
    CStringT& operator=(CStringT&&) noexcept = default;
    ~CStringT() = default;

    // A null pointer gives the empty text.
    CStringT(PCXSTR text) : m_text(text != nullptr ? StringType(text) : StringType()) {}
    // The other width converts through the thread's ANSI code page.
    explicit CStringT(PCYSTR text) : m_text(StrDetail::Convert<CharT>(text)) {}
    explicit CStringT(const CStringT<YCHAR>& other)
        : m_text(StrDetail::Convert<CharT>(other.GetString(), other.GetLength()))
    {
    }
    // The first `length` characters (the text may hold NULs); a negative length or null pointer is empty.
    CStringT(PCXSTR text, int length)
    {
        if (text != nullptr && length > 0)
            m_text.assign(text, static_cast<size_t>(length));
    }
    CStringT(PCYSTR text, int length)
    {
        if (text != nullptr && length > 0)
            m_text = StrDetail::Convert<CharT>(text, length);
    }
    // `count` copies of ch; none for count < 1.
    explicit CStringT(CharT ch, int count = 1)
    {
        if (count > 0)
            m_text.assign(static_cast<size_t>(count), ch);
    }
    explicit CStringT(YCHAR ch, int count = 1)
    {
        if (count > 0)
        {
            const StringType one = StrDetail::Convert<CharT>(&ch, 1);
            for (int i = 0; i < count; ++i)
                m_text += one;
        }
    }

    CStringT& operator=(PCXSTR text)
    {
        SetString(text);
        return *this;
    }
    CStringT& operator=(PCYSTR text)
    {
        m_text = StrDetail::Convert<CharT>(text);
        return *this;
    }
    CStringT& operator=(const CStringT<YCHAR>& other)
    {
        m_text = StrDetail::Convert<CharT>(other.GetString(), other.GetLength());
        return *this;
    }
    CStringT& operator=(CharT ch)
    {
        m_text.assign(1, ch);
        return *this;
    }
    CStringT& operator=(YCHAR ch)
    {
        m_text = StrDetail::Convert<CharT>(&ch, 1);
        return *this;
    }

    void SetString(PCXSTR text)
    {
        if (text == nullptr)
            m_text.clear();
        else
            m_text.assign(text);
    }
    void SetString(PCXSTR text, int length)
    {
        if (text == nullptr || length <= 0)
            m_text.clear();
        else
            m_text.assign(text, static_cast<size_t>(length));
    }

    // --- access -------------------------------------------------------------------------------
    operator PCXSTR() const noexcept { return m_text.c_str(); }
    PCXSTR GetString() const noexcept { return m_text.c_str(); }
    int GetLength() const noexcept { return static_cast<int>(m_text.size()); }
    bool IsEmpty() const noexcept { return m_text.empty(); }
    void Empty() noexcept { m_text.clear(); }
    // The character at index; index == GetLength() gives the terminating NUL, others out of range give 0.
    CharT GetAt(int index) const noexcept
    {
        return (index >= 0 && index <= GetLength()) ? m_text.c_str()[index] : CharT();
    }
    CharT operator[](int index) const noexcept { return GetAt(index); }
    // Out-of-range indexes change nothing.
    void SetAt(int index, CharT ch)
    {
        if (index >= 0 && index < GetLength())
            m_text[static_cast<size_t>(index)] = ch;
    }
    // Shortens to `length` characters; a longer length changes nothing.
    void Truncate(int length)
    {
        if (length >= 0 && length < GetLength())
            m_text.resize(static_cast<size_t>(length));
    }

    // --- buffer access ------------------------------------------------------------------------
    // A writable buffer of at least `minLength` characters plus a NUL; the current text is kept and the
    // added room is NUL-filled. Until ReleaseBuffer, GetLength() counts the whole buffer.
    PXSTR GetBuffer(int minLength = 0)
    {
        if (minLength > GetLength())
            m_text.resize(static_cast<size_t>(minLength));
        return m_text.data();
    }
    // A writable buffer of exactly `length` characters plus a NUL.
    PXSTR GetBufferSetLength(int length)
    {
        m_text.resize(length > 0 ? static_cast<size_t>(length) : 0);
        return m_text.data();
    }
    // Ends buffer access: the text becomes `newLength` characters, or with -1 ends at the first NUL.
    void ReleaseBuffer(int newLength = -1)
    {
        if (newLength < 0)
            newLength = static_cast<int>(StrDetail::Length(m_text.c_str()));
        if (newLength < GetLength())
            m_text.resize(static_cast<size_t>(newLength));
    }
    void ReleaseBufferSetLength(int newLength) { ReleaseBuffer(newLength < 0 ? 0 : newLength); }
    void Preallocate(int length)
    {
        if (length > 0)
            m_text.reserve(static_cast<size_t>(length));
    }
    void FreeExtra() { m_text.shrink_to_fit(); }

    // --- formatting ---------------------------------------------------------------------------
    // printf rules of the Microsoft run time: %s is text of this string's width, %S the other width.
    // CStringT arguments are passed on as their text, as code written for this class expects.
    template <typename... Args> void Format(PCXSTR format, const Args&... args)
    {
        FormatRaw(format, PassArg(args)...);
    }
    template <typename... Args> void AppendFormat(PCXSTR format, const Args&... args)
    {
        AppendFormatRaw(format, PassArg(args)...);
    }
    void FormatV(PCXSTR format, va_list args) { m_text = Formatted(format, args); }
    void AppendFormatV(PCXSTR format, va_list args) { m_text += Formatted(format, args); }

    // --- search -------------------------------------------------------------------------------
    // Index of the first ch at or after start, or -1 (also for a start outside the text).
    int Find(CharT ch, int start = 0) const noexcept
    {
        if (start < 0 || start >= GetLength())
            return -1;
        const PCXSTR base = GetString();
        const PCXSTR hit = StrDetail::FindChar(base + start, ch);
        return hit != nullptr ? static_cast<int>(hit - base) : -1;
    }
    // Index of the first occurrence of sub at or after start, or -1 (also for a start outside the text).
    // An empty sub is found at start.
    int Find(PCXSTR sub, int start = 0) const noexcept
    {
        if (sub == nullptr || start < 0 || start > GetLength())
            return -1;
        if (*sub == 0)
            return start; // not left to wcsstr: Wine's finds no empty text at the very end
        const PCXSTR base = GetString();
        const PCXSTR hit = StrDetail::FindText(base + start, sub);
        return hit != nullptr ? static_cast<int>(hit - base) : -1;
    }
    int ReverseFind(CharT ch) const noexcept
    {
        const PCXSTR base = GetString();
        const PCXSTR hit = StrDetail::FindLastChar(base, ch);
        return hit != nullptr ? static_cast<int>(hit - base) : -1;
    }
    // Index of the first character that is in set, or -1.
    int FindOneOf(PCXSTR set) const noexcept
    {
        if (set == nullptr)
            return -1;
        const PCXSTR base = GetString();
        const PCXSTR hit = StrDetail::FindAnyOf(base, set);
        return hit != nullptr ? static_cast<int>(hit - base) : -1;
    }

    // --- extraction (counts are clamped to the text) -------------------------------------------
    CStringT Mid(int first) const { return Mid(first, GetLength() - (first < 0 ? 0 : first)); }
    CStringT Mid(int first, int count) const
    {
        const int length = GetLength();
        if (first < 0)
            first = 0;
        if (count < 0 || first >= length)
            return CStringT();
        if (count > length - first)
            count = length - first;
        return CStringT(GetString() + first, count);
    }
    CStringT Left(int count) const
    {
        if (count < 0)
            count = 0;
        if (count > GetLength())
            count = GetLength();
        return CStringT(GetString(), count);
    }
    CStringT Right(int count) const
    {
        if (count < 0)
            count = 0;
        if (count > GetLength())
            count = GetLength();
        return CStringT(GetString() + GetLength() - count, count);
    }
    // The leading run of characters that are in set / not in set.
    CStringT SpanIncluding(PCXSTR set) const
    {
        return set == nullptr ? CStringT() : Left(static_cast<int>(StrDetail::SpanOf(GetString(), set)));
    }
    CStringT SpanExcluding(PCXSTR set) const
    {
        return set == nullptr ? *this : Left(static_cast<int>(StrDetail::SpanNotOf(GetString(), set)));
    }
    // Next token after skipping delimiters from position; position becomes -1 once no token is left.
    CStringT Tokenize(PCXSTR delimiters, int& position) const
    {
        const int length = GetLength();
        if (position < 0 || position >= length)
        {
            position = -1;
            return CStringT();
        }
        if (delimiters == nullptr || *delimiters == 0)
        {
            CStringT rest = Mid(position);
            position = length;
            return rest;
        }
        const PCXSTR from = GetString() + position;
        const int skipped = static_cast<int>(StrDetail::SpanOf(from, delimiters));
        if (position + skipped >= length)
        {
            position = -1;
            return CStringT();
        }
        const int tokenStart = position + skipped;
        const int tokenLength = static_cast<int>(StrDetail::SpanNotOf(GetString() + tokenStart, delimiters));
        position = tokenStart + tokenLength + 1;
        return Mid(tokenStart, tokenLength);
    }

    // --- trimming -----------------------------------------------------------------------------
    // Without an argument trims what the C run time's isspace/iswspace calls white space.
    CStringT& Trim()
    {
        TrimRight();
        return TrimLeft();
    }
    CStringT& Trim(CharT ch)
    {
        TrimRight(ch);
        return TrimLeft(ch);
    }
    CStringT& Trim(PCXSTR set)
    {
        TrimRight(set);
        return TrimLeft(set);
    }
    CStringT& TrimLeft()
    {
        return TrimLeftWhile([](CharT c) { return StrDetail::IsSpace(c); });
    }
    CStringT& TrimLeft(CharT ch)
    {
        return TrimLeftWhile([ch](CharT c) { return c == ch; });
    }
    CStringT& TrimLeft(PCXSTR set)
    {
        if (set == nullptr || *set == 0)
            return *this;
        return TrimLeftWhile([set](CharT c) { return InSet(set, c); });
    }
    CStringT& TrimRight()
    {
        return TrimRightWhile([](CharT c) { return StrDetail::IsSpace(c); });
    }
    CStringT& TrimRight(CharT ch)
    {
        return TrimRightWhile([ch](CharT c) { return c == ch; });
    }
    CStringT& TrimRight(PCXSTR set)
    {
        if (set == nullptr || *set == 0)
            return *this;
        return TrimRightWhile([set](CharT c) { return InSet(set, c); });
    }

    // --- modification -------------------------------------------------------------------------
    // Replaces every non-overlapping occurrence, scanning left to right; returns how many. An empty
    // `from` replaces nothing; a null `to` removes.
    int Replace(PCXSTR from, PCXSTR to)
    {
        if (from == nullptr || *from == 0)
            return 0;
        const size_t fromLength = StrDetail::Length(from);
        const StringType replacement = to != nullptr ? StringType(to) : StringType();
        // Search as C text, as the rest of the class does: a NUL inside the text ends the search.
        const size_t end = StrDetail::Length(m_text.c_str());
        StringType result;
        int count = 0;
        size_t pos = 0;
        for (;;)
        {
            const PCXSTR hit = StrDetail::FindText(m_text.c_str() + pos, from);
            if (hit == nullptr)
                break;
            const size_t at = static_cast<size_t>(hit - m_text.c_str());
            result.append(m_text, pos, at - pos);
            result += replacement;
            pos = at + fromLength;
            ++count;
            if (pos > end)
                break;
        }
        if (count > 0)
        {
            result.append(m_text, pos, StringType::npos);
            m_text.swap(result);
        }
        return count;
    }
    int Replace(CharT from, CharT to)
    {
        if (from == to)
            return 0;
        int count = 0;
        for (CharT& c : m_text)
        {
            if (c == from)
            {
                c = to;
                ++count;
            }
        }
        return count;
    }
    // Removes every ch; returns how many.
    int Remove(CharT ch)
    {
        const size_t before = m_text.size();
        std::erase(m_text, ch);
        return static_cast<int>(before - m_text.size());
    }
    // Inserts before index (clamped to 0..length); returns the new length.
    int Insert(int index, CharT ch)
    {
        m_text.insert(ClampIndex(index), 1, ch);
        return GetLength();
    }
    int Insert(int index, PCXSTR text)
    {
        if (text != nullptr)
            m_text.insert(ClampIndex(index), text);
        return GetLength();
    }
    // Deletes up to count characters from index (both clamped); returns the new length.
    int Delete(int index, int count = 1)
    {
        if (index < 0)
            index = 0;
        if (count > 0 && index < GetLength())
            m_text.erase(static_cast<size_t>(index), static_cast<size_t>(count));
        return GetLength();
    }
    // Letters as the C run time's "C" locale maps them (ASCII letters).
    CStringT& MakeUpper()
    {
        StrDetail::MapCase(m_text, true);
        return *this;
    }
    CStringT& MakeLower()
    {
        StrDetail::MapCase(m_text, false);
        return *this;
    }
    CStringT& MakeReverse()
    {
        std::reverse(m_text.begin(), m_text.end());
        return *this;
    }

    void Append(PCXSTR text)
    {
        if (text != nullptr)
            m_text.append(text);
    }
    void Append(PCXSTR text, int length)
    {
        if (text != nullptr && length > 0)
            m_text.append(text, static_cast<size_t>(length));
    }
    void Append(const CStringT& other) { m_text.append(other.m_text); }
    void AppendChar(CharT ch) { m_text.push_back(ch); }

    CStringT& operator+=(const CStringT& other)
    {
        m_text.append(other.m_text);
        return *this;
    }
    CStringT& operator+=(PCXSTR text)
    {
        Append(text);
        return *this;
    }
    CStringT& operator+=(PCYSTR text)
    {
        m_text += StrDetail::Convert<CharT>(text);
        return *this;
    }
    CStringT& operator+=(const CStringT<YCHAR>& other)
    {
        m_text += StrDetail::Convert<CharT>(other.GetString(), other.GetLength());
        return *this;
    }
    CStringT& operator+=(CharT ch)
    {
        m_text.push_back(ch);
        return *this;
    }
    CStringT& operator+=(YCHAR ch)
    {
        m_text += StrDetail::Convert<CharT>(&ch, 1);
        return *this;
    }

    // --- comparison (as C text, like the run time's string functions) --------------------------
    int Compare(PCXSTR other) const noexcept
    {
        return StrDetail::CompareText(GetString(), other != nullptr ? other : EmptyText());
    }
    int CompareNoCase(PCXSTR other) const noexcept
    {
        return StrDetail::CompareTextNoCase(GetString(), other != nullptr ? other : EmptyText());
    }

    friend bool operator==(const CStringT& a, const CStringT& b) noexcept
    {
        return a.Compare(b.GetString()) == 0;
    }
    friend bool operator==(const CStringT& a, PCXSTR b) noexcept { return a.Compare(b) == 0; }
    friend bool operator==(PCXSTR a, const CStringT& b) noexcept { return b.Compare(a) == 0; }
    friend bool operator!=(const CStringT& a, const CStringT& b) noexcept { return !(a == b); }
    friend bool operator!=(const CStringT& a, PCXSTR b) noexcept { return !(a == b); }
    friend bool operator!=(PCXSTR a, const CStringT& b) noexcept { return !(a == b); }
    friend bool operator<(const CStringT& a, const CStringT& b) noexcept
    {
        return a.Compare(b.GetString()) < 0;
    }
    friend bool operator<(const CStringT& a, PCXSTR b) noexcept { return a.Compare(b) < 0; }
    friend bool operator<(PCXSTR a, const CStringT& b) noexcept { return b.Compare(a) > 0; }
    friend bool operator>(const CStringT& a, const CStringT& b) noexcept { return b < a; }
    friend bool operator>(const CStringT& a, PCXSTR b) noexcept { return b < a; }
    friend bool operator>(PCXSTR a, const CStringT& b) noexcept { return b < a; }
    friend bool operator<=(const CStringT& a, const CStringT& b) noexcept { return !(b < a); }
    friend bool operator<=(const CStringT& a, PCXSTR b) noexcept { return !(b < a); }
    friend bool operator<=(PCXSTR a, const CStringT& b) noexcept { return !(b < a); }
    friend bool operator>=(const CStringT& a, const CStringT& b) noexcept { return !(a < b); }
    friend bool operator>=(const CStringT& a, PCXSTR b) noexcept { return !(a < b); }
    friend bool operator>=(PCXSTR a, const CStringT& b) noexcept { return !(a < b); }

    friend CStringT operator+(const CStringT& a, const CStringT& b)
    {
        CStringT result(a);
        result += b;
        return result;
    }
    friend CStringT operator+(const CStringT& a, PCXSTR b)
    {
        CStringT result(a);
        result += b;
        return result;
    }
    friend CStringT operator+(PCXSTR a, const CStringT& b)
    {
        CStringT result(a);
        result += b;
        return result;
    }
    friend CStringT operator+(const CStringT& a, CharT b)
    {
        CStringT result(a);
        result += b;
        return result;
    }
    friend CStringT operator+(CharT a, const CStringT& b)
    {
        CStringT result(a);
        result += b;
        return result;
    }

private:
    // Arguments of Format go through `...`: a CStringT there would be passed as an object, which a
    // printf function cannot read, so it is handed on as its text. Class types other than ours are refused.
    template <typename T> static decltype(auto) PassArg(const T& value)
    {
        if constexpr (std::is_same_v<T, CStringT> || std::is_same_v<T, CStringT<YCHAR>>)
            return value.GetString();
        else
        {
            static_assert(std::is_arithmetic_v<T> || std::is_pointer_v<T> || std::is_enum_v<T> ||
                              std::is_array_v<T> || std::is_null_pointer_v<T>,
                          "Format takes numbers, characters, pointers and CStringT only");
            if constexpr (std::is_array_v<T>)
                return static_cast<const std::remove_extent_t<T>*>(value);
            else
                return value;
        }
    }
    void FormatRaw(PCXSTR format, ...)
    {
        va_list args;
        va_start(args, format);
        FormatV(format, args);
        va_end(args);
    }
    void AppendFormatRaw(PCXSTR format, ...)
    {
        va_list args;
        va_start(args, format);
        AppendFormatV(format, args);
        va_end(args);
    }

    // Formats into a text of its own, so that an argument may be this string's own text. A format the run
    // time rejects gives the empty text.
    static StringType Formatted(PCXSTR format, va_list args)
    {
        if (format == nullptr)
            return StringType();
        va_list measure;
        va_copy(measure, args);
        const int length = StrDetail::FormattedLength(format, measure);
        va_end(measure);
        if (length <= 0)
            return StringType();
        StringType result(static_cast<size_t>(length), CharT());
        // The count includes the slot of the terminating NUL, which std::basic_string always holds.
        const int written = StrDetail::FormatInto(result.data(), result.size() + 1, format, args);
        result.resize(written > 0 ? static_cast<size_t>(written) : 0);
        return result;
    }

    template <typename Pred> CStringT& TrimLeftWhile(Pred pred)
    {
        size_t n = 0;
        while (n < m_text.size() && pred(m_text[n]))
            ++n;
        m_text.erase(0, n);
        return *this;
    }
    template <typename Pred> CStringT& TrimRightWhile(Pred pred)
    {
        size_t n = m_text.size();
        while (n > 0 && pred(m_text[n - 1]))
            --n;
        m_text.resize(n);
        return *this;
    }
    // The run time's search also "finds" NUL, as the set's own terminator.
    static bool InSet(PCXSTR set, CharT c) noexcept
    {
        return c != CharT() && StrDetail::FindChar(set, c) != nullptr;
    }
    size_t ClampIndex(int index) const noexcept
    {
        if (index < 0)
            return 0;
        return index > GetLength() ? m_text.size() : static_cast<size_t>(index);
    }
    static PCXSTR EmptyText() noexcept
    {
        static const CharT empty[1] = {};
        return empty;
    }

    StringType m_text;
};

using CStringW = CStringT<wchar_t>;
using CStringA = CStringT<char>;
using CString = CStringW;
} // namespace ATL

using ATL::CString;
using ATL::CStringA;
using ATL::CStringT;
using ATL::CStringW;
