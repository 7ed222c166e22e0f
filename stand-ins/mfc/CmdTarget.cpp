/*
 * Routes a command ID and notification code through message maps, starting with the most derived
 * class's map and following pfnGetBaseMap toward the base. Each map's entry array ends at an entry
 * whose nMessage is 0. The first WM_COMMAND entry whose code matches and whose ID range holds the
 * ID is called, so a derived map overrides its bases. The base class's own map is empty and has no
 * base.
 */
#include "afxwin.h"

BOOL CCmdTarget::OnCmdMsg(UINT nID, int nCode)
{
    for (const AFX_MSGMAP* map = GetMessageMap(); map != nullptr;
         map = map->pfnGetBaseMap != nullptr ? map->pfnGetBaseMap() : nullptr)
    {
        for (const AFX_MSGMAP_ENTRY* entry = map->lpEntries; entry->nMessage != 0; ++entry)
        {
            // The ID range is inclusive: an entry for 100..105 takes ID 103 and also 100 and 105.
            if (entry->nMessage == WM_COMMAND && entry->nCode == static_cast<UINT>(nCode) && entry->nID <= nID &&
                nID <= entry->nLastID)
            {
                (this->*entry->pfn)();
                return TRUE;
            }
        }
    }
    return FALSE;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const
{
    return GetThisMessageMap();
}

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap()
{
    // Only the terminating entry, so a plain command target handles nothing.
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr}};
    static const AFX_MSGMAP messageMap = {nullptr, entries};
    return &messageMap;
}
