// The Win32 view in its own process: what a move to a monitor of another DPI does to the
// window, its components, fonts and pictures; the pictures' resampling; the icons.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/form_design.h"
#include "app/win32/picture.h"
#include "app/win32/sdi_app_form.h"
#include "link/device_access.h"
#include "tests/support/window_rect.h"

namespace tolvex::app::win32 {
namespace {

using tolvex::testing::Describe;
using tolvex::testing::RectIn;

class FormWin32Test : public ::testing::Test {
  protected:
    FormWin32Test() {
        UpdateOptions options;
        options.access = MakeDeviceAccess({[](D2xxBinding&) { return D2xxBindResult::NotFound; }});
        form_ = std::make_unique<TSDIAppForm>(application_, u"C:\\fw\\new.tvu", options);
        form_->Show(SW_SHOWNOACTIVATE);
    }

    SIZE Client() const {
        RECT client{};
        GetClientRect(form_->Handle(), &client);
        return {client.right, client.bottom};
    }

    // The monitor's DPI changes to `dpi`, as Windows tells a per-monitor aware window.
    void MoveToDpi(UINT dpi) {
        RECT suggested{};
        GetWindowRect(form_->Handle(), &suggested);
        SendMessageW(form_->Handle(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                     reinterpret_cast<LPARAM>(&suggested));
    }

    TApplication application_{GetModuleHandleW(nullptr)};
    std::unique_ptr<TSDIAppForm> form_;
};

TEST_F(FormWin32Test, ScalesEverythingToTheNewDpiAndBack) {
    const HWND form = form_->Handle();
    ASSERT_EQ(form_->Dpi(), 96u) << "the test expects a 96 DPI screen";
    const RECT label1At96 = RectIn(form, form_->Label1);

    MoveToDpi(144);
    EXPECT_EQ(form_->Dpi(), 144u);
    EXPECT_EQ(Client().cx, 750);
    EXPECT_EQ(Client().cy, 480);
    struct Expected {
        HWND control;
        RECT rect;
    };
    const Expected expected[] = {
        {form_->SpeedButton1.Handle(), {201, 132, 201 + 348, 132 + 98}},
        {form_->Bevel2.Handle(), {0, 0, 762, 62}},
        {form_->Image1.Handle(), {183, 30, 183 + 383, 30 + 63}},
        {form_->Sending, {75, 345, 75 + 182, 345 + 33}},
        {form_->ToTheEnd, {264, 345, 264 + 411, 345 + 24}},
    };
    for (const Expected& e : expected) {
        const RECT rect = RectIn(form, e.control);
        EXPECT_TRUE(EqualRect(&rect, &e.rect) != 0)
            << GetDlgCtrlID(e.control) << ": " << Describe(rect) << ", expected "
            << Describe(e.rect);
    }
    // The fonts grew with it: the labels that size themselves to their text grew by about
    // half, the name too.
    const RECT label1 = RectIn(form, form_->Label1);
    EXPECT_EQ(label1.left, 75);
    EXPECT_EQ(label1.top, 273);
    EXPECT_GE((label1.right - label1.left) * 2, (label1At96.right - label1At96.left) * 3 - 4);
    const RECT smtE = RectIn(form, form_->SmtE);
    EXPECT_EQ(smtE.left, 264);
    EXPECT_EQ(smtE.bottom - smtE.top, 30);

    MoveToDpi(96);
    EXPECT_EQ(Client().cx, 500);
    EXPECT_EQ(Client().cy, 320);
    const RECT button = RectIn(form, form_->SpeedButton1.Handle());
    const RECT designed{134, 88, 134 + 232, 88 + 65};
    EXPECT_TRUE(EqualRect(&button, &designed) != 0) << Describe(button);
    const RECT label1Back = RectIn(form, form_->Label1);
    EXPECT_TRUE(EqualRect(&label1Back, &label1At96) != 0) << Describe(label1Back);
}

TEST_F(FormWin32Test, AsksForItsExactSizeAtAnotherDpi) {
    SIZE size{};
    ASSERT_NE(
        SendMessageW(form_->Handle(), WM_GETDPISCALEDSIZE, 192, reinterpret_cast<LPARAM>(&size)),
        0);
    RECT window{0, 0, 1000, 640};
    AdjustWindowRectEx(&window, static_cast<DWORD>(GetWindowLongW(form_->Handle(), GWL_STYLE)),
                       FALSE, static_cast<DWORD>(GetWindowLongW(form_->Handle(), GWL_EXSTYLE)));
    // The frame at 192 DPI is the system's; the client area is exactly twice the design.
    EXPECT_GE(size.cx, 1000);
    EXPECT_GE(size.cy, 640);
    EXPECT_EQ(form_->Dpi(), 96u);  // asking changes nothing
}

TEST_F(FormWin32Test, CarriesTheIconOnTheWindowAndTheTaskbar) {
    for (const HWND window : {form_->Handle(), application_.Handle()}) {
        EXPECT_NE(SendMessageW(window, WM_GETICON, ICON_BIG, 0), 0);
        EXPECT_NE(SendMessageW(window, WM_GETICON, ICON_SMALL, 0), 0);
    }
}

Pixels Solid(int width, int height, std::uint32_t argb) {
    return {width, height,
            std::vector<std::uint32_t>(static_cast<std::size_t>(width * height), argb)};
}

TEST(PictureTest, TheDesignSizeKeepsEveryPixel) {
    Pixels pixels = Solid(3, 2, 0xFF102030u);
    pixels.argb[4] = 0;
    EXPECT_EQ(Resampled(pixels, 3, 2).argb, pixels.argb);
}

TEST(PictureTest, ScalingLendsNoColourFromTransparentPixels) {
    // A red half next to a transparent half (premultiplied: all zero).
    Pixels pixels = Solid(4, 1, 0xFFFF0000u);
    pixels.argb[2] = pixels.argb[3] = 0;
    const Pixels scaled = Resampled(pixels, 8, 2);
    for (const std::uint32_t pixel : scaled.argb) {
        const std::uint32_t alpha = pixel >> 24;
        EXPECT_EQ((pixel >> 16) & 0xFF, alpha) << std::hex << pixel;  // red as opaque as it is
        EXPECT_EQ(pixel & 0xFFFF, 0u) << std::hex << pixel;           // no green, no blue
    }
    EXPECT_EQ(scaled.argb[0], 0xFFFF0000u);
    EXPECT_EQ(scaled.argb[7], 0u);
}

TEST(PictureTest, GreyedKeepsTransparency) {
    Pixels pixels = Solid(2, 1, 0xFFFF0000u);
    pixels.argb[1] = 0;
    const Pixels grey = Greyed(pixels);
    EXPECT_EQ(grey.argb[1], 0u);
    const std::uint32_t r = (grey.argb[0] >> 16) & 0xFF;
    EXPECT_EQ(grey.argb[0] >> 24, 0xFFu);
    EXPECT_EQ(r, (grey.argb[0] >> 8) & 0xFF);
    EXPECT_EQ(r, grey.argb[0] & 0xFF);
    EXPECT_GT(r, 127u);  // lighter than half
}

TEST(PictureTest, TheButtonPictureIsTransparentWhereItsCornerIs) {
    const Pixels glyph = Picture::LoadBitmapResource(GetModuleHandleW(nullptr), 102, true);
    ASSERT_EQ(glyph.width, 64);
    ASSERT_EQ(glyph.height, 64);
    EXPECT_EQ(glyph.argb[63 * 64], 0u);                // bottom-left
    EXPECT_EQ(glyph.argb[0], 0u);                      // top-left, the same colour
    EXPECT_EQ(glyph.argb[40 * 64 + 32] >> 24, 0xFFu);  // the chip's body
    const Pixels logo = Picture::LoadBitmapResource(GetModuleHandleW(nullptr), 101, false);
    EXPECT_EQ(logo.width, 256);
    EXPECT_EQ(logo.height, 40);
    EXPECT_EQ(logo.argb[0], 0xFF000000u);  // opaque black ground
}

}  // namespace
}  // namespace tolvex::app::win32
