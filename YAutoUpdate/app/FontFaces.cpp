#include "FontFaces.h"

const CString g_strFontPretendard(L"Pretendard");
const CString g_strFontDoranGothic(L"DoranGothic");
// The Korean name of the Windows Korean UI font.
const CString g_strFontMalgunGothic(L"맑은 고딕");
