#include "LabelLayout.h"

#include <string>

namespace
{
const wchar_t kBoldOpen[] = L"<b>";
const wchar_t kBoldClose[] = L"</b>";
const wchar_t kBreak[] = L"<br>";

bool BeginsWith(const CString& text, const wchar_t* prefix)
{
    return text.Find(prefix) == 0;
}
} // namespace

CString FitMarkupLine(const CString& text, int width, const TextWidth& measure)
{
    const int length = text.GetLength();
    const int boldOpen = text.Find(kBoldOpen);
    const int boldClose = text.Find(kBoldClose);
    int allowance = width;
    int fitted = 0;
    for (int i = 0; i < length; ++i)
    {
        const int candidateWidth = measure(text.GetString(), i + 1);
        if (i == boldOpen)
        {
            allowance += measure(kBoldOpen, 3);
        }
        else if (i == boldClose)
        {
            allowance += measure(kBoldClose, 4);
        }
        // A first character wider than the whole line still makes a line of its own: an empty
        // line would leave the text as it was and the layout would never end.
        if (candidateWidth > allowance && i > 0)
        {
            break;
        }
        fitted = i + 1;
        if (text[i] == L'\n')
        {
            break;
        }
    }
    return text.Left(fitted);
}

std::vector<CString> BreakLabelLines(const CString& text, int width, const TextWidth& measure)
{
    std::vector<CString> lines;
    CString rest = text;
    while (!rest.IsEmpty())
    {
        CString line = FitMarkupLine(rest, width, measure);
        rest = rest.Mid(line.GetLength());
        lines.push_back(std::move(line));
    }
    return lines;
}

LabelLine PrepareLabelLine(CString line, bool markup)
{
    LabelLine prepared;
    if (markup)
    {
        if (BeginsWith(line, kBoldOpen) && line.Find(kBoldClose) >= 0)
        {
            line.Replace(kBoldOpen, L"");
            line.Replace(kBoldClose, L"");
            prepared.bold = true;
        }
        else if (BeginsWith(line, kBreak))
        {
            line.Replace(kBreak, L"");
            prepared.spaceBefore = true;
        }
    }
    line.Trim(); // also drops the line feed (or CR LF) that ended the line
    prepared.text = line;
    return prepared;
}

TextWidth DeviceTextWidth(HDC hDC)
{
    return [hDC](const wchar_t* text, int length) {
        // DrawTextEx may write into its text; "&" is measured as drawn (no prefix processing).
        std::wstring copy(text, static_cast<size_t>(length));
        RECT bounds{};
        ::DrawTextExW(hDC, copy.data(), length, &bounds, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX, nullptr);
        return static_cast<int>(bounds.right - bounds.left);
    };
}
