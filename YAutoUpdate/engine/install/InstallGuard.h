#pragma once
// One launcher at a time on the whole machine changes what the install journal names. The
// single-instance event is per session: a launcher of the system account (session 0, started by the
// service) and a user's elevated launcher would otherwise run file lists, or a file list and the
// start-up recovery, over one journal and one list of leftovers.
//
// The guard is a file beside the journal, in the launcher's folder, held open for reading without
// sharing. It is made once with an access list that admits the system and administrators only
// (AdminOnlyFiles.h) and then stays: never deleted, never opened with delete access. A file deleted
// on close could be kept "delete pending" by anyone who may list the folder (an open for its
// attributes alone needs no right on the file and ignores sharing), and no launcher could open it
// again. So a standard user can neither create the guard, nor open it to hold it, nor make it
// unopenable; only a refused share (or lock) counts as another launcher, and any other refusal is
// the system's. A named mutex would be no better: any user can create a name in the global
// namespace first.
#include "InstallFileNames.h"
#include "ScopedHandle.h"

#include <windows.h>

#include <atlstr.h>

// How long a launcher waits for another one's install before it gives up.
constexpr DWORD kInstallGuardWaitMs = 60000;

// The guard file beside the journal at `journalPath`.
CString InstallGuardPath(const CString& journalPath);

class CInstallGuard
{
public:
    // Takes the guard beside the journal at `journalPath`, waiting at most `waitMs` while another
    // launcher holds it; a set `cancelEvent` (may be null) ends the wait early. Logs the wait.
    // Where the file cannot be opened for another reason, logs it with the system's code and goes
    // on without the guard at once: the journal's own writes then fail alike.
    explicit CInstallGuard(const CString& journalPath = InstallJournalPath(), DWORD waitMs = kInstallGuardWaitMs,
                           HANDLE cancelEvent = nullptr);
    CInstallGuard(const CInstallGuard&) = delete;
    CInstallGuard& operator=(const CInstallGuard&) = delete;

    // True when the wait ended (its bound, or the cancel event) with another launcher still
    // holding the guard: the caller must leave the journal, its files and the services alone.
    bool AnotherLauncherInstalls() const noexcept { return m_anotherInstalls; }
    // ... and it was the cancel event that ended the wait.
    bool Canceled() const noexcept { return m_canceled; }

private:
    YCommon::CScopedFileHandle m_file;
    bool m_anotherInstalls = false;
    bool m_canceled = false;
};
