#pragma once
// Values of ini files. A path without a drive ("config.ini", "/sub/x.ini") is taken relative
// to the executable's folder; "/" is read as "\".
#include <atlstr.h>

namespace YCommon
{

// The value, cut to 1023 characters as the system cuts it. Returns `defaultValue` (as the
// system returns it, without trailing blanks) when the file, section or key is missing.
CString ReadIniString(CString path, const CString& section, const CString& key, const CString& defaultValue);

// Writes the value, creating the file's folder first. A key of exactly "NULL" deletes the
// whole section; a value of exactly "NULL" deletes the key. Returns false on failure.
bool WriteIniString(CString path, const CString& section, const CString& key, const CString& value);

} // namespace YCommon
