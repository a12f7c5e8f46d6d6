#include "app/win32/picture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace tolvex::app::win32 {
namespace {

std::uint32_t Channel(std::uint32_t pixel, int shift) {
    return (pixel >> shift) & 0xFFu;
}

std::uint32_t Pack(std::uint32_t a, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return (a << 24) | (r << 16) | (g << 8) | b;
}

}  // namespace

Pixels Resampled(const Pixels& source, int width, int height) {
    if (width == source.width && height == source.height) {
        return source;
    }
    Pixels out{width, height,
               std::vector<std::uint32_t>(static_cast<std::size_t>(width) *
                                          static_cast<std::size_t>(height))};
    if (source.width == 0 || source.height == 0) {
        return out;
    }
    const auto at = [&source](int x, int y) {
        x = std::clamp(x, 0, source.width - 1);
        y = std::clamp(y, 0, source.height - 1);
        return source.argb[static_cast<std::size_t>(y) * static_cast<std::size_t>(source.width) +
                           static_cast<std::size_t>(x)];
    };
    for (int y = 0; y < height; ++y) {
        // The centre of the output pixel, in source pixels.
        const double sy = (y + 0.5) * source.height / height - 0.5;
        const int y0 = static_cast<int>(std::floor(sy));
        const double fy = sy - y0;
        for (int x = 0; x < width; ++x) {
            const double sx = (x + 0.5) * source.width / width - 0.5;
            const int x0 = static_cast<int>(std::floor(sx));
            const double fx = sx - x0;
            std::uint32_t pixel = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                const double top =
                    Channel(at(x0, y0), shift) * (1 - fx) + Channel(at(x0 + 1, y0), shift) * fx;
                const double bottom = Channel(at(x0, y0 + 1), shift) * (1 - fx) +
                                      Channel(at(x0 + 1, y0 + 1), shift) * fx;
                const auto value =
                    static_cast<std::uint32_t>(std::lround(top * (1 - fy) + bottom * fy));
                pixel |= std::min<std::uint32_t>(value, 255u) << shift;
            }
            out.argb[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                     static_cast<std::size_t>(x)] = pixel;
        }
    }
    return out;
}

Pixels Greyed(const Pixels& source) {
    Pixels out = source;
    for (std::uint32_t& pixel : out.argb) {
        const std::uint32_t a = Channel(pixel, 24);
        // Premultiplied: the grey of the colour, then halfway to white, both scaled by alpha.
        const std::uint32_t grey =
            (Channel(pixel, 16) * 11 + Channel(pixel, 8) * 16 + Channel(pixel, 0) * 5) / 32;
        const std::uint32_t light = (grey + a) / 2;
        pixel = Pack(a, light, light, light);
    }
    return out;
}

Picture::Picture(const Pixels& pixels) : width_(pixels.width), height_(pixels.height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width_;
    info.bmiHeader.biHeight = -height_;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    bitmap_ = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap_ != nullptr && bits != nullptr) {
        std::memcpy(bits, pixels.argb.data(), pixels.argb.size() * sizeof(std::uint32_t));
    }
}

Picture::~Picture() {
    if (bitmap_ != nullptr) {
        DeleteObject(bitmap_);
    }
}

Picture::Picture(Picture&& other) noexcept
    : bitmap_(std::exchange(other.bitmap_, nullptr)),
      width_(std::exchange(other.width_, 0)),
      height_(std::exchange(other.height_, 0)) {}

Picture& Picture::operator=(Picture&& other) noexcept {
    if (this != &other) {
        if (bitmap_ != nullptr) {
            DeleteObject(bitmap_);
        }
        bitmap_ = std::exchange(other.bitmap_, nullptr);
        width_ = std::exchange(other.width_, 0);
        height_ = std::exchange(other.height_, 0);
    }
    return *this;
}

Pixels Picture::LoadBitmapResource(HINSTANCE instance, int id, bool cornerIsTransparent) {
    Pixels pixels;
    const auto bitmap = static_cast<HBITMAP>(
        LoadImageW(instance, MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    if (bitmap == nullptr) {
        return pixels;
    }
    BITMAP shape{};
    GetObjectW(bitmap, sizeof shape, &shape);
    pixels.width = shape.bmWidth;
    pixels.height = shape.bmHeight;
    pixels.argb.resize(static_cast<std::size_t>(pixels.width) *
                       static_cast<std::size_t>(pixels.height));
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = pixels.width;
    info.bmiHeader.biHeight = -pixels.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    const HDC screen = GetDC(nullptr);
    GetDIBits(screen, bitmap, 0, static_cast<UINT>(pixels.height), pixels.argb.data(), &info,
              DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    DeleteObject(bitmap);

    const std::uint32_t key =
        pixels.argb.empty()
            ? 0
            : pixels.argb[pixels.argb.size() - static_cast<std::size_t>(pixels.width)] & 0xFFFFFFu;
    for (std::uint32_t& pixel : pixels.argb) {
        pixel &= 0xFFFFFFu;
        pixel = cornerIsTransparent && pixel == key ? 0u : pixel | 0xFF000000u;
    }
    return pixels;
}

void Picture::Draw(HDC dc, int x, int y) const {
    if (bitmap_ == nullptr) {
        return;
    }
    const HDC source = CreateCompatibleDC(dc);
    const HGDIOBJ previous = SelectObject(source, bitmap_);
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    GdiAlphaBlend(dc, x, y, width_, height_, source, 0, 0, width_, height_, blend);
    SelectObject(source, previous);
    DeleteDC(source);
}

}  // namespace tolvex::app::win32
