#pragma once
// Old files moved aside under roots that the user can change and still in use when their
// replacement went in. Nothing may delete them at the next restart by name: nothing holds their
// folders at boot, so a junction planted before would take the system's deletion anywhere. They
// are listed beside the install journal (where only processes with the installing process's
// rights can write), and each start with those rights deletes what is no longer in use through
// the link-safe helpers; a name that is not deleted stays in the list until it is.
#include <atlstr.h>

class CDestinationFolder;

// The list beside the journal at `journalPath`.
CString InstallLeftoversPath(const CString& journalPath);

// Adds `aside` to the list. A failure is logged: the file then stays until someone deletes it.
void NoteLeftoverAside(const CString& journalPath, const CString& aside) noexcept;

// Deletes `path`, a file that an install left beside a destination, through the folder's rules,
// and logs it. True when it is gone (also when there was none); otherwise logs why and returns
// false with the last error set: a planted link (YCommon::ERROR_LINK_REFUSED) is left alone.
bool RemoveInstallLeftover(const CDestinationFolder& folder, const CString& path) noexcept;

// Deletes each listed file through the link-safe helpers (a planted link is refused and logged,
// never followed) and keeps in the list only those still in use. Logs each file removed.
void RemoveNotedLeftovers(const CString& journalPath) noexcept;
