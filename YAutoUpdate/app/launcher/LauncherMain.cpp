// The launcher program: its one application object, which the framework's entry point runs.
#include "AutoUpdaterApp.h"

CAutoUpdaterApp theApp;
