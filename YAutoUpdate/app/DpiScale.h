#pragma once
// The system DPI as a scale of the 96-DPI layout.

// System DPI divided by 96; 1 when the system cannot say (no GetDpiForSystem before Windows 10).
float SystemDpiScale();

// A layout length in pixels at the given scale: single-precision product, truncated toward zero.
int ScaleLength(int length, float scale);
