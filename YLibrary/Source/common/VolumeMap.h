#pragma once
// The volumes of this machine: each volume's NT device path ("\Device\HarddiskVolume3")
// with the first folder it is mounted at ("C:\").
#include <map>
#include <string>

namespace YCommon
{

// Walks every volume; a volume without a mount folder is left out. Failures are traced in
// the category "ShieldKeeper" and end the walk (the map holds what was read until then).
std::map<std::wstring, std::wstring> BuildDeviceVolumeMap();

} // namespace YCommon
