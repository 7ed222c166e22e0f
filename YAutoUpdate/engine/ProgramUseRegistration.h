#pragma once
// YCommon stays installed while some product records that it uses it.
#include <atlstr.h>

// The value name "Use_<program>" under REG_KEY_YCOMMON in the machine hive.
CString ProgramUseValueName(const CString& program);

// Writes "Use_<program>" with the local time ("YYYY-MM-DD hh:mm:ss") when the value is missing
// or empty; a value with text keeps it. A failed write is not an error of the update.
void RegisterProgramUse(const CString& program);
