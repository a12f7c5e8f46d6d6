// The main window as designed: its size and the nine components in their declaration order,
// with geometry (client pixels at 96 DPI), fonts, colours, texts and control IDs. Both views
// build their window from this table; neither repeats a figure of it.
#pragma once

#include <string_view>

namespace tolvex::app {

inline constexpr int kDesignDpi = 96;

// The form: a fixed single border, client area 500 x 320, at least 432 x 292 as a window.
inline constexpr int kClientWidth = 500;
inline constexpr int kClientHeight = 320;
inline constexpr int kMinWindowWidth = 432;
inline constexpr int kMinWindowHeight = 292;
// The form's own font height in pixels (regular, window-text colour).
inline constexpr int kFormFontHeight = 13;

// The gap between SpeedButton1's picture and its caption.
inline constexpr int kGlyphSpacing = 5;
// SmtE grows with its text up to this width (it never reaches past the client area).
inline constexpr int kSmtEMaxWidth = 385;

enum class ComponentKind { OpenDialog, Label, StaticText, Bevel, Image, SpeedButton };

// Colours by role, as the system names them. The views turn them into their toolkit's colours.
enum class Shade {
    FormColour,  // the form's clDefault, painted black
    Window,      // clWindow: white
    WindowText,  // clWindowText: black
    BtnText,     // clBtnText: black
    BtnFace,     // clBtnFace: the button face
};

enum class Align { Left, Centre, Right };

struct Bounds {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

struct Component {
    std::string_view name;
    ComponentKind kind;
    int id;  // the control ID of its window, where the toolkit gives it one
    Bounds bounds;
    int fontHeight;  // pixels at 96 DPI; 0: no text
    bool bold;
    bool italic;
    Align align;
    Shade text;
    Shade background;
    bool visibleAtStart;
    // Labels that size themselves to their text (never smaller than designed, so that a
    // fallback font neither wraps nor cuts them); SmtE's width follows its text.
    bool autoSize;
    std::u16string_view designText;
};

// Declaration order, which is also the stacking order: later components lie on top.
// clang-format off
inline constexpr Component kComponents[] = {
//   name            kind                          id    left, top, width x height  font bold  italic  align          text               background         shown  auto   design text
    {"OpenDialog",   ComponentKind::OpenDialog,    1000, {},                        0,   false, false, Align::Left,   Shade::WindowText, Shade::FormColour, false, false, u""},
    {"Sending",      ComponentKind::Label,         1001, {50, 230, 121, 22},        13,  true,  false, Align::Centre, Shade::Window,     Shade::BtnText,    false, false, u"Transmitting..."},
    {"Label1",       ComponentKind::Label,         1002, {50, 182, 98, 16},         13,  true,  false, Align::Centre, Shade::Window,     Shade::FormColour, true,  true,  u"Selected File:"},
    {"SmtE",         ComponentKind::StaticText,    1003, {176, 182, 70, 20},        13,  true,  false, Align::Right,  Shade::Window,     Shade::BtnText,    true,  true,  u"SmtE.Bin"},
    {"Bevel2",       ComponentKind::Bevel,         1004, {0, 0, 508, 41},           0,   false, false, Align::Left,   Shade::WindowText, Shade::FormColour, true,  false, u""},
    {"ToTheEnd",     ComponentKind::Label,         1005, {176, 230, 274, 16},       13,  true,  false, Align::Left,   Shade::Window,     Shade::BtnText,    false, false, u"30 minutes to the end of the process"},
    {"Image1",       ComponentKind::Image,         1006, {122, 20, 255, 42},        0,   false, false, Align::Left,   Shade::WindowText, Shade::FormColour, true,  false, u""},
    {"Label2",       ComponentKind::Label,         1007, {337, 299, 103, 13},       11,  false, true,  Align::Centre, Shade::Window,     Shade::FormColour, true,  true,  u"\u00A9 2026 Tolvex"},
    {"SpeedButton1", ComponentKind::SpeedButton,   1008, {134, 88, 232, 65},        13,  true,  false, Align::Centre, Shade::WindowText, Shade::BtnFace,    true,  false, u"&Update the product"},
};
// clang-format on

// The row of the component of that name. Only for constants: a name not in the table stops
// the build (a throw cannot be constant-evaluated).
consteval const Component& Named(std::string_view name) {
    for (const Component& component : kComponents) {
        if (component.name == name) {
            return component;
        }
    }
    throw "no component of that name";
}

inline constexpr const Component& OpenDialogDesign = Named("OpenDialog");
inline constexpr const Component& SendingDesign = Named("Sending");
inline constexpr const Component& Label1Design = Named("Label1");
inline constexpr const Component& SmtEDesign = Named("SmtE");
inline constexpr const Component& Bevel2Design = Named("Bevel2");
inline constexpr const Component& ToTheEndDesign = Named("ToTheEnd");
inline constexpr const Component& Image1Design = Named("Image1");
inline constexpr const Component& Label2Design = Named("Label2");
inline constexpr const Component& SpeedButton1Design = Named("SpeedButton1");

}  // namespace tolvex::app
