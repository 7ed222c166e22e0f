#include "FontFaces.h"

const CString g_strFontPretendard(L"Pretendard");
const CString g_strFontDoranGothic(L"DoranGothic");
// The Korean name of the Windows Korean UI font, "맑은 고딕" (escaped: the source stays ASCII).
const CString g_strFontMalgunGothic(L"\uB9D1\uC740 \uACE0\uB515");
