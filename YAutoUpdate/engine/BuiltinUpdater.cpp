/*
 * Stores the job's cancel event, dialog and component code; the destructor frees nothing.
 */
#include "BuiltinUpdater.h"

BuiltinUpdater::BuiltinUpdater(HANDLE hCancelEvent, HWND hDialog, const CString& strName)
    : m_hCancelEvent(hCancelEvent), m_hDialog(hDialog), m_strName(strName)
{
}

BuiltinUpdater::~BuiltinUpdater() = default;
