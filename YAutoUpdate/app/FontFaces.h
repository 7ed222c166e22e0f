#pragma once
// Font faces of the launcher's dialog.
#include <atlstr.h>

extern const CString g_strFontPretendard;
extern const CString g_strFontDoranGothic;
// The face of both dialog lines, and the face a label falls back to when its own cannot be made.
extern const CString g_strFontMalgunGothic;
