// A picture of the form (Image1's logo, SpeedButton1's glyph): premultiplied 32-bit pixels in a
// DIB section, resampled for the window's DPI and drawn with their transparency.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

namespace tolvex::app::win32 {

// Premultiplied BGRA pixels, top-down.
struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> argb;
};

// `source` resampled to `width` x `height` (bilinear, on premultiplied values, so transparent
// pixels lend no colour to their neighbours). The same size gives the same pixels.
Pixels Resampled(const Pixels& source, int width, int height);
// `source` as a disabled control shows it: grey and lighter, transparency kept.
Pixels Greyed(const Pixels& source);

class Picture {
  public:
    Picture() = default;
    explicit Picture(const Pixels& pixels);
    ~Picture();
    Picture(Picture&& other) noexcept;
    Picture& operator=(Picture&& other) noexcept;
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;

    // A 24-bit bitmap resource. With `cornerIsTransparent`, every pixel of the colour of its
    // bottom-left pixel is transparent, as picture buttons take their glyphs.
    static Pixels LoadBitmapResource(HINSTANCE instance, int id, bool cornerIsTransparent);

    int Width() const { return width_; }
    int Height() const { return height_; }
    explicit operator bool() const { return bitmap_ != nullptr; }
    // Draws at (x, y), clipped to the DC's clip region.
    void Draw(HDC dc, int x, int y) const;

  private:
    HBITMAP bitmap_ = nullptr;
    int width_ = 0;
    int height_ = 0;
};

}  // namespace tolvex::app::win32
