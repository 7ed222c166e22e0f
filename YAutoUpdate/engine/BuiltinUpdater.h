#pragma once
// The install side of the update engine: one object per component operation, built by the
// update worker with the job's cancel event and dialog and the component's code, used for one
// operation through IUpdater and destroyed right after, also when the operation throws.
#include "FileInfo.h"

#include <windows.h>

#include <atlstr.h>

#include <vector>

class CFileListRollback;

class IUpdater
{
public:
    // Each takes the component's manifest and the entries that DownloadUpdate selected; the
    // install steps may clear an entry's restart flag, which UpdateProgram reads afterwards.
    // They throw the update exceptions of their steps.
    // 1: nothing changed; 2: the launcher changed and the new one was started; 3: it changed
    // during a first install and nothing was started.
    virtual int UpdateMyself(const kovex::FileInfo& fileInfo, std::vector<kovex::_FileInfoFile>& files) = 0;
    virtual bool UpdateYCommon(const kovex::FileInfo& fileInfo, std::vector<kovex::_FileInfoFile>& files) = 0;
    // 1: nothing changed; 0: changed; 4: changed and a computer restart is needed.
    virtual int UpdateProgram(const kovex::FileInfo& fileInfo, std::vector<kovex::_FileInfoFile>& files) = 0;
    virtual ~IUpdater() = default;
};

class BuiltinUpdater : public IUpdater
{
public:
    // Keeps the three values; owns neither the event nor the dialog. Cannot fail.
    BuiltinUpdater(HANDLE hCancelEvent, HWND hDialog, const CString& strName);
    // Closes nothing of the job's: the event and the dialog outlive the object.
    ~BuiltinUpdater() override;
    BuiltinUpdater(const BuiltinUpdater&) = delete;
    BuiltinUpdater& operator=(const BuiltinUpdater&) = delete;

    int UpdateMyself(const kovex::FileInfo& fileInfo, std::vector<kovex::_FileInfoFile>& files) override;
    bool UpdateYCommon(const kovex::FileInfo& fileInfo, std::vector<kovex::_FileInfoFile>& files) override;
    int UpdateProgram(const kovex::FileInfo& fileInfo, std::vector<kovex::_FileInfoFile>& files) override;

    // The install steps. Each returns 1 when it had nothing to do and 0 otherwise, unless said.
    int ProcessCommands(const std::vector<kovex::_FileInfoCommand>& commands);
    // Also keeps a copy of the list in m_installedFiles for the "FileUpdate" condition.
    int ProcessFileList(const kovex::FileInfo& fileInfo, std::vector<kovex::_FileInfoFile>& files);
    // True when the step got through.
    bool RegisterService(const kovex::FileInfo& fileInfo, const kovex::_FileInfoFile& entry);
    // True when the step got through; may clear the entry's restart flag.
    bool RegisterCOM(const kovex::FileInfo& fileInfo, kovex::_FileInfoFile& entry);
    // 1 plus secondAttempt: callers pass 0 and get 1 when the first move put the file in
    // place, 2 when the second attempt did.
    int MoveProgramFile(const kovex::FileInfo& fileInfo, const kovex::_FileInfoFile& entry,
                        BYTE secondAttempt = 0);
    int RegisterRegistryList(const std::vector<kovex::_FileInfoRegistry>& registryList);

    HANDLE m_hCancelEvent;
    HWND m_hDialog;
    // The component's code: it names the download cache folder the files come from.
    CString m_strName;
    std::vector<kovex::_FileInfoFile> m_installedFiles;
    // The file list being installed, while ProcessFileList runs: the install steps record in its
    // journal what they change. Null otherwise; MoveProgramFile then runs as a list of its own.
    CFileListRollback* m_pFileListInProgress = nullptr;
};
