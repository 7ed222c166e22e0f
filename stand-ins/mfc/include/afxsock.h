#pragma once
// Windows sockets for the application.
#include <windows.h>

// Declared here without <winsock2.h>, which must not follow a <windows.h> that brought the
// old socket header along.
struct WSAData;

// Starts Windows sockets 2.2 once for the process; they are cleaned up when the process ends.
// lpwsaData, when given, receives the start-up data. FALSE when sockets cannot be started.
BOOL AfxSocketInit(WSAData* lpwsaData = nullptr);
