#pragma once
// The product's per-user folders under the logged-on user's local application data. Each
// call computes the path anew, creates the folder with every missing level and returns it
// with a trailing "\". A folder that cannot be created is returned all the same; the
// caller's next file operation notices.
#include <atlstr.h>

// "<local app data>\KOVEX\"
CString GetUserDataFolder();
// "<user data folder>Dump\"
CString GetDumpFolder();
// "<user data folder>Updater\<name>\", the name inserted unchanged.
CString GetUpdaterFolder(const CString& name);
// "<user data folder>Logs\"
CString GetLogFolder();
