#pragma once
// One component's file list as a change that completes or leaves the old version: before each
// destination changes, a record in the journal and a copy of its old bytes beside it; at the end
// the copies and the journal go (the list ended), or every destination goes back (it stopped
// part-way: a file no fall-back can replace, a cancel between two files). A run killed in between
// leaves the journal to the next start (InstallRecovery.h).
#include "FileInfo.h"
#include "InstallFileNames.h"
#include "InstallJournal.h"

#include <atlstr.h>

#include <string>

class CFileListRollback
{
public:
    // `component`: the name of the component's download cache, for the journal.
    explicit CFileListRollback(const CString& component, const CString& journalPath = InstallJournalPath());
    CFileListRollback(const CFileListRollback&) = delete;
    CFileListRollback& operator=(const CFileListRollback&) = delete;

    // Before the entry's destination changes (the first time only): records the entry, the
    // journal written first, and keeps a flushed copy of the old bytes beside the destination (its
    // attributes with it). A copy that cannot be made is logged; that destination cannot go back.
    // Throws AutoUpdateNotHandledException when the journal cannot be written, and "Invalid
    // destination" (ERROR_INVALID_NAME) before anything is written for a destination that the
    // journal cannot name (IsJournalablePath): no record may carry it.
    void Keep(const kovex::_FileInfoFile& entry);
    // Whether the destination's old bytes are kept in a complete copy (or it had none).
    bool HasBackup(const CString& destination);
    CInstallJournal& Journal() noexcept { return m_journal; }

    // The list ended: the copies (read-only ones too), leftovers and the journal are removed (a
    // journal whose name cannot be freed is logged, and the next start finds every entry ended).
    void Commit() noexcept;
    // The list stopped part-way: every destination goes back, the latest first, with its
    // registrations, the services stopped for the list run again, and the journal is removed;
    // a destination that cannot go back now keeps the journal and its copies for the next start.
    // One that this run may no longer act on (its user's recorded profile changed since the list
    // began it, say) is left as the next start leaves it: it is kept aside in a journal of its own
    // (SettleRepairedJournal).
    void RollBack() noexcept;

private:
    std::wstring m_component;
    CInstallJournal m_journal;
};
