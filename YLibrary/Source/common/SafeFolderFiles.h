#pragma once
// Creating, writing, copying and deleting in folders that a less privileged user can change,
// without following a link or junction that the user planted there: a launcher with more
// rights than the user must not act, on the user's behalf, wherever such a link leads.
//
// The way to a folder is trusted from the volume's root down to and including the first profile
// folder that the machine records on it (RecordedProfiles.h), links there included: only an
// administrator can put them there (a relocated "Users" folder, a profile container mounted at the
// profile's place). A path under no recorded profile folder is trusted at its volume's root only.
// Below that top, every folder must be reached without any link (its final path is the top's final
// path joined with its names) and none may be a reparse point. A `CSafeFolder` holds the top and
// every folder below it open, without delete sharing, so that none of them can be renamed or
// swapped for a link while it is held; files are then opened by the name under that held chain. A
// file is opened without following reparse points, must not be one, must have a single name (no
// hard link into another folder) and its final path must be that folder's joined with the file's
// name. Anything else is refused with ERROR_LINK_REFUSED, and no byte is written or deleted
// through the handle. Final paths are compared in the volume form ("\\?\Volume{...}\") where the
// system gives it, so that a volume without a drive letter is no exception.
#include "ScopedHandle.h"

#include <atlstr.h>
#include <windows.h>

#include <memory>
#include <vector>

namespace YCommon
{

// The system's "stopped on a symbolic link" code.
constexpr DWORD ERROR_LINK_REFUSED = 681;

// A folder held open with every folder above it, each checked on the way down. Copies share the
// held handles; the last copy releases them. Hold it only for the work at hand: while it is held
// the user cannot rename or delete any folder of the chain.
class CSafeFolder
{
public:
    // Holds nothing.
    CSafeFolder() = default;

    bool IsValid() const noexcept { return !m_levels.empty(); }
    explicit operator bool() const noexcept { return IsValid(); }

    // The folder's path: the trusted top's full path, then the names below it; without a trailing
    // separator (a drive root keeps its own).
    const CString& Path() const noexcept { return m_path; }
    // The folder's own handle (null when nothing is held).
    HANDLE Handle() const noexcept;

    // Opens `fileName` (a bare name, no folder part) in the folder with CreateFileW's access,
    // sharing and disposition; a file it creates gets `newFileSecurity` (null: what the folder
    // passes on). Returns an invalid handle and sets the thread's last error on failure
    // (ERROR_INVALID_NAME for a name with a folder part, ERROR_LINK_REFUSED as above); on success
    // the last error is ERROR_ALREADY_EXISTS where a creating disposition found the file there, as
    // CreateFileW sets it, else 0.
    CScopedFileHandle Open(const CString& fileName, DWORD access, DWORD share, DWORD disposition,
                           PSECURITY_DESCRIPTOR newFileSecurity = nullptr) const;

    // Deletes `fileName` through a handle opened as above. Returns false and sets the last error
    // on failure; a refused link stays where it is, and so does its target.
    bool Delete(const CString& fileName) const;

    // Frees the name of `entry`, an entry of this folder open with DELETE access under `fileName`,
    // at once, whoever else holds it open: a deletion with POSIX semantics where the system offers
    // it; elsewhere the entry takes a name in this folder that nobody can foresee ("<fileName>.<random
    // hex>.gone"), through its handle, and is deleted there (it goes when its last handle closes; a
    // folder that is not empty stays under that name). A classic deletion would leave the name
    // taken while anyone, even a user who may only list the folder, holds the entry open for its
    // attributes. True once the name is free; false with the last error set.
    bool ReleaseName(HANDLE entry, const CString& fileName) const;

    // Frees the name `fileName` in the folder, for a folder where someone may have put a link, a
    // folder or a second name of another file: the entry itself goes as ReleaseName says; where
    // the system opens a link's target rather than the link (Wine does), or the name leads nowhere,
    // a file of this process's own under a name nobody can foresee takes the name over and goes.
    // Nothing a link leads to, and no other name of a file, is touched. True when no entry has the
    // name any more (also when there was none); false with the last error set (a link to a folder
    // where the system cannot take the link alone, a name kept "delete pending" by someone else).
    bool RemoveName(const CString& fileName) const;

    // Renames `entry`, an entry of this folder open with DELETE access, to `newName` (a bare name) in
    // this folder, relative to the folder's handle; `replace` replaces a file of that name that
    // nobody holds open. False with the last error set.
    bool Rename(HANDLE entry, const CString& newName, bool replace) const;

    // The folder `name` (a bare name) in this one, held as this one is; created first when it is
    // missing and `create` is set. Invalid, with the last error set, on failure: as the system
    // says of a path through a file, ERROR_PATH_NOT_FOUND when a file has the name;
    // ERROR_LINK_REFUSED for a link or a reparse point.
    CSafeFolder Subfolder(const CString& name, bool create) const;

private:
    friend CSafeFolder OpenFolderChain(const CString& root, const CString& subPath, bool create);
    friend CSafeFolder HoldAdministratorsFolder(const CString& path);
    // The folder open as `handle`, at the full path `top`, held as the top of a chain.
    static CSafeFolder HeldTop(CScopedFileHandle handle, const std::wstring& top);
    friend bool IsHandleEntryOfFolder(HANDLE handle, const CString& folder, const CString& fileName);

    // The trusted top first.
    std::vector<std::shared_ptr<const CScopedFileHandle>> m_levels;
    CString m_path;
    // The folder's final path in `m_volumeForm` (VOLUME_NAME_NT, or VOLUME_NAME_DOS where the
    // system names the top's volume no other way): what the final paths below are compared with.
    CString m_final;
    DWORD m_volumeForm = VOLUME_NAME_DOS;
};

// Holds `root`, an existing folder that is never created, and the folders of `subPath` below it
// ("a\b"; empty for the root itself), creating the missing ones when `create`. Fails as
// `CSafeFolder::Subfolder`, and with ERROR_LINK_REFUSED when `root` itself is reached through a
// link below the trusted top.
CSafeFolder OpenFolderChain(const CString& root, const CString& subPath, bool create);

// Holds `path`, an existing folder that only administrators can change (a program's own folder), as
// the top of a chain: it is opened by its name as the system resolves it, links on the way and at
// its place included (an administrator's), and its entries are then checked as any held folder's.
CSafeFolder HoldAdministratorsFolder(const CString& path);

// Holds the folder `path` (a full path with a drive or a share), creating each missing folder of
// it below the trusted top when `create`.
CSafeFolder OpenFolderPath(const CString& path, bool create);

// Copies the bytes of `source` (an open handle with read access, read from its start) into
// `fileName` of `folder`, created anew or emptied first. Returns false and sets the last error
// on failure; a copy cut short is deleted again.
bool CopyFileIntoFolder(HANDLE source, const CSafeFolder& folder, const CString& fileName);

// Whether a path-based open makes the folders that are missing on its way.
enum class MissingFolders
{
    Fail,
    Create,
};

// OpenFolderPath(folder, missing == MissingFolders::Create), then CSafeFolder::Open; the
// folders are released again before it returns.
CScopedFileHandle OpenFileInFolder(const CString& folder, const CString& fileName, DWORD access, DWORD share,
                                   DWORD disposition, MissingFolders missing = MissingFolders::Fail);

// OpenFolderPath(folder, false), then CSafeFolder::Delete.
bool DeleteFileInFolder(const CString& folder, const CString& fileName);

// Deletes the file behind `file`, an open handle with DELETE, FILE_READ_ATTRIBUTES and
// FILE_WRITE_ATTRIBUTES access, clearing its read-only attribute first (a copy of a read-only file
// is one too). The name goes when the last handle on the file closes. Returns false and sets the
// last error on failure.
bool DeleteOpenFile(HANDLE file);

// True when the object behind `handle` is the entry `fileName` directly in `folder` (held as
// above), by the final paths the system reports (case-insensitive). Sets ERROR_LINK_REFUSED when
// not.
bool IsHandleEntryOfFolder(HANDLE handle, const CString& folder, const CString& fileName);

} // namespace YCommon
