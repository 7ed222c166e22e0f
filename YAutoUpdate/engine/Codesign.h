#pragma once
// The Authenticode test of one file.
#include <windows.h>

#include <atlstr.h>

#include <cstdint>

constexpr std::uint32_t CODESIGN_VALID = 0;
// A bad signature, a distrusted signer or any other failure of the check.
constexpr std::uint32_t CODESIGN_INVALID = 16100;
// Not signed, or of a kind that cannot carry a signature.
constexpr std::uint32_t CODESIGN_NOT_SIGNED = 16101;
// No signature found for another reason (the file cannot be read, for one).
constexpr std::uint32_t CODESIGN_NO_SIGNATURE = 16102;

// Checks the file's signature and its chain, without user interface and without revocation
// checks. Returns one of the codes above.
std::uint32_t VerifyCodesign(const CString& path);

// The same for a file the caller holds open (read access; `path` names it for the trust
// provider): the check reads through the handle, from its start, so the bytes checked are the
// bytes held.
std::uint32_t VerifyCodesignOfOpenFile(HANDLE file, const CString& path);
