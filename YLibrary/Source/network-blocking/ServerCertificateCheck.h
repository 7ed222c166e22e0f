#pragma once
// The check of the server's certificate that both clients run right after their handshake.
// SChannel is asked to validate on its own, but not every SChannel does (some accept any
// certificate), so the chain and the host name are checked again through crypt32.
#include "SecurityInterface.h"

namespace NetworkLibrary
{

// 0 when the certificate the server presented on `context` chains to a trusted root with no
// trust error (a partial chain counts as one), is valid for server authentication now, and
// names `host`. Otherwise the reason: CERT_E_UNTRUSTEDROOT, CERT_E_CN_NO_MATCH,
// CERT_E_EXPIRED, CERT_E_WRONG_USAGE, ... or the failing system error when the certificate or
// its chain cannot be obtained. A null table, context or host fails with SEC_E_INTERNAL_ERROR.
DWORD CheckServerCertificate(PSecurityFunctionTableW table, CtxtHandle& context,
                             const wchar_t* host) noexcept;

// The same checks for a certificate already in hand (the server's leaf with the store of the
// certificates the server sent beside it).
DWORD CheckCertificateForHost(PCCERT_CONTEXT certificate, const wchar_t* host) noexcept;

// Opens the trusted root certificates once and lets them go, so that the first check above does
// not wait for them to load: where the roots come from the host's own files, that load reads and
// parses every one of them, a fifth of a second. Blocks; meant for a thread started early in the
// process. A store that will not open is left to the check itself.
void LoadTrustedRoots() noexcept;

} // namespace NetworkLibrary
