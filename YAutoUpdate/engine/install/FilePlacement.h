#pragma once
// Putting bytes in place at a destination: a new file that the installing process creates beside
// the destination under a temporary name, fills, checks and flushes, and then renames over the
// destination within its folder. The destination holds its complete old bytes or its complete new
// ones at every moment, and what is installed is a file of the installing process's own: no
// handle or link that someone else keeps on the source reaches it.
//
// The bottom of the install code: the journal, the leftovers and the recovery build on it, and
// nothing here knows of them (what moves aside is journaled in JournaledAsides.h).
#include "FileCopy.h"
#include "InstallFileNames.h"
#include "SafeFolderFiles.h"
#include "ScopedHandle.h"

#include <windows.h>

#include <atlstr.h>

#include <cstdint>
#include <string>

// SetFileInformationByHandle's class for a rename with flags (FileRenameInfoEx), which headers for
// older systems lack.
constexpr FILE_INFO_BY_HANDLE_CLASS kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// How an open file takes another name in its folder.
enum class RenameMode
{
    KeepExisting, // refused where an entry has the name
    Replace,      // replaces an entry of that name
    // Replaces one in use, in one step: with POSIX semantics the old file lives on, nameless, for
    // those who hold it. Offered from Windows 10 1709 on NTFS; refused elsewhere.
    ReplaceInUse,
};

// Renames `file`, opened with DELETE access, to `to`. False with `error` set to the system's
// reason, 0 when it gave none.
bool RenameOpenFile(HANDLE file, const CString& to, RenameMode mode, DWORD& error);

// The entries of one destination's folder. In a folder that a less privileged user can change
// (under the user's profile or local application data) the folder is held with every folder
// above it, checked, while the object lives, so that none can be swapped for a link, and a
// planted link or junction is refused; elsewhere entries are reached by their plain name.
class CDestinationFolder
{
public:
    CDestinationFolder(const CString& destination, bool userWritable);

    // Makes sure the folder exists, creating every missing level: SHCreateDirectoryExW's result,
    // or for a folder the user can change 0 or the system error code (ERROR_ACCESS_DENIED,
    // YCommon::ERROR_LINK_REFUSED among them) of holding it.
    int MakeFolder() const;

    const CString& Destination() const noexcept { return m_destination; }
    const CString& Folder() const noexcept { return m_folder; }
    bool UserWritable() const noexcept { return m_userWritable; }
    // The destination's path followed by `suffix`: an entry of the same folder.
    CString Sibling(const wchar_t* suffix) const { return m_destination + suffix; }

    // Opens an entry of this folder (by its full path) as CreateFileW does. Sets the last error
    // on failure; a link is refused with YCommon::ERROR_LINK_REFUSED.
    YCommon::CScopedFileHandle Open(const CString& path, DWORD access, DWORD share, DWORD disposition) const;
    // Deletes an entry of this folder, clearing its read-only attribute first. True when no entry
    // of that name is left (also when there was none); false with the last error set otherwise.
    bool Delete(const CString& path) const;
    // Renames the entry `from` of this folder to `to`, another of its entries, through a handle
    // opened by the folder's rules; `replace` replaces an entry of that name. False with the last
    // error set (a link is refused with YCommon::ERROR_LINK_REFUSED).
    bool Rename(const CString& from, const CString& to, bool replace) const;

private:
    // The held chain of a folder the user can change; taken at the first use.
    bool Hold(bool create) const;

    CString m_destination;
    CString m_folder;
    bool m_userWritable;
    mutable YCommon::CSafeFolder m_held;
};

// Lower-case hexadecimal SHA-512 of everything the file holds, read through the handle from its
// start; empty when it cannot be read.
std::wstring DigestOfOpenFile(HANDLE file);

// The manifest's rule: a file is the entry's when the entry's hash begins with the file's digest.
// A digest that could not be computed matches nothing.
bool IsEntryDigest(const std::wstring& hash, const std::wstring& digest);

// A file built beside a destination: its new bytes under a temporary name, or a copy of its old ones.
class CNewFile
{
public:
    // `suffix` names the file after the destination.
    explicit CNewFile(const CDestinationFolder& folder, const wchar_t* suffix = kNewFileSuffix);
    // Deletes the file unless it went in place or was kept; a file that cannot be deleted now
    // stays for the next placement of the destination, which makes it anew.
    ~CNewFile();
    CNewFile(const CNewFile&) = delete;
    CNewFile& operator=(const CNewFile&) = delete;

    const CString& Path() const noexcept { return m_path; }
    bool IsOpen() const noexcept { return m_file.IsValid(); }
    // Read access, from the creation on: nobody else can open, rename or delete the file.
    HANDLE Handle() const noexcept { return m_file.Get(); }

    // Creates the file afresh (a stale one of that name goes first) and copies into it everything
    // `source` holds from its start; flushes it. `digest` receives the SHA-512 of the bytes
    // written. Returns 0 or the system error code; a source of more than `limit` bytes gives
    // ERROR_FILE_TOO_LARGE, read no further than one byte beyond it, and no file.
    DWORD CopyFrom(HANDLE source, std::wstring& digest, std::uint64_t limit = YCommon::WHOLE_FILE);

    // For a writer of this process that opens the file by its name: creates the file afresh and
    // holds it without sharing deletion, so that its name cannot be taken while the writer works.
    DWORD CreateForWriter();
    // Once the writer is done: holds the file as CopyFrom does. `digest` and `size` receive what it
    // holds now.
    DWORD Reopen(std::wstring& digest, std::int64_t& size);

    // Renames the file over the destination, replacing it. False with `error` set (to whatever the
    // system said, 0 included) when it did not.
    bool RenameOverDestination(DWORD& error);
    // The same in one step over a destination in use (RenameMode::ReplaceInUse).
    bool ReplaceDestinationInUse(DWORD& error);
    // Deletes the file now.
    void Discard();
    // Leaves the file where it is, complete, and lets it go.
    void Keep();

private:
    DWORD Create(DWORD access, DWORD share);
    bool Rename(RenameMode mode, DWORD& error);

    const CDestinationFolder& m_folder;
    CString m_path;
    YCommon::CScopedFileHandle m_file;
    bool m_kept = false; // in place, or kept: no longer to be deleted
};

// The destination's name followed by kAsideSuffix, or by it and the first counter from 0 upward
// under which no entry exists.
CString FreeAsideName(const CString& destination);

// Whether `aside` is a name FreeAsideName gives for the destination.
bool IsAsideNameOf(const CString& destination, const CString& aside);

// Asks the system to delete `path` at its next start. Returns 0 or the system error code.
DWORD QueueDeletionAtRestart(const CString& path);

// Puts a file moved aside back under the destination's name. Returns 0 or the system error code.
DWORD PutAsideBack(const CDestinationFolder& folder, const CString& aside);
