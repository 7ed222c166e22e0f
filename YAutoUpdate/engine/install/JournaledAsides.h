#pragma once
// Old files moved out of a destination's way while in use, and given up once their replacement is
// in place: each move is recorded in the journal of the file list, and an old file given up under
// a root the user can change may join the leftovers (InstallLeftovers.h). It stands with the
// journal and the leftovers, above the placement (FilePlacement.h), which knows nothing of them.
#include "FilePlacement.h"
#include "InstallJournal.h"

#include <windows.h>

#include <atlstr.h>

#include <string>

// Moves the destination, in use, aside to a free name in its folder. The journal notes the plan,
// with the digest of what is moved, before the rename (no kill leaves a file that no run knows
// of), and the move once it is done (no run takes a file of that name for the old one unless it
// went there or holds its bytes). Returns 0 with `aside` set, or the system error code with
// nothing moved (a refused link: YCommon::ERROR_LINK_REFUSED). Throws what the journal throws;
// a move that the journal could not record is undone first.
DWORD MoveDestinationAside(const CDestinationFolder& folder, CInstallJournal& journal, CString& aside);
// The same for the destination open as `file` (DELETE access), whose bytes have `digest`.
DWORD MoveFileAside(const CDestinationFolder& folder, HANDLE file, const std::wstring& digest,
                    CInstallJournal& journal, CString& aside);

// An old file moved aside is no longer needed once its replacement is in place. It is deleted at
// the next restart, except under a root the user can change: nothing holds its folders at boot,
// and a junction planted before would take the system's deletion anywhere. There it is deleted
// now through the held folder, or, while in use, listed beside the journal for a later run to
// delete (InstallLeftovers.h).
void GiveUpAside(const CDestinationFolder& folder, const CString& aside, const CString& journalPath);

// Puts `ownFile`, a file of this process's own in the folder (a backup, an old file moved aside,
// a complete new file), under the destination's name. A destination in use is replaced in one
// step where the system offers it, or moved aside (journaled) and given up once the file is in
// its place. Returns 0 or the system error code.
DWORD PutOwnFileInPlace(const CDestinationFolder& folder, const CString& ownFile, CInstallJournal& journal);
