// The widgets of the ticket-and-fare look. Each is a free function called every frame
// inside the current ImGui window: it takes its space in the layout, paints with the
// window's draw list and, where it is interactive, returns what the pointer did. State
// changes are the caller's; only the toggle's animation value (in ImGui's per-window
// storage) and the ticket-mark textures outlive a frame.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "desktop/text/layout.h"
#include "desktop/views/theme.h"

namespace tollwick::theme {

enum class Icon : std::uint8_t { Locked = 0, Mark = 1, Unlocked = 2 };

// What the pointer did to a widget this frame.
struct Response {
    ImVec2 min;
    ImVec2 max;
    bool hovered = false;
    bool pressed = false;  // the button is held down on it
    bool clicked = false;  // a primary click, or a keyboard activation
};

struct StatTile {
    std::string value;
    std::string caption;
    std::optional<Icon> icon;
};

struct Punch {
    std::uint32_t filled = 0;
    std::uint32_t total = 0;
    bool operator==(const Punch&) const = default;
};

// The ticket card's figures.
struct TicketHeader {
    std::string_view header;
    std::uint64_t number = 0;
    std::string caption;
    std::optional<Punch> punch;  // daily goal only

    bool operator==(const TicketHeader&) const = default;
};

using Section = std::function<void()>;
using CardBody = std::function<void(Colour backdrop, const Section& lower)>;

void big_figure(std::string_view value, std::string_view caption, float size);
void paint_icon(ImDrawList* painter, ImVec2 min, ImVec2 max, Icon icon, Colour colour);
void ticket_divider(ImDrawList* painter, Colour notch, float left, float right, float y);
Response primary_button(std::string_view text, bool enabled);
Response plain_button(std::string_view text, std::optional<Colour> fill, Colour text_colour);
Response pill(std::string_view text, Colour fill, Colour text_colour);
void card(std::vector<Section> rows);
void card_rows(std::vector<Section> rows);
void caps_label(std::string_view text, Colour colour);
void punch_grid(std::uint32_t filled, std::uint32_t count);
Response toggle_switch(bool on);

// Asks for the next frame within `seconds` even if no input comes: an animation runs or
// a caret blinks. Screens draw only on change, so whatever moves by itself says so.
void redraw_within(double seconds);
// The soonest such request since the last call, which clears it. Taken once a frame.
std::optional<double> take_redraw();
void barcode();
void section_label(std::string_view text, Colour colour);
void app_avatar(std::string_view name);
std::optional<std::size_t> segmented(std::span<const std::string> options, std::size_t selected);
void stat_tiles(std::span<const StatTile> tiles);
// The white ticket card on `backdrop`, the colour behind it; the body gets the backdrop
// for the divider's notches, and the lower section.
void card_frame(Colour backdrop, const CardBody& body, const Section& lower = {});

// The sections of a ticket card's body: `top` inside margins of 16 left and right, 14
// top and 12 bottom; then, when given, a 2-point strip, `lower` inside margins of 16, 16,
// 10 and 12, and the perforated divider along the strip with notches in `backdrop`.
void ticket_sections(Colour backdrop, const Section& top, const Section& lower);

// The two ticket-card bodies: the lock screen's (big figure 64, barcode without a punch)
// and the menu's (56, "Good on {}." with `names` without a punch).
void counter_card(const TicketHeader& data, Colour backdrop, const Section& lower);
void stat_card(const TicketHeader& data, std::string_view names, Colour backdrop, const Section& lower);

// --- Layout helpers the screens share ---

// Inner margins of a frame.
struct Margins {
    float left = 0;
    float right = 0;
    float top = 0;
    float bottom = 0;
};

struct FrameStyle {
    std::optional<Colour> fill;
    std::optional<Colour> stroke;  // 1 point
    float radius = 0;
    Margins margins;
};

// Runs `body` across the full available width inside the margins, then paints the
// frame behind it and takes its rectangle in the layout (ImGui's last item).
void frame(const FrameStyle& style, const Section& body);

// A strip of the full available width, `height` high, with a 1-point line through its
// middle from edge to edge.
void rule(float height, Colour colour);

// Advances the cursor by `points` without an item.
void space(float points);

// A label of the text; wraps at the available width when `wrap`.
void label(const text::RichText& text, bool wrap = false);

// A label with the letters `spacing` points further apart (negative: closer).
void spaced_label(const text::RichText& text, float spacing);

// Keeps the content's right edge at `right` (screen x) while alive.
class RightEdge {
public:
    explicit RightEdge(float right);
    ~RightEdge();
    RightEdge(const RightEdge&) = delete;
    RightEdge& operator=(const RightEdge&) = delete;

private:
    float work_ = 0;
    float content_ = 0;
};

// The ticket mark comes from an RGBA image turned into a texture. With ImGui's OpenGL 3
// renderer that is an OpenGL texture; without one (headless frames) the mark is not
// painted unless a maker is set. Tests set one that counts.
using TextureMaker = std::function<ImTextureID(std::span<const std::uint8_t> rgba, std::uint32_t size)>;
void set_texture_maker(TextureMaker maker);

// Pixel size of the mark for a square of `width` points: rounded, at least 1.
std::uint32_t mark_pixels(float width, float pixels_per_point);

}  // namespace tollwick::theme
