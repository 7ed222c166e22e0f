#include "ProductRegistry.h"

// One translation unit, so that each constant is built after those it is formed from.
const CString REG_KEY_ROOT = L"SOFTWARE\\TOLKA Rarar";
const CString REG_KEY_YCOMMON = REG_KEY_ROOT + L"\\YCommon";
const CString REG_VALUE_WEBVIEW2_INSTALL = L"Webview2Install";
const CString REG_KEY_KOVEX = REG_KEY_ROOT + L"\\KOVEX";
const CString REG_KEY_PRODUCT = REG_KEY_KOVEX;
