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

// The same for `full`, a path already in its full form, which is not formed again: a folder
// given with its trailing separator keeps a last name that ends in a space or a period, as that
// name reads inside a longer path (Win32 trims them from a path's last name only).
std::wstring GetLongFormOfFullPath(const std::wstring& full);

// Whether `path` is `folder` or lies below it where CreateFile takes them, short names read as
// long names and letter case ignored. A "\\?\" path reaches the file system as written and is
// compared so: nothing trimmed, "." and ".." not resolved ("\\?\C:\users\bob " lies beside
// "\\?\C:\users\bob"); one with an empty, "." or ".." level lies in no folder and holds nothing,
// as file systems refuse such names or read them each in their own way. Any other path, "\\.\"
// ones too, counts in the full form CreateFile gives it, so "C:\a", "\\.\C:\a" and "\\?\C:\a"
// are one folder; "\\?\Volume{...}\" is other text. False when either cannot be formed.
bool IsPathWithinFolder(const CString& path, const CString& folder);

} // namespace YCommon
