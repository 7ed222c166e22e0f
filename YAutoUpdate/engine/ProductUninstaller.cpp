/*
 * Removes the product's own traces in a fixed order: it runs the product utility from the
 * launcher's folder and waits for it to end, unregisters each shell extension through regsvr32,
 * deletes the file-type keys, and then drops the product's YCommon use registration. Progress goes
 * to the job's dialog after each stage, and the dialog handle is null when there is no job.
 */
#include "ProductUninstaller.h"

#include "ModulePaths.h"
#include "PathHelpers.h"
#include "ProcessLogger.h"
#include "ProductRegistry.h"
#include "ProgramUseRegistration.h"
#include "Registry.h"
#include "RunAndWait.h"
#include "ScopedHandle.h"
#include "SystemPrograms.h"

#include <shellapi.h>

namespace
{

constexpr wchar_t kUtilityName[] = L"KOVEXUtils_ARM64_MT.exe";
constexpr wchar_t kUtilityParameters[] = L"--cbfs-uninstall";
constexpr const wchar_t* kShellExtensions[] = {
    L"KOVEXContextMenu_ARM64_MT.dll",
    L"KOVEXOverlayIcon_ARM64_MT.dll",
    L"KOVEXRecycle_ARM64_MT.dll",
};
constexpr DWORD kUnregisterWaitMs = 3000;
constexpr const wchar_t* kFileTypes[] = {L".lock", L".ylock", L"KOVEXEncryptionFile"};
constexpr wchar_t kProductCode[] = L"KOVEX3.0_ARM64";
constexpr wchar_t kThumbnailProviderKey[] = L"\\YThumbnailProvider";
constexpr wchar_t kThumbnailProviderEntry[] = L"KOVEX";

// The utility's own work is its business; only its end is awaited.
void RunProductUtility(const CString& folder)
{
    // The utility name is appended without a separator, so the folder must end with one. The
    // quotes keep a folder with spaces as one file name for the shell.
    const CString file = L"\"" + folder + kUtilityName + L"\"";
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    // No error box of the shell's own: nobody may be there to close it.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = file.GetString();
    info.lpParameters = kUtilityParameters;
    info.nShow = SW_SHOWNORMAL;
    if (!::ShellExecuteExW(&info))
    {
        // When the start fails, this stage ends here and the uninstall goes on to the shell
        // extensions.
        GetLogger().Error(std::string("Uninstall CBFS fail"));
        return;
    }
    // SEE_MASK_NOCLOSEPROCESS gives this code the handle, and the scoped handle closes it. The
    // wait has no limit.
    const YCommon::CScopedKernelHandle process(info.hProcess);
    if (process)
        ::WaitForSingleObject(process.Get(), INFINITE);
}

void DeleteValue(const CString& subKey, const wchar_t* valueName)
{
    YCommon::CScopedRegKey key;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey, 0, KEY_ALL_ACCESS, key.Receive()) != ERROR_SUCCESS)
        return;
    ::RegDeleteValueW(key.Get(), valueName);
}

} // namespace

void KOVEXUninstaller::UninstallProduct()
{
    const HWND dialog = m_pJob != nullptr ? m_pJob->hDialog : nullptr;
    const CString folder = YCommon::GetModuleFolderPath(CString());

    RunProductUtility(folder);
    PostJobProgress(dialog, 30);

    for (const wchar_t* server : kShellExtensions)
    {
        const CString path = YCommon::JoinPath(folder, server, L"\\");
        // Each server gets at most three seconds, and its result is not looked at.
        RunAndWait(SystemProgramPath(L"regsvr32.exe"), L"/u /s \"" + path + L"\"", kUnregisterWaitMs);
    }
    PostJobProgress(dialog, 60);

    // Each key is deleted with its whole subtree, and a key that is already missing is passed
    // over.
    for (const wchar_t* fileType : kFileTypes)
        ::RegDeleteTreeW(HKEY_CLASSES_ROOT, fileType);

    const CString useValue = ProgramUseValueName(kProductCode);
    // The thumbnail entry and the product key are removed only when the use value holds text.
    if (!YCommon::ReadRegistryString(HKEY_LOCAL_MACHINE, REG_KEY_YCOMMON, useValue, CString()).IsEmpty())
    {
        GetLogger().Info(std::string("Program is registered in YCommon (Uninstall)"));
        DeleteValue(REG_KEY_YCOMMON, useValue);
        DeleteValue(REG_KEY_YCOMMON + kThumbnailProviderKey, kThumbnailProviderEntry);
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, REG_KEY_PRODUCT);
    }
    PostJobProgress(dialog, 80);
}
