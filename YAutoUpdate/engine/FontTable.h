#pragma once
// The system's font table, which every new process reads.
#include <atlstr.h>

// The value name under which a font file is entered: its stem (by the standard library's rules:
// "a.b.otf" gives "a.b", ".otf" stays ".otf") followed by " (TrueType)", whatever its format.
CString FontValueName(const CString& fontFileName);

// Enters the font at `fontPath` (the file in the Fonts folder): the value FontValueName of its
// file name, holding the file name. Throws AutoUpdateNoPermissionException "Install font fail: "
// and the status when the table may not be changed, AutoUpdateNotHandledException "Install font
// fail" with the status when it cannot be opened otherwise. The value's write is not examined.
void EnterFontInTable(const CString& fontPath);

// Takes the font at `fontPath` out of the table again (the value FontValueName of its file name).
// Throws nothing; true when no such value is left.
bool RemoveFontFromTable(const CString& fontPath);
