#pragma once
// Paths in the one spelling the file system gives them: full, and with the short (8.3) name of
// every existing level replaced by its long name. Two spellings of one file then compare equal
// (ignoring letter case), as the final path of an open handle does.
#include <atlstr.h>

#include <string>

namespace YCommon
{

// How many leading characters of a full path name its volume's root: 3 for "C:\", the length of
// "\\server\share" for a share; 0 for any other form.
size_t VolumeRootLength(const std::wstring& full);

// Whether `text` may hold a short name: every short name the system makes for a long one carries
// a "~", and a name without one is its own long name.
bool MayHoldShortName(const std::wstring& text);

// The full form of `path` (GetFullPath) with the names of its longest existing leading part
// expanded to their long form; the levels below it that do not exist are kept as written. Empty
// when the full path cannot be formed. A full path that holds no short name is given as it is,
// without a look-up.
std::wstring GetLongFullPath(const CString& path);

// Whether `path` is `folder` or lies below it, both in their long full forms, letter case
// ignored. False when either cannot be formed.
bool IsPathWithinFolder(const CString& path, const CString& folder);

} // namespace YCommon
