#pragma once
// The machine identity: a stable name of this computer for the logging client, the MD5 digest
// of the model and serial number of the disk that holds the local application data. The two
// values are remembered, enciphered, in "PCUniqueID.ini" so that later runs need no WMI query.
#include "DiskDrive.h"

#include <atlstr.h>

#include <cstdint>
#include <functional>

// 32 lower-case hexadecimal characters, computed on the first call and kept for the process.
// Never throws (running out of memory aside): every failure leads to some value.
CString GetMachineId();

// The calls that reach the system, apart from the ini file itself.
struct MachineIdentitySystem
{
    // Creation FILETIME of the file as one number; 0 when it cannot be read.
    std::function<std::uint64_t(const CString& path)> fileCreationTime;
    std::function<std::int32_t(const CString& path)> physicalDriveNumber;
    std::function<DiskDriveInfo(std::int32_t index)> queryDiskDrive;
};

MachineIdentitySystem RealMachineIdentitySystem();

// One computation with "PCUniqueID.ini" in `folder` (created with its parents when missing),
// without the per-process memory of GetMachineId. The folder is the user's: the file is created
// and written only through a folder held without links, never through a link planted in its
// place or under its name; such a file is left unwritten, as one that cannot be created, and its
// path is put into `refused` (left empty otherwise). An empty `folder` has no file: no file is
// read or written, and the disk is asked for a path without a drive (so no disk is found).
CString ComputeMachineId(const CString& folder, const MachineIdentitySystem& system, CString* refused = nullptr);

// The path of the identity file that GetMachineId left unwritten because of a link, or empty: the
// process logger reports it once it can log.
CString RefusedMachineIdentityFile();
