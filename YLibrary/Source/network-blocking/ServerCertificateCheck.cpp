/*
 * Checks a TLS server's certificate against a host name. CheckServerCertificate takes the peer
 * certificate from an SSPI context. CheckCertificateForHost builds that certificate's chain for
 * server authentication, runs the SSL chain policy with the host name, then turns any chain trust
 * error into a code. Results are 0 on success or a Windows or SSPI error code, and the owner
 * structs free the certificate and the chain on every return path.
 */
#include "ServerCertificateCheck.h"

#include <wincrypt.h>

namespace NetworkLibrary
{

namespace
{
struct CertificateOwner
{
    PCCERT_CONTEXT certificate = nullptr;
    ~CertificateOwner()
    {
        if (certificate != nullptr)
            ::CertFreeCertificateContext(certificate);
    }
};

struct ChainOwner
{
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    ~ChainOwner()
    {
        if (chain != nullptr)
            ::CertFreeCertificateChain(chain);
    }
};

// The policy check names the host but says nothing of a chain that stops short of a root it
// could not find; the trust status of the chain does.
DWORD ErrorOfTrustStatus(DWORD status) noexcept
{
    if (status == CERT_TRUST_NO_ERROR)
        return 0;
    // The checks run in this order and the first match wins: a status with both an expired
    // certificate and an untrusted root gives CERT_E_EXPIRED.
    if (status & CERT_TRUST_IS_NOT_TIME_VALID)
        return static_cast<DWORD>(CERT_E_EXPIRED);
    if (status & CERT_TRUST_IS_REVOKED)
        return static_cast<DWORD>(CRYPT_E_REVOKED);
    if (status & CERT_TRUST_IS_NOT_VALID_FOR_USAGE)
        return static_cast<DWORD>(CERT_E_WRONG_USAGE);
    if (status & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN | CERT_TRUST_IS_CYCLIC))
        return static_cast<DWORD>(CERT_E_UNTRUSTEDROOT);
    if (status & CERT_TRUST_IS_NOT_SIGNATURE_VALID)
        return static_cast<DWORD>(TRUST_E_CERT_SIGNATURE);
    // Any other flag is reported as a general chaining error.
    return static_cast<DWORD>(CERT_E_CHAINING);
}
} // namespace

DWORD CheckCertificateForHost(PCCERT_CONTEXT certificate, const wchar_t* host) noexcept
{
    // An empty host would leave the policy check with no name to match.
    if (certificate == nullptr || host == nullptr || *host == L'\0')
        return static_cast<DWORD>(SEC_E_INTERNAL_ERROR);

    LPSTR usages[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
    CERT_CHAIN_PARA chainPara = {};
    chainPara.cbSize = sizeof(chainPara);
    chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
    chainPara.RequestedUsage.Usage.cUsageIdentifier = 1;
    chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = usages;

    ChainOwner chain;
    // The certificate's own store is passed as the additional store, so certificates that arrived
    // with it can complete the chain.
    if (!::CertGetCertificateChain(nullptr, certificate, nullptr, certificate->hCertStore, &chainPara, 0,
                                   nullptr, &chain.chain))
    {
        const DWORD error = ::GetLastError();
        // A failure that sets no error still returns a nonzero code.
        return error != 0 ? error : static_cast<DWORD>(CERT_E_CHAINING);
    }

    SSL_EXTRA_CERT_CHAIN_POLICY_PARA sslPara = {};
    sslPara.cbSize = sizeof(sslPara);
    sslPara.dwAuthType = AUTHTYPE_SERVER;
    sslPara.pwszServerName = const_cast<wchar_t*>(host);

    CERT_CHAIN_POLICY_PARA policyPara = {};
    policyPara.cbSize = sizeof(policyPara);
    policyPara.pvExtraPolicyPara = &sslPara;

    CERT_CHAIN_POLICY_STATUS policyStatus = {};
    policyStatus.cbSize = sizeof(policyStatus);
    if (!::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.chain, &policyPara, &policyStatus))
    {
        const DWORD error = ::GetLastError();
        return error != 0 ? error : static_cast<DWORD>(CERT_E_CHAINING);
    }
    // A policy error, such as a name mismatch, is returned before the trust status is looked at.
    if (policyStatus.dwError != 0)
        return policyStatus.dwError;
    return ErrorOfTrustStatus(chain.chain->TrustStatus.dwErrorStatus);
}

DWORD CheckServerCertificate(PSecurityFunctionTableW table, CtxtHandle& context, const wchar_t* host) noexcept
{
    if (table == nullptr || table->QueryContextAttributesW == nullptr || !SecIsValidHandle(&context))
        return static_cast<DWORD>(SEC_E_INTERNAL_ERROR);

    CertificateOwner remote;
    // The returned certificate context belongs to the caller; CertificateOwner frees it.
    const SECURITY_STATUS status =
        table->QueryContextAttributesW(&context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &remote.certificate);
    if (status != SEC_E_OK)
        return static_cast<DWORD>(status);
    // Success without a certificate is still treated as a failure.
    if (remote.certificate == nullptr)
        return static_cast<DWORD>(SEC_E_CERT_UNKNOWN);
    return CheckCertificateForHost(remote.certificate, host);
}

void LoadTrustedRoots() noexcept
{
    // The chain engine looks in the user's "Root" store, which takes in the machine's.
    const HCERTSTORE roots = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                             CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, L"Root");
    // Opening the store is all this function does; a failure to open is ignored, and an opened
    // handle is closed at once.
    if (roots != nullptr)
        ::CertCloseStore(roots, 0);
}

} // namespace NetworkLibrary
