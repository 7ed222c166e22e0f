/*
 * Sends the drawing of a paint cycle into an off-screen bitmap. The constructor points the
 * device-context handles at a memory context. The destructor copies the bitmap to the window and
 * points the handles back at the paint context before the base ends the painting.
 */
#include "BufferDC.h"

CBufferDC::CBufferDC(CWnd* pWnd) : CPaintDC(pWnd), m_hPaintDC(m_hDC), m_hPaintAttribDC(m_hAttribDC)
{
    ::GetClientRect(pWnd->m_hWnd, &m_rcClient);
    // On either failure the handles still name the paint context, so drawing goes straight to the
    // window and the destructor copies nothing.
    if (m_hPaintDC == nullptr || !m_memDC.Attach(::CreateCompatibleDC(m_hPaintDC)))
    {
        return;
    }
    const int width = m_rcClient.right - m_rcClient.left;
    const int height = m_rcClient.bottom - m_rcClient.top;
    if (!m_bitmap.Attach(::CreateCompatibleBitmap(m_hPaintDC, width, height)))
    {
        return;
    }
    m_hOldBitmap = ::SelectObject(m_memDC.m_hDC, m_bitmap.m_hObject);
    m_hDC = m_memDC.m_hDC;
    m_hAttribDC = m_memDC.m_hDC;
}

CBufferDC::~CBufferDC()
{
    if (m_hDC != m_hPaintDC)
    {
        ::BitBlt(m_hPaintDC, m_rcClient.left, m_rcClient.top, m_rcClient.right - m_rcClient.left,
                 m_rcClient.bottom - m_rcClient.top, m_memDC.m_hDC, m_rcClient.left, m_rcClient.top, SRCCOPY);
        ::SelectObject(m_memDC.m_hDC, m_hOldBitmap);
        m_hDC = m_hPaintDC;
        m_hAttribDC = m_hPaintAttribDC;
    }
    // The members then delete the bitmap and the memory context; the base ends the painting.
}

BOOL CBufferDC::RestoreDC(int nSavedDC)
{
    const BOOL restored = CPaintDC::RestoreDC(nSavedDC);
    // When buffered, m_hDC is the memory context, so the bitmap goes back into it.
    if (m_bReselectBitmap && m_bitmap.m_hObject != nullptr)
    {
        ::SelectObject(m_hDC, m_bitmap.m_hObject);
    }
    return restored;
}
