/*
 * Moves an in-use destination aside under a journal record, gives up that old file once its
 * replacement is in place, and puts a launcher-owned file under the destination's name.
 * PutOwnFileInPlace tries a plain rename and then an in-use replace. Only if both fail does it use
 * MoveDestinationAside, which digests the file and calls MoveFileAside. It then renames its file
 * in and hands the aside to GiveUpAside.
 */
#include "JournaledAsides.h"

#include "InstallLeftovers.h"
#include "OwnLauncher.h"
#include "ProcessLogger.h"

#include <fmt/format.h>

DWORD MoveFileAside(const CDestinationFolder& folder, HANDLE file, const std::wstring& digest,
                    CInstallJournal& journal, CString& aside)
{
    const CString& destination = folder.Destination();
    aside = FreeAsideName(destination);
    journal.NoteAside(destination, aside, digest);
    DWORD error = ERROR_SUCCESS;
    if (!RenameOpenFile(file, aside, RenameMode::KeepExisting, error))
        return error != ERROR_SUCCESS ? error : static_cast<DWORD>(ERROR_GEN_FAILURE);
    try
    {
        journal.MarkAsideMoved(destination, aside);
    }
    catch (...)
    {
        // The destination must not stay empty for a move the journal may not prove.
        DWORD ignored = ERROR_SUCCESS;
        if (!RenameOpenFile(file, destination, RenameMode::KeepExisting, ignored))
            GetLogger().Error(fmt::format("Put back the old file fail: {}", ignored));
        // The journal's exception is rethrown whether or not the put-back worked.
        throw;
    }
    return ERROR_SUCCESS;
}

DWORD MoveDestinationAside(const CDestinationFolder& folder, CInstallJournal& journal, CString& aside)
{
    const YCommon::CScopedFileHandle file = folder.Open(folder.Destination(), DELETE | SYNCHRONIZE,
                                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                        OPEN_EXISTING);
    if (!file)
        return ::GetLastError();
    // What is moved, known by its bytes: a kill between the rename and its record leaves the file
    // under the aside name with only the plan noted.
    std::wstring digest;
    {
        // The move handle carries only DELETE and SYNCHRONIZE, so the bytes are read through a
        // second handle. If that open fails, the digest stays empty and only the journal's moved
        // mark identifies the aside.
        const YCommon::CScopedFileHandle reader =
            folder.Open(folder.Destination(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        OPEN_EXISTING);
        if (reader)
            digest = DigestOfOpenFile(reader.Get());
    }
    return MoveFileAside(folder, file.Get(), digest, journal, aside);
}

void GiveUpAside(const CDestinationFolder& folder, const CString& aside, const CString& journalPath)
{
    LocalFileLog& log = GetLogger();
    // Outside a user-writable root, the aside is queued for deletion at restart, and a failure is
    // only logged. Inside one, it is deleted now. A link is logged and left, and any other
    // failure, such as the file being in use, lists it as a leftover.
    if (!folder.UserWritable())
    {
        const DWORD error = QueueDeletionAtRestart(aside);
        if (error != ERROR_SUCCESS)
            log.Warn(fmt::format("Move temp file to delay reboot fail, {}", error));
        return;
    }
    if (folder.Delete(aside))
        return;
    const DWORD error = ::GetLastError();
    if (error == YCommon::ERROR_LINK_REFUSED)
        log.Error(L"Old file moved aside is reached through a link, left alone: " + aside);
    else
        NoteLeftoverAside(journalPath, aside);
}

DWORD PutOwnFileInPlace(const CDestinationFolder& folder, const CString& ownFile, CInstallJournal& journal)
{
    const YCommon::CScopedFileHandle file =
        folder.Open(ownFile, GENERIC_READ | DELETE, FILE_SHARE_READ, OPEN_EXISTING);
    if (!file)
        return ::GetLastError();
    const CString& destination = folder.Destination();
    DWORD error = ERROR_SUCCESS;
    DWORD ignored = ERROR_SUCCESS;
    // The replace attempt's error is kept for the later rename, and the in-use attempt's is
    // dropped.
    if (RenameOpenFile(file.Get(), destination, RenameMode::Replace, error) ||
        RenameOpenFile(file.Get(), destination, RenameMode::ReplaceInUse, ignored))
        return ERROR_SUCCESS;

    // In use: the file that holds the name goes aside, and this one takes its place at once.
    QueueOwnLauncherRenameAtRestart(destination, folder.UserWritable(), ownFile);
    CString aside;
    const DWORD asideError = MoveDestinationAside(folder, journal, aside);
    // If the aside move fails, `ownFile` keeps its own name and the destination is unchanged.
    if (asideError != ERROR_SUCCESS)
        return asideError;
    if (!RenameOpenFile(file.Get(), destination, RenameMode::Replace, error))
    {
        if (PutAsideBack(folder, aside) != ERROR_SUCCESS)
            GetLogger().Error(fmt::format("Put back the old file fail: {}", ::GetLastError()));
        return error != ERROR_SUCCESS ? error : static_cast<DWORD>(ERROR_GEN_FAILURE);
    }
    // Only after the own file holds the destination's name is the old file given up.
    GiveUpAside(folder, aside, journal.Path());
    return ERROR_SUCCESS;
}
