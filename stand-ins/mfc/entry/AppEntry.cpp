// The program's entry point for a program built on the application object: linked into the
// executable itself (library mfc_app_entry), since an entry point inside a static library is
// never pulled in by the run time's start-up code.
#include "afxwin.h"

int WINAPI wWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPWSTR lpCmdLine, int nCmdShow)
{
    return AfxWinMain(hInstance, hPrevInstance, lpCmdLine, nCmdShow);
}
