#pragma once
// The services of an install's service programs: stopped before their program changes, and
// running again afterwards, whatever became of the change.
#include "FileInfo.h"

#include <atlstr.h>

// The service that runs a program: the program file's name without its extension.
CString ServiceNameOf(const CString& programPath);

// StopAndWaitForService for the service of that name, logged ("Stop service - ", and "Stop
// service fail (<error>) - " when the request is refused). True when it is stopped or not
// installed.
bool StopServiceAndWait(const CString& name);

// Starts the service when it is installed and stopped, or stopping (waited for within
// SERVICE_STOP_LIMIT_MS), logged. False when it stays stopped or still stopping: `refused` then
// tells whether the start was refused for want of rights.
bool StartServiceIfStopped(const CString& name, bool& refused);

// Stops and deletes the service, logged. Throws nothing.
void DeleteServiceOf(const CString& name);

// Every service that the manifest lists as a service entry (all of them, whether selected or not)
// is started when it is installed and stopped. A start refused to a launcher without
// administrator rights throws AutoUpdateNoPermissionException "Start service need admin", so that
// the elevated run starts it; any other failure is logged and the others are still started.
void StartManifestServices(const kovex::FileInfo& fileInfo);
