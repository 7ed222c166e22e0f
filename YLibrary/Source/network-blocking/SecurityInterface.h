#pragma once
// The SSPI dispatch table through which both HTTP clients reach SChannel.
#define SECURITY_WIN32
#include <windows.h>
#include <security.h>
#include <schannel.h>
#include <sspi.h>

namespace NetworkLibrary
{

// Loads the table with InitSecurityInterfaceW. Returns null when the system cannot give it.
// Every call asks the system again; callers keep the answer.
PSecurityFunctionTableW LoadSecurityInterface() noexcept;

// The blocking client's table: loaded on the first call in the process and kept for every
// later one. Returns null when it cannot be loaded (a later call tries again).
PSecurityFunctionTableW GetBlockingSecurityInterface() noexcept;

} // namespace NetworkLibrary
