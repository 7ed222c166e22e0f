// Resource identifiers of the launcher (shared by the resource script and the code).
#pragma once

#define IDR_MAINFRAME 128
#define IDD_AUTOUPDATER_DIALOG 102
#define IDP_SOCKETS_INIT_FAILED 103

#define IDC_PROGRESS_AUX 1000
#define IDC_PROGRESS 1001
#define IDC_STATIC_JOB 1003
#define IDC_STATIC_WAIT 1004
