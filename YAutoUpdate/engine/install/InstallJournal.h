#pragma once
// The journal of the file list in progress: written before the list changes anything, each record
// flushed before the step it announces, and removed after the list's last change. A journal found
// at start-up is what a killed run left behind; it tells the next run what to finish or undo.
#include "SafeFolderFiles.h"
#include "ScopedHandle.h"

#include <atlstr.h>

#include <string>
#include <vector>

// An old file that a placement or repair moves out of the destination's way, in its folder.
struct JournalAside
{
    CString path;
    // The digest of what the destination held when the move was planned; empty when it could not
    // be read. A file found under `path` with these bytes is the one moved, record or no record.
    std::wstring digest;
    // The rename is done: whatever is under `path` is the file moved.
    bool moved = false;
};

// What the journal knows of one destination of the list.
struct JournalEntry
{
    CString destination;
    // The copy of the old bytes; empty when the destination did not exist before the list.
    CString backup;
    // Where the new bytes are built, beside the destination.
    CString temporary;
    // Where old files went while in use, in order: the first is where the placement moved the old
    // file; later ones are what a roll back or recovery moved out of the way. Each is noted as
    // planned before its move and as moved once the rename is done.
    std::vector<JournalAside> asides;
    // The manifest's hash of the new bytes: also the name of the download in the cache.
    std::wstring hash;
    // The component whose download cache holds the entry (its name under the cache folder).
    std::wstring component;
    // The digest of the old bytes, noted with the backup: old bytes are known in place without it.
    std::wstring oldDigest;
    // The entry's type: 'S' service program, 'C' COM server, 'F' font, 'P' any other file.
    wchar_t kind = L'P';
    // The destination lies under a root the user can change: reached through the link-safe helpers.
    bool userWritable = false;
    // For a destination under a user's folder: that user, a SID in text form, when the destination
    // lay inside the profile folder the machine recorded for the user as the list began it; empty
    // otherwise (and in journals written before it was noted). Whoever repairs the entry later, with
    // other folders of its own, checks the destination against that user's recorded profile.
    std::wstring userSid;
    // Nothing of the entry's step follows the placement of its new bytes (no registration, no
    // command): new bytes in place mean the entry is done.
    bool completesOnPlacement = false;
    // The backup is complete and flushed.
    bool backupReady = false;
    // The entry's service was created by this list.
    bool serviceCreated = false;
    // The entry's whole step has ended.
    bool finished = false;
};

// Whether a path may be named in the journal: no control character (below 0x20), which no
// file name on Windows holds either, and no unpaired surrogate, which UTF-8 cannot hold: the
// journal would read back another name.
bool IsJournalablePath(const CString& path);

// The path with each control character shown as '%' and two hexadecimal digits, for a log line.
CString PrintablePath(const CString& path);

// A record that reading the journal dropped: its line (the header is line 1), why, and its bytes
// as they were.
struct DroppedRecord
{
    int line = 0;
    const char* why = "";
    std::string bytes;
};

class CInstallJournal
{
public:
    explicit CInstallJournal(const CString& path);
    CInstallJournal(const CInstallJournal&) = delete;
    CInstallJournal& operator=(const CInstallJournal&) = delete;

    const CString& Path() const noexcept { return m_path; }

    // Reads the journal on disk into memory and keeps it open: later records follow the last whole
    // one (a record cut off by a kill is dropped). Each record dropped is logged with its line and
    // why; those not cut off by a kill are damage (Damaged). False, with the last error set, when
    // there is none (ERROR_FILE_NOT_FOUND), when it is not of this format (ERROR_BAD_FORMAT: an
    // older launcher's, say), when its name holds something the launcher never makes, a link say
    // (YCommon::ERROR_LINK_REFUSED: nothing is read through it), or when it cannot be opened or
    // read (the system's code). A journal made by an older release is given the launcher's access
    // list again (OwnFiles.h). A journal that was not read is not this object's: Remove leaves it.
    // Throws only what allocation throws.
    bool Load();

    // The records that Load dropped as damaged, in order: a last line cut short (what a kill
    // leaves) is not among them. A repair of a journal with any is not whole.
    const std::vector<DroppedRecord>& Damaged() const noexcept { return m_damaged; }

    // Each appends one record and flushes it before it returns; the first of a journal that was
    // not loaded creates the file, and never over one that waits for repair.
    // Throws AutoUpdateNotHandledException "Write install journal fail" with the system error code
    // when the record cannot be written (ERROR_NO_UNICODE_TRANSLATION for a field that UTF-8 cannot
    // hold exactly, ERROR_INVALID_DATA for a field that holds a NUL: either would read back as
    // another text).
    void AddEntry(const JournalEntry& entry);
    void MarkBackupReady(const CString& destination, const std::wstring& oldDigest);
    // Before the move: `digest` is what the destination holds then (may be empty).
    void NoteAside(const CString& destination, const CString& aside, const std::wstring& digest);
    // Once the rename is done.
    void MarkAsideMoved(const CString& destination, const CString& aside);
    void NoteServiceCreated(const CString& destination);
    void NoteServiceStopped(const CString& serviceName);
    void MarkFinished(const CString& destination);
    // The list stopped part-way and goes back: so must a run that finds the journal after a kill.
    void MarkGoingBack();

    // The records that rebuild `entry` as Entries() holds it (its file, backup, asides, service and
    // end), appended as the appenders above do.
    void AddRecordsOf(const JournalEntry& entry);
    // Appends a record that another journal dropped as damaged, its bytes as they were, for
    // whoever looks into it: it reads back as damaged again.
    void AddDamaged(const DroppedRecord& record);

    // Makes this object, which has neither written nor loaded a journal, begin a new one at the
    // first free name beside its path: the path followed by `suffix`, or by `suffix` and a counter
    // from 0 upward; Path() is then that name. Throws as the appenders do.
    void BeginAside(const wchar_t* suffix);

    // Renames the journal, through the handle this object holds, to the first free name beside it
    // (as BeginAside names it) and closes it. It is then no longer this object's (Remove leaves
    // it). True with `kept` set; false with the last error set, the journal left where it is.
    bool SetAside(const wchar_t* suffix, CString& kept);

    // Removes the file that this object wrote or loaded, through the handle it holds: its name is
    // free at once, whoever else holds the file open (OwnFiles.h). The records stay in memory. One
    // it never wrote nor loaded is another list's, waiting for its repair, and stays. True when no
    // journal is left under the name; false with the last error set otherwise.
    bool Remove();

    const std::vector<JournalEntry>& Entries() const noexcept { return m_entries; }
    // The latest entry of that destination (case-insensitive), or null.
    JournalEntry* Find(const CString& destination);
    // The services stopped for the list, in order, each once.
    const std::vector<CString>& StoppedServices() const noexcept { return m_stoppedServices; }
    bool GoingBack() const noexcept { return m_goingBack; }

private:
    // Null when the record is taken in, else why it is not.
    const char* Apply(const std::vector<std::wstring>& fields);
    void Append(const std::vector<std::wstring>& fields);
    void Write(const std::string& line);
    // The journal's folder, held from the first use on; invalid with the last error set when it
    // cannot be.
    const YCommon::CSafeFolder& Folder();
    // Creates the file at `name` in the folder, anew; false with the last error set.
    bool Create(const CString& name);
    // The first free name beside the journal as BeginAside names it, for `suffix`, taken by `take`
    // (false with ERROR_FILE_EXISTS or ERROR_ALREADY_EXISTS: taken already).
    template <typename Take> bool TakeFreeName(const wchar_t* suffix, Take take, CString& name);

    CString m_path;
    YCommon::CSafeFolder m_folder;
    YCommon::CScopedFileHandle m_file;
    std::vector<DroppedRecord> m_damaged;
    std::vector<JournalEntry> m_entries;
    std::vector<CString> m_stoppedServices;
    bool m_goingBack = false;
    bool m_own = false;       // the file on disk is the one this object wrote or loaded
    bool m_headerDue = false; // the next record begins the file
};
