#pragma once
// The picture that a label can show in place of its text.
#include <windows.h>
// The platform's GDI+ headers expect min and max, which NOMINMAX keeps out of <windows.h>.
#include <algorithm>
namespace Gdiplus
{
using std::max;
using std::min;
} // namespace Gdiplus
#include <gdiplus.h>

#include <memory>

struct GlobalBlockFree
{
    void operator()(HGLOBAL block) const
    {
        ::GlobalUnlock(block);
        ::GlobalFree(block);
    }
};

// An image and how to draw it. Whoever fills it keeps the encoded bytes that the image object
// reads from alive in encodedBytes; the image goes first when the record dies.
struct StaticImage
{
    int width = 0;
    int height = 0;
    std::unique_ptr<void, GlobalBlockFree> encodedBytes;
    std::unique_ptr<Gdiplus::Image> image;
    bool colorKey = false; // opaque magenta is drawn transparent
    Gdiplus::PixelOffsetMode pixelOffsetMode = Gdiplus::PixelOffsetModeDefault;
    Gdiplus::InterpolationMode interpolationMode = Gdiplus::InterpolationModeDefault;
};

// Draws the record's image at (0, 0) in its own size, with the record's colour key and the given
// opacity (0 to 1). Draws nothing without an image or when the image reports an error (the
// report is consumed). GDI+ must have been started by the caller.
void DrawStaticImage(StaticImage* pImage, HDC hDC, float alpha);
