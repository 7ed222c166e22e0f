/*
 * Fills an outbound SChannel credential handle from the given function table. The handle is
 * cleared before the call and again after any failure, so no failed path leaves a stale value in
 * `out`.
 */
#include "TlsCredentials.h"

namespace NetworkLibrary
{

// The build breaks here if the header's flag set changes, so changing the handshake flags also
// means changing this value.
static_assert(kTlsRequestFlags == 0xC11C);

SECURITY_STATUS AcquireTlsCredentials(PSecurityFunctionTableW table, CredHandle& out) noexcept
{
    SecInvalidateHandle(&out);
    if (table == nullptr || table->AcquireCredentialsHandleW == nullptr)
        return SEC_E_INTERNAL_ERROR;

    SCHANNEL_CRED credentials = {};
    credentials.dwVersion = SCHANNEL_CRED_VERSION;
    credentials.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
    credentials.dwFlags = SCH_CRED_AUTO_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;

    TimeStamp expiry = {};
    const SECURITY_STATUS status =
        table->AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(kTlsPackageName), SECPKG_CRED_OUTBOUND,
                                         nullptr, &credentials, nullptr, nullptr, &out, &expiry);
    // The MinGW form of SecInvalidateHandle is two statements: always braced.
    if (status != SEC_E_OK)
    {
        SecInvalidateHandle(&out);
    }
    return status;
}

} // namespace NetworkLibrary
