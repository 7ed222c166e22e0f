#pragma once
// Whether an install step really changed a set of files: their contents before and after.
#include <atlstr.h>

#include <utility>
#include <vector>

class CFileChangeSnapshot
{
public:
    // Records the SHA-512 of each file now (empty for a file that is missing or unreadable).
    explicit CFileChangeSnapshot(const std::vector<CString>& paths);

    // True when some file's content now differs from the recorded one (appeared, went or
    // changed). A file rewritten with the same bytes is unchanged.
    bool AnyChanged() const;

private:
    std::vector<std::pair<CString, CString>> m_digests;
};
