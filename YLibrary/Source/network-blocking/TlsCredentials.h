#pragma once
// The one set of TLS client credentials and handshake flags that both HTTP clients use.
#include "SecurityInterface.h"

namespace NetworkLibrary
{

// Flags of every InitializeSecurityContextW call of the handshake and of the close step.
constexpr ULONG kTlsRequestFlags = ISC_REQ_REPLAY_DETECT | ISC_REQ_SEQUENCE_DETECT | ISC_REQ_CONFIDENTIALITY |
                                   ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_EXTENDED_ERROR | ISC_REQ_STREAM;

// The SChannel package name.
constexpr const wchar_t* kTlsPackageName = UNISP_NAME_W;

// Acquires outbound SChannel credentials for TLS 1.2 with automatic server validation, no
// default client certificate and strong cryptography only. Returns SEC_E_OK and fills `out`,
// or the failing status (SEC_E_INTERNAL_ERROR for a null table) and leaves `out` cleared.
SECURITY_STATUS AcquireTlsCredentials(PSecurityFunctionTableW table, CredHandle& out) noexcept;

} // namespace NetworkLibrary
