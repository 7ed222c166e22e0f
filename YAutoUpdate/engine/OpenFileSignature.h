#pragma once
// The Authenticode check of a file that the caller holds open.
#include <windows.h>

#include <atlstr.h>

#include <cstdint>

// Checks the signature of the file behind `file` (read access; `path` names it for the trust
// provider), reading through the handle so that the bytes checked are the bytes held. Returns
// the codes of the download step's check: 0 valid; 16100 bad, distrusted or any other failure;
// 16101 not signed or of a kind that cannot be; 16102 no signature for another reason.
std::uint32_t VerifyCodesignOfOpenFile(HANDLE file, const CString& path);
