#pragma once
// Application object, windows, device contexts and GDI objects.
#include <windows.h>
#include <atlstr.h>
#include "afx/AfxCmdTarget.h"
#include "afx/AfxGdi.h"
#include "afx/AfxDC.h"
#include "afx/AfxWnd.h"
#include "afx/AfxCommandLine.h"
#include "afx/AfxApp.h"
