#pragma once
// The files of one component's file list as they were before the list was installed: a copy of
// each target kept beside it, so that a list that stops part-way (a file no fall-back can
// replace, a cancel between two files) leaves the component's old version rather than a mix of
// old and new files.
#include <atlstr.h>

#include <vector>

class CFileListRollback
{
public:
    CFileListRollback() = default;
    // Deletes the copies still kept.
    ~CFileListRollback();
    CFileListRollback(const CFileListRollback&) = delete;
    CFileListRollback& operator=(const CFileListRollback&) = delete;

    // Before `target` (a full path) is replaced: keeps a copy of it, or notes that it did not
    // exist. A copy that cannot be made is logged; that target then stays as the install left it.
    void Keep(const CString& target);
    // Puts back every kept file whose bytes have changed since, the latest first, and removes the
    // targets that did not exist before. Logs what cannot be put back. Throws nothing.
    void RollBack() noexcept;

private:
    struct Kept
    {
        CString target;
        CString copy; // empty: the target did not exist
    };
    std::vector<Kept> m_kept;
};
