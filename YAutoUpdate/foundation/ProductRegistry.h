#pragma once
// The product's registry keys and values: the only place where the maker's tree is spelled.
// Key paths are relative to a hive; the caller chooses the hive. Built before the program's
// entry point and never changed afterwards. Code that runs during static construction in
// another translation unit must not read them: their construction order relative to it is
// not defined.
#include <atlstr.h>

// "SOFTWARE\TOLKA Rarar", the maker's tree.
extern const CString REG_KEY_ROOT;
// The shared YCommon component's key.
extern const CString REG_KEY_YCOMMON;
// Value under REG_KEY_YCOMMON: exit code of a failed WebView2 runtime install.
extern const CString REG_VALUE_WEBVIEW2_INSTALL;
// The KOVEX product's key; read it through REG_KEY_PRODUCT.
extern const CString REG_KEY_KOVEX;
// The key of the product that this launcher serves.
extern const CString REG_KEY_PRODUCT;
