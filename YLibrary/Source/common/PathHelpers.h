#pragma once
// Taking paths apart and joining them. Both "/" and "\" are accepted as separators; results
// use "\". Pure text work: nothing here touches the file system.
#include <atlstr.h>

#include <string>

namespace YCommon
{

// Parts that GetPathPart returns.
enum : int
{
    PATH_PART_DRIVE = 1,            // "C:", empty without a drive letter
    PATH_PART_DRIVE_AND_FOLDER = 3, // "C:\a\b\", empty for a bare name
    PATH_PART_FILE_NAME = 6,        // "c.txt", empty when the path ends in "\"
};

// Part 1, 3 or 6 of the path (see above). A trailing "\" is dropped first, so part 3 of a
// folder path is its parent. Returns empty text for any other part.
CString GetPathPart(CString path, int part);

// `first` and `second` joined by exactly one "\" (only one leading "\" of `second` is
// dropped), without a trailing "\"; every "\" of the result is then replaced by `separator`.
CString JoinPath(CString first, CString second, CString separator);

// The text after the last "\". When `pStem` is given it receives that name up to its last
// "." (the whole name when it has none).
CString GetFileName(CString path, CString* pStem = nullptr);

// The absolute form of `path` as the system forms it ("." and ".." segments resolved, "/" read
// as "\"), of any length; empty when it cannot. Looks at no file: only a relative path takes the
// current folder.
std::wstring GetFullPath(const CString& path);

} // namespace YCommon
