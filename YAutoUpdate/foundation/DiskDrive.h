#pragma once
// The physical disk behind a path, as WMI's Win32_DiskDrive describes it.
#include <atlstr.h>
#include <oaidl.h>

#include <cstdint>
#include <functional>

// One physical disk. A new record (Index -1) means no disk was found.
struct DiskDriveInfo
{
    std::int32_t Index = -1;
    CString DeviceID;
    CString PNPDeviceID;
    CString SerialNumber;
    CString Model;
    CString InterfaceType;
    std::int64_t Size = 0;
};

namespace YCommon
{

// The Win32_DiskDrive object of that disk number, asked through WMI on the calling thread.
// Never throws for a WMI failure: the record then keeps Index -1.
DiskDriveInfo QueryDiskDrive(std::int32_t index);

// The same with another set-up of the process's COM security in place of CoInitializeSecurity
// (whose answer depends on what the process did before).
DiskDriveInfo QueryDiskDrive(std::int32_t index, const std::function<HRESULT()>& initializeSecurity);

// The number of the physical drive that holds the path's drive letter, or -1 (no drive
// letter, a drive without a physical disk, or a failed query).
std::int32_t GetPhysicalDriveNumber(const CString& path);

// Takes one property of a Win32_DiskDrive object into the record when its value has the
// expected type; texts lose tabs, line ends and spaces at both ends. Other names are ignored.
void SetDiskDriveProperty(DiskDriveInfo& info, const wchar_t* name, const VARIANT& value);

} // namespace YCommon
