#pragma once
// Line breaking and line mark-up of the label control, apart from any window.
#include <windows.h>
#include <atlstr.h>

#include <functional>
#include <vector>

// Width in pixels of text[0, length) drawn on one line.
using TextWidth = std::function<int(const wchar_t* text, int length)>;

// The longest prefix of text that fits width pixels, breaking after any character (no word
// wrapping). A line feed ends the prefix and stays in it. The widths of the first "<b>" and the
// first "</b>" do not count against the width. The first character is always taken, however
// wide, so that laying out a text always ends. Empty only for an empty text.
CString FitMarkupLine(const CString& text, int width, const TextWidth& measure);

// The text cut into successive FitMarkupLine prefixes; together they are the whole text.
std::vector<CString> BreakLabelLines(const CString& text, int width, const TextWidth& measure);

// One line as the label draws it.
struct LabelLine
{
    CString text;             // the tags of a mark-up line removed, white space trimmed at both ends
    bool bold = false;        // a mark-up line that begins with "<b>" and contains "</b>"
    bool spaceBefore = false; // a mark-up line that begins with "<br>": 10 more pixels above it
};

// With markup, a line that begins with "<b>" and contains "</b>" loses every "<b>" and "</b>" and
// is bold; else one that begins with "<br>" loses every "<br>" and gets the extra space. Tags
// elsewhere, and every tag without markup, stay text.
LabelLine PrepareLabelLine(CString line, bool markup);

// Measures with DrawTextEx on hDC, in the font selected there at the time of each call.
TextWidth DeviceTextWidth(HDC hDC);
