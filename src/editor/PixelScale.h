#pragma once

#include <juce_graphics/juce_graphics.h>

// Kept images drawn at the scale of the device pixels they land on. A display's scale, a host's
// scale and the editor's zoom all put more than one device pixel under a pixel of the layout; a
// picture kept at one image pixel per layout pixel would be stretched and blurred.
namespace qf
{
// Device pixels per layout pixel where `g` draws.
inline float pixelScale (juce::Graphics& g) { return g.getInternalContext().getPhysicalPixelScaleFactor(); }

// An image for a picture of `w` × `h` layout pixels at `scale` device pixels per pixel.
inline juce::Image scaledImage (juce::Image::PixelFormat format, int w, int h, float scale, bool clear)
{
    return { format, juce::jmax (1, juce::roundToInt ((float) w * scale)), juce::jmax (1, juce::roundToInt ((float) h * scale)), clear };
}

// Draws an image kept at `scale` with its top left at `at`, in layout pixels: one image pixel
// per device pixel where the context draws at that scale.
inline void drawScaled (juce::Graphics& g, const juce::Image& image, float scale, juce::Point<float> at, bool alphaOnly = false)
{
    g.drawImageTransformed (image, juce::AffineTransform::scale (1.0f / scale).translated (at), alphaOnly);
}

// Tests compare the editor painted through its kept images with the same pictures drawn straight
// into the context: while this is set, every kept image is drawn anew into the context instead.
inline bool drawKeptImagesDirectly = false;
} // namespace qf
