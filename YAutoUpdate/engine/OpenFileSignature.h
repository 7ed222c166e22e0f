#pragma once
// The Authenticode check of a file that the caller holds open.
#include <windows.h>

#include <atlstr.h>

#include <cstdint>

// Checks the signature of the file behind `file` (read access; `path` names it for the trust
// provider), reading through the handle so that the bytes checked are the bytes held. Returns
// the codes of VerifyCodesign (Codesign.h), through the same trust-provider table.
std::uint32_t VerifyCodesignOfOpenFile(HANDLE file, const CString& path);
