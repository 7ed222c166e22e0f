#pragma once
// Whether the machine has a usable network, and a text that lists its adapters; both read
// from the IP Helper interface (through the NetworkApi table) without sending anything.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <atlstr.h>

namespace NetworkLibrary
{

// True when some adapter of an accepted kind (Ethernet, PPP, virtual, Wi-Fi, USB, WiMAX,
// mobile broadband) is up, has a usable DNS server of its own or the system's DNS list names
// one, has an address other than a loopback or unspecified one, and is not one of four known
// virtual adapters. False when the adapter list cannot be read. Callable from any thread.
bool IsNetworkAvailable();

// Every adapter with its names, hardware address, DHCP flag, state, kind and addresses, one
// "\r\n"-terminated line per item. Empty when the adapter list cannot be read.
CString GetNetworkAdapterReport();

// True for an address that cannot serve as a DNS server: another family than IPv4/IPv6,
// 0.0.0.0, ::, and the site-local fec0:0:0:ffff::1 to ::3 that stand for "none configured".
bool IsUnusableAddress(const SOCKET_ADDRESS& address);

// "a.b.c.d" for IPv4; eight lower-case hexadecimal groups without leading zeros joined by ":"
// for IPv6 (never shortened with "::"); empty text for any other family.
CString SocketAddressToString(const SOCKET_ADDRESS& address);

} // namespace NetworkLibrary

namespace YNetwork
{

// NetworkLibrary::IsNetworkAvailable asked again only when more than 1000 ms have passed
// since the last test (by the unsigned difference of the tick counts); in between the last
// answer. The answer starts as false. No lock: each stored value is read and written whole.
bool IsNetworkAvailableCached();

} // namespace YNetwork
