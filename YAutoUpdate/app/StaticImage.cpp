/*
 * Draws a StaticImage record onto a device context with GDI+, at the origin and at the record's
 * own size. Colour keying and fading both go through a single optional ImageAttributes object.
 * That object is created only when one of them is needed, so a plain opaque draw passes no
 * attributes to DrawImage.
 */
#include "StaticImage.h"

#include <optional>

void DrawStaticImage(StaticImage* pImage, HDC hDC, float alpha)
{
    if (pImage == nullptr || pImage->image == nullptr || pImage->image->GetLastStatus() != Gdiplus::Ok)
    {
        return;
    }
    Gdiplus::Graphics graphics(hDC);
    graphics.SetPixelOffsetMode(pImage->pixelOffsetMode);
    graphics.SetInterpolationMode(pImage->interpolationMode);

    // This is the identity matrix except for the alpha scale. With alpha 0.5, an opaque pixel's
    // alpha of 255 becomes about 128, so the image is drawn half transparent.
    Gdiplus::ColorMatrix fade = {{
        {1, 0, 0, 0, 0},
        {0, 1, 0, 0, 0},
        {0, 0, 1, 0, 0},
        {0, 0, 0, alpha, 0},
        {0, 0, 0, 0, 1},
    }};
    const bool translucent = alpha < 1.0f;
    std::optional<Gdiplus::ImageAttributes> attributes;
    if (pImage->colorKey || translucent)
    {
        attributes.emplace();
    }
    if (pImage->colorKey)
    {
        Gdiplus::ColorMap keyToClear{};
        keyToClear.oldColor = Gdiplus::Color(0xFF, 0xFF, 0x00, 0xFF);
        keyToClear.newColor = Gdiplus::Color(0x00, 0x00, 0x00, 0x00);
        attributes->SetRemapTable(1, &keyToClear, Gdiplus::ColorAdjustTypeDefault);
    }
    if (translucent)
    {
        attributes->SetColorMatrix(&fade, Gdiplus::ColorMatrixFlagsDefault, Gdiplus::ColorAdjustTypeBitmap);
    }
    const Gdiplus::Rect target(0, 0, pImage->width, pImage->height);
    graphics.DrawImage(pImage->image.get(), target, 0, 0, pImage->width, pImage->height, Gdiplus::UnitPixel,
                       attributes ? &*attributes : nullptr);
}
