/*
 * Reads a physical disk's identity through WMI and finds the disk behind a path. QueryDiskDrive
 * enters a multithreaded apartment, sets or accepts the process's COM security, connects to
 * ROOT\CIMV2, and secures the proxy. It then queries Win32_DiskDrive for one index and copies each
 * returned object's properties through SetDiskDriveProperty. A failed step returns the record as
 * it stands, so Index stays -1 unless an object's Index was read. GetPhysicalDriveNumber opens the
 * drive letter's volume device and asks the storage stack for its device number.
 */
#include "DiskDrive.h"

#include "ComObjects.h"
#include "NumberText.h"
#include "PathHelpers.h"
#include "ScopedHandle.h"
#include "TextHelpers.h"

#include <wbemcli.h>
#include <windows.h>
#include <winioctl.h>

#include <cwchar>
#include <string>

namespace YCommon
{
namespace
{

bool Named(const wchar_t* name, const wchar_t* wanted)
{
    return std::wcscmp(name, wanted) == 0;
}

CString TextOf(const VARIANT& value)
{
    // A VT_BSTR variant may still carry a null BSTR, which is read as empty text.
    return TrimString(CString(V_BSTR(&value) != nullptr ? V_BSTR(&value) : L""));
}

HRESULT InitializeProcessSecurity()
{
    return ::CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                  RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
}

// Security is set once per process. RPC_E_TOO_LATE says someone (an earlier query, or the
// host program) already set it, and the WMI calls below work under that setting; treating it
// as a failure would give every machine the identity of an empty model and serial number.
bool ProcessSecurityUsable(HRESULT result)
{
    return SUCCEEDED(result) || result == RPC_E_TOO_LATE;
}

void ReadObject(IWbemClassObject& object, DiskDriveInfo& info)
{
    // Each property is read on its own; one that cannot be read leaves its field as it was.
    static const wchar_t* const PROPERTIES[] = {L"Index",        L"DeviceID",      L"PNPDeviceID", L"Model",
                                                L"SerialNumber", L"InterfaceType", L"Size"};
    for (const wchar_t* name : PROPERTIES)
    {
        CVariant value;
        if (SUCCEEDED(object.Get(name, 0, value.Receive(), nullptr, nullptr)))
            SetDiskDriveProperty(info, name, value.Get());
    }
}

} // namespace

void SetDiskDriveProperty(DiskDriveInfo& info, const wchar_t* name, const VARIANT& value)
{
    if (name == nullptr)
        return;
    if (Named(name, L"Index"))
    {
        // Index arrives as VT_I4; any other type, such as VT_NULL, leaves the field unchanged.
        if (V_VT(&value) == VT_I4)
            info.Index = V_I4(&value);
        return;
    }
    // WMI hands out 64-bit numbers as text.
    if (V_VT(&value) != VT_BSTR)
        return;
    // Example: the text "512110190592" becomes that 64-bit number through StringToInt64; a null
    // BSTR is converted as empty text.
    if (Named(name, L"Size"))
        info.Size = StringToInt64(CString(V_BSTR(&value) != nullptr ? V_BSTR(&value) : L""));
    else if (Named(name, L"DeviceID"))
        info.DeviceID = TextOf(value);
    else if (Named(name, L"PNPDeviceID"))
        info.PNPDeviceID = TextOf(value);
    else if (Named(name, L"Model"))
        info.Model = TextOf(value);
    else if (Named(name, L"SerialNumber"))
        info.SerialNumber = TextOf(value);
    else if (Named(name, L"InterfaceType"))
        info.InterfaceType = TextOf(value);
}

DiskDriveInfo QueryDiskDrive(std::int32_t index)
{
    // The default set-up: CoInitializeSecurity with default authentication, impersonation, and no
    // authentication list.
    return QueryDiskDrive(index, InitializeProcessSecurity);
}

DiskDriveInfo QueryDiskDrive(std::int32_t index, const std::function<HRESULT()>& initializeSecurity)
{
    DiskDriveInfo info;
    // Declared first, so that every interface below is released before COM is left.
    CComApartment apartment(COINIT_MULTITHREADED);
    // CoInitializeEx fails if the thread already uses another apartment model; security set-up is
    // attempted only after the apartment is entered.
    if (!apartment.Succeeded() || !ProcessSecurityUsable(initializeSecurity()))
        return info;

    CComHolder<IWbemLocator> locator;
    if (FAILED(::CoCreateInstance(__uuidof(WbemLocator), nullptr, CLSCTX_INPROC_SERVER,
                                  __uuidof(IWbemLocator), locator.ReceiveVoid())))
        return info;
    CComHolder<IWbemServices> services;
    const CBstr space(L"ROOT\\CIMV2");
    if (FAILED(locator->ConnectServer(space.Get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                      services.Receive())))
        return info;
    // Sets call-level authentication and impersonation on the services proxy that the query below
    // goes through.
    if (FAILED(::CoSetProxyBlanket(services.Get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                                   RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE)))
        return info;

    // Example: index 0 gives "SELECT * FROM Win32_DiskDrive WHERE Index = 0"; the index is
    // formatted as a number.
    const std::wstring query = L"SELECT * FROM Win32_DiskDrive WHERE Index = " + std::to_wstring(index);
    const CBstr language(L"WQL");
    const CBstr queryText(query.c_str());
    CComHolder<IEnumWbemClassObject> objects;
    // Forward-only and return-immediately: the results are pulled one at a time by Next below.
    if (FAILED(services->ExecQuery(language.Get(), queryText.Get(),
                                   WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr,
                                   objects.Receive())))
        return info;

    for (;;)
    {
        CComHolder<IWbemClassObject> object;
        ULONG returned = 0;
        // WBEM_INFINITE blocks until an object arrives or the enumeration ends; each call asks for
        // one object.
        const HRESULT next = objects->Next(static_cast<long>(WBEM_INFINITE), 1, object.Receive(), &returned);
        // Stops on an error, at the end (nothing returned) or on a null object. With several
        // matches, a later object's properties overwrite an earlier one's.
        if (FAILED(next) || returned == 0 || !object)
            break;
        ReadObject(*object.Get(), info);
    }
    return info;
}

std::int32_t GetPhysicalDriveNumber(const CString& path)
{
    // With a drive part such as "C:", the device opened is "\\.\C:".
    const CString drive = GetPathPart(path, PATH_PART_DRIVE);
    if (drive.IsEmpty())
        return -1;
    const CString device = L"\\\\.\\" + drive;
    const CScopedFileHandle volume(
        ::CreateFileW(device, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!volume)
        return -1;
    STORAGE_DEVICE_NUMBER number{};
    DWORD returned = 0;
    if (!::DeviceIoControl(volume.Get(), IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number,
                           &returned, nullptr))
        return -1;
    // DeviceNumber is the N of \\.\PhysicalDriveN for the volume's disk.
    return static_cast<std::int32_t>(number.DeviceNumber);
}

} // namespace YCommon
