/*
 * Provides immediate-mode widgets built on ImGui's internal API that paint straight into the
 * current window's draw list. Most widgets call allocate, which reserves a rectangle at the
 * cursor, registers it as an item and fills a Response with hover, press and click. Painting is
 * skipped when the item is clipped. frame, RightEdge and ItemSpacing narrow or restyle the layout
 * around a body callback and restore it afterwards. Cards nest them, as card_frame to
 * ticket_sections to frame. State kept across frames is the pending redraw delay, a per-context
 * cache of mark textures, each toggle's animation progress in window storage, and a replaceable
 * texture maker.
 */
#include "desktop/views/widgets.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <utility>

#include <imgui_internal.h>

#include "desktop/app/ticket.h"
#include "desktop/text/shaping.h"
#include "desktop/views/gl_texture.h"

namespace tollwick::theme {

namespace {

// ImGui has no animation time of its own; a twelfth of a second feels immediate but
// still shows the knob travel.
constexpr float animation_time = 1.0f / 12.0f;

ImVec2 operator+(ImVec2 a, ImVec2 b) { return {a.x + b.x, a.y + b.y}; }

// Frames are drawn on the main thread only.
std::optional<double> redraw_request;

ImDrawList* painter() { return ImGui::GetWindowDrawList(); }

float available_width() { return std::max(0.0f, ImGui::GetContentRegionAvail().x); }

// Takes `size` at the cursor. With `click`, the item senses clicks under `id`;
// otherwise only hover. `visible` tells whether it is worth painting.
Response allocate(ImVec2 size, bool click, ImGuiID id, bool* visible = nullptr) {
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImRect bb(min, min + size);
    ImGui::ItemSize(bb);
    Response r{bb.Min, bb.Max};
    const bool shown = ImGui::ItemAdd(bb, click ? id : 0);
    if (visible) *visible = shown;
    if (!shown) return r;
    if (click) {
        r.clicked = ImGui::ButtonBehavior(bb, id, &r.hovered, &r.pressed);
    } else {
        r.hovered = ImGui::IsItemHovered();
    }
    return r;
}

// Two toggles at the same cursor position in one window share an id and therefore an animation
// state. Moving a toggle gives it a new id, and it starts unanimated.
ImGuiID auto_id(const char* kind) {
    // Position in the window keeps ids apart for widgets of the same kind.
    const ImVec2 at = ImGui::GetCursorPos();
    ImGui::PushID(kind);
    const char* bytes = reinterpret_cast<const char*>(&at);
    const ImGuiID id = ImGui::GetID(bytes, bytes + sizeof at);
    ImGui::PopID();
    return id;
}

void hand_cursor_when(bool hovered) {
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
}

void paint_centred(ImVec2 min, ImVec2 max, const text::RichText& text) {
    const ImVec2 s = text::text_size(text);
    text::paint_text(painter(), ImVec2((min.x + max.x - s.x) * 0.5f, (min.y + max.y - s.y) * 0.5f), text);
}

// Textures keyed by their side length in framebuffer pixels.
struct MarkCache {
    std::map<std::uint32_t, ImTextureID> textures;
};

std::map<ImGuiContext*, MarkCache>& mark_caches() {
    static std::map<ImGuiContext*, MarkCache> caches;
    return caches;
}

// One cache per ImGui context, dropped with it.
MarkCache& mark_cache() {
    // The first use in a context registers a shutdown hook that erases that context's entry, so a
    // new context starts with an empty cache.
    ImGuiContext* ctx = ImGui::GetCurrentContext();
    auto [it, fresh] = mark_caches().try_emplace(ctx);
    if (fresh) {
        ImGuiContextHook hook;
        hook.Type = ImGuiContextHookType_Shutdown;
        hook.Callback = [](ImGuiContext* c, ImGuiContextHook*) { mark_caches().erase(c); };
        ImGui::AddContextHook(ctx, &hook);
    }
    return it->second;
}

TextureMaker& texture_maker() {
    static TextureMaker maker;
    return maker;
}

// An injected maker takes precedence; otherwise only a renderer named with the OpenGL 3 backend
// prefix gets a texture, and any other renderer draws no mark.
std::optional<ImTextureID> make_texture(std::span<const std::uint8_t> rgba, std::uint32_t size) {
    if (texture_maker()) return texture_maker()(rgba, size);
    const char* renderer = ImGui::GetIO().BackendRendererName;
    if (renderer && std::string_view(renderer).starts_with("imgui_impl_opengl3")) return gl_texture(rgba, size);
    return std::nullopt;
}

// Rasterises the square ticket image once per pixel size and tints it with colour when drawn.
// Failed texture creation caches nothing, so the next frame tries again; sizes above 4096 pixels
// draw nothing.
void paint_mark(ImDrawList* p, ImVec2 min, ImVec2 max, Colour colour) {
    const std::uint32_t px = mark_pixels(max.x - min.x, ImGui::GetIO().DisplayFramebufferScale.x);
    MarkCache& cache = mark_cache();
    auto it = cache.textures.find(px);
    if (it == cache.textures.end()) {
        if (px > 4096) return;  // far beyond any screen; not worth a texture
        std::vector<std::uint8_t> image(std::size_t{px} * px * 4, 0);
        rasterize_ticket(image, px, px, 0xFFFFFFFFu, 0.0f, static_cast<float>(px));
        const std::optional<ImTextureID> tex = make_texture(image, px);
        if (!tex) return;
        it = cache.textures.emplace(px, *tex).first;
    }
    p->AddImage(it->second, min, max, ImVec2(0, 0), ImVec2(1, 1), im(colour));
}

// Draws on a 24-unit grid scaled by u, with the body from (4, 11) to (20, 21). The shackle is one
// polyline: the left leg at x = 8, a 13-point half circle of radius 4 around x = 12, then the
// right leg at x = 16. Closed, the arc sits at 7.5 and the right leg reaches the body at 11; open,
// the arc rises to 4 and the leg stops at 6.5.
void padlock(ImDrawList* p, ImVec2 origin, float u, bool closed, ImU32 col) {
    auto at = [&](float x, float y) { return ImVec2(origin.x + x * u, origin.y + y * u); };
    const float radius = std::clamp(std::round(2.5f * u), 0.0f, 255.0f);
    p->AddRectFilled(at(4, 11), at(20, 21), col, radius);
    const float v = closed ? 7.5f : 4.0f;
    const float e = closed ? 11.0f : 6.5f;
    ImVec2 points[15];
    points[0] = at(8, 11);
    for (int i = 0; i <= 12; ++i) {
        const float angle = static_cast<float>(std::numbers::pi) * (1.0f - static_cast<float>(i) / 12.0f);
        points[1 + i] = at(12 + 4 * std::cos(angle), v - 4 * std::sin(angle));
    }
    points[14] = at(16, e);
    p->AddPolyline(points, 15, col, ImDrawFlags_None, 2.5f * u);
}

// Pushes on construction and pops on destruction, and cannot be copied, so every push meets
// exactly one pop.
struct ItemSpacing {
    explicit ItemSpacing(ImVec2 spacing) { ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, spacing); }
    ~ItemSpacing() { ImGui::PopStyleVar(); }
    ItemSpacing(const ItemSpacing&) = delete;
    ItemSpacing& operator=(const ItemSpacing&) = delete;
};

float spacing_x() { return ImGui::GetStyle().ItemSpacing.x; }

}  // namespace

// !(p >= 1) also catches NaN, so zero, negative and NaN widths all give 1. Example: 24 points at
// scale 2 gives 48 pixels.
std::uint32_t mark_pixels(float width, float pixels_per_point) {
    const double p = std::round(static_cast<double>(width) * pixels_per_point);
    if (!(p >= 1)) return 1;
    if (p >= std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(p);
}

void set_texture_maker(TextureMaker maker) { texture_maker() = std::move(maker); }

// Moves the right edge of both the work rect and the content region, which bounds available width
// and wrapping; the destructor restores both, so it must end in the same window.
RightEdge::RightEdge(float right) {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    work_ = w->WorkRect.Max.x;
    content_ = w->ContentRegionRect.Max.x;
    w->WorkRect.Max.x = right;
    w->ContentRegionRect.Max.x = right;
}

RightEdge::~RightEdge() {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    w->WorkRect.Max.x = work_;
    w->ContentRegionRect.Max.x = content_;
}

void rule(float height, Colour colour) {
    bool visible = false;
    const Response r = allocate(ImVec2(available_width(), height), false, 0, &visible);
    if (!visible) return;
    const float y = (r.min.y + r.max.y) * 0.5f;
    painter()->AddLine(ImVec2(r.min.x, y), ImVec2(r.max.x, y), im(colour), 1.0f);
}

// Moves the cursor without adding an item, so no item spacing is added around the gap.
void space(float points) { ImGui::GetCurrentWindow()->DC.CursorPos.y += points; }

void label(const text::RichText& text, bool wrap) {
    const float wrap_width = wrap ? std::max(1.0f, available_width()) : 0.0f;
    bool visible = false;
    const Response r = allocate(text::text_size(text, wrap_width), false, 0, &visible);
    if (visible) text::paint_text(painter(), r.min, text, wrap_width);
}

// Measures every character first so the item can be allocated at its final width. Spacing comes
// only between characters: three characters of advance 6 with spacing 2 give 18 + 4 = 22. Code
// points above U+FFFF are measured as U+FFFD.
void spaced_label(const text::RichText& text, float spacing) {
    const ImFont* f = text::font(text.family, text.size);
    const float scale = f->FontSize > 0 ? text.size / f->FontSize : 1.0f;
    // Advances of each character, so the row can be measured before it is painted.
    std::vector<std::pair<std::string_view, float>> chars;
    std::string_view rest = text.text;
    float width = 0;
    while (!rest.empty()) {
        const std::size_t n = text::first_length(rest);
        unsigned int c = 0;
        ImTextCharFromUtf8(&c, rest.data(), rest.data() + n);
        const float advance = f->GetCharAdvance(static_cast<ImWchar>(c <= 0xFFFF ? c : 0xFFFD)) * scale;
        chars.emplace_back(rest.substr(0, n), advance);
        width += advance + (chars.size() > 1 ? spacing : 0.0f);
        rest.remove_prefix(n);
    }
    bool visible = false;
    const Response r = allocate(ImVec2(std::max(0.0f, width), text.size), false, 0, &visible);
    if (!visible) return;
    text::report_text(text.text, r.min, r.max);
    float x = r.min.x;
    for (const auto& [ch, advance] : chars) {
        painter()->AddText(f, text.size, ImVec2(x, r.min.y), im(text.colour), ch.data(), ch.data() + ch.size());
        x += advance + spacing;
    }
}

// Splits the draw list into two channels: the body paints in channel 1, and the fill and stroke go
// into channel 0 once the bottom is known, so after Merge they lie beneath the body. The right
// margin never moves the edge left of the left margin.
void frame(const FrameStyle& style, const Section& body) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImDrawList* p = window->DrawList;
    const ImVec2 start = window->DC.CursorPos;
    const float right = start.x + available_width();
    const bool paints = style.fill || style.stroke;

    ImDrawListSplitter splitter;
    if (paints) {
        splitter.Split(p, 2);
        splitter.SetCurrentChannel(p, 1);
    }
    ImGui::SetCursorScreenPos(ImVec2(start.x + style.margins.left, start.y + style.margins.top));
    float bottom = 0;
    {
        RightEdge edge(std::max(start.x + style.margins.left, right - style.margins.right));
        ImGui::BeginGroup();
        if (body) body();
        ImGui::EndGroup();
        bottom = ImGui::GetItemRectMax().y;
    }
    const ImRect bb(start, ImVec2(right, bottom + style.margins.bottom));
    if (paints) {
        splitter.SetCurrentChannel(p, 0);
        if (style.fill) p->AddRectFilled(bb.Min, bb.Max, im(*style.fill), style.radius);
        if (style.stroke) p->AddRect(bb.Min, bb.Max, im(*style.stroke), style.radius, ImDrawFlags_None, 1.0f);
        splitter.Merge(p);
    }
    // Resets the cursor to the start and registers the whole box as one item, so layout continues
    // below the bottom margin.
    ImGui::SetCursorScreenPos(start);
    ImGui::ItemSize(bb);
    ImGui::ItemAdd(bb, 0);
}

// The caption is 0.3 times the figure size, at least 13 points; at size 34 that is 13. Up to four
// passes scale both texts by (room - 5) / (vs.x + cs.x), never below 0.1. The caption is then
// moved down by vb - cb so the two baselines line up.
void big_figure(std::string_view value, std::string_view caption, float size) {
    text::RichText v = text::bold_text(value, FIGURE, size);
    text::RichText c = text::bold_text(caption, FIGURE, std::max(0.3f * size, 13.0f));
    ImVec2 vs = text::text_size(v);
    ImVec2 cs = text::text_size(c);
    // A figure too long for its card (a huge number) shrinks until it fits.
    const float room = available_width();
    for (int i = 0; i < 4 && vs.x + 5 + cs.x > room && room > 5; ++i) {
        const float k = std::max(0.1f, (room - 5) / (vs.x + cs.x));
        v.size *= k;
        c.size *= k;
        vs = text::text_size(v);
        cs = text::text_size(c);
    }
    bool visible = false;
    const Response r = allocate(ImVec2(vs.x + 5 + cs.x, vs.y), false, 0, &visible);
    if (!visible) return;
    // A text without glyphs has no baseline; its height stands in.
    const float vb = v.text.empty() ? vs.y : text::baseline(v);
    const float cb = c.text.empty() ? cs.y : text::baseline(c);
    text::paint_text(painter(), r.min, v);
    text::paint_text(painter(), ImVec2(r.min.x + vs.x + 5, r.min.y + vb - cb), c);
}

void paint_icon(ImDrawList* p, ImVec2 min, ImVec2 max, Icon icon, Colour colour) {
    // The padlock is drawn on a 24-unit grid, so u is one grid unit in points.
    const float u = (max.x - min.x) / 24.0f;
    switch (icon) {
        case Icon::Locked: padlock(p, min, u, true, im(colour)); break;
        case Icon::Unlocked: padlock(p, min, u, false, im(colour)); break;
        case Icon::Mark: paint_mark(p, min, max, colour); break;
    }
}

// Dashes are 5 points long every 9 points, from 14 points inside each edge, with the last one
// clipped at to. The notches are radius-10 circles in the backdrop colour, centred one point
// outside each edge.
void ticket_divider(ImDrawList* p, Colour notch, float left, float right, float y) {
    const float from = left + 14;
    const float to = right - 14;
    for (float x = from; x < to; x += 9) {
        p->AddLine(ImVec2(x, y), ImVec2(std::min(x + 5, to), y), im(PERFORATION), 2.0f);
    }
    p->AddCircleFilled(ImVec2(left - 1, y), 10, im(notch));
    p->AddCircleFilled(ImVec2(right + 1, y), 10, im(notch));
}

// The id comes from the text, so two such buttons with the same text in one window share it. A
// disabled button is allocated without click sensing and never reports a click.
Response primary_button(std::string_view text, bool enabled) {
    const ImGuiID id = ImGui::GetID(text.data(), text.data() + text.size());
    bool visible = false;
    Response r = allocate(ImVec2(available_width(), 46), enabled, id, &visible);
    if (!visible) return r;
    const Colour fill = !enabled ? ACCENT_DISABLED : r.pressed ? ACCENT_PRESSED : ACCENT;
    painter()->AddRectFilled(r.min, r.max, im(fill), ROUND);
    paint_centred(r.min, r.max, text::bold_text(text, WHITE, 15));
    hand_cursor_when(enabled && r.hovered);
    return r;
}

// The text gets 18 points of padding on each side and 12 above and below. A filled button darkens
// to 85% while pressed; an unfilled one shows a faint wash of its text colour on hover.
Response plain_button(std::string_view text, std::optional<Colour> fill, Colour text_colour) {
    const text::RichText t = text::bold_text(text, text_colour, 13);
    const ImVec2 s = text::text_size(t);
    const ImGuiID id = ImGui::GetID(text.data(), text.data() + text.size());
    bool visible = false;
    Response r = allocate(ImVec2(s.x + 36, s.y + 24), true, id, &visible);
    if (!visible) return r;
    hand_cursor_when(r.hovered);
    if (fill) {
        painter()->AddRectFilled(r.min, r.max, im(r.pressed ? at(*fill, 85) : *fill), ROUND);
    } else if (r.hovered) {
        painter()->AddRectFilled(r.min, r.max, im(at(text_colour, 12)), ROUND);
    }
    paint_centred(r.min, r.max, t);
    return r;
}

Response pill(std::string_view text, Colour fill, Colour text_colour) {
    const text::RichText t = text::bold_text(text, text_colour, 10.5f);
    const ImVec2 s = text::text_size(t);
    const ImGuiID id = ImGui::GetID(text.data(), text.data() + text.size());
    bool visible = false;
    Response r = allocate(ImVec2(s.x + 18, s.y + 6), true, id, &visible);
    if (!visible) return r;
    painter()->AddRectFilled(r.min, r.max, im(r.hovered ? at(fill, 90) : fill), ROUND);
    paint_centred(r.min, r.max, t);
    hand_cursor_when(r.hovered);
    return r;
}

// White fill, the card stroke and radius 12 with no margins; each row supplies its own padding in
// card_rows.
void card(std::vector<Section> rows) {
    frame({WHITE, CARD_STROKE, 12, {}}, [&rows] { card_rows(std::move(rows)); });
}

// Zero vertical item spacing, so rows touch their separators. Each row is padded and at least one
// frame height tall, and a separator goes between rows but not after the last one.
void card_rows(std::vector<Section> rows) {
    ItemSpacing spacing(ImVec2(spacing_x(), 0));
    const float min_height = ImGui::GetFrameHeight();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        frame({std::nullopt, std::nullopt, 0, {11, 11, 8, 8}}, [&] {
            ImGui::BeginGroup();
            if (rows[i]) rows[i]();
            ImGui::EndGroup();
            const float h = ImGui::GetItemRectSize().y;
            if (h < min_height) ImGui::Dummy(ImVec2(0, min_height - h));
        });
        if (i + 1 < rows.size()) rule(1, ROW_SEPARATOR);
    }
}

void caps_label(std::string_view text, Colour colour) {
    label(text::bold_text(text::letter_spaced(text), colour, 10), true);
}

// Ten punches per row with nine 5-point gaps (45 points). Rows are count / 10 rounded up. Example:
// count 12 at width 345 gives c = 30, two rows and height 65. The first filled punches are solid.
void punch_grid(std::uint32_t filled, std::uint32_t count) {
    const float width = available_width();
    const float c = std::max(0.0f, (width - 45) / 10);
    const std::uint32_t rows = count / 10 + (count % 10 != 0);
    const float height = count == 0 ? 0 : static_cast<float>(rows) * c + static_cast<float>(rows - 1) * 5;
    bool visible = false;
    const Response r = allocate(ImVec2(width, height), false, 0, &visible);
    if (!visible || count == 0) return;
    ImDrawList* p = painter();
    for (std::uint32_t i = 0; i < count; ++i) {
        const ImVec2 centre(r.min.x + static_cast<float>(i % 10) * (c + 5) + c / 2,
                            r.min.y + static_cast<float>(i / 10) * (c + 5) + c / 2);
        if (i < filled) {
            p->AddCircleFilled(centre, c / 2, im(ACCENT));
        } else {
            p->AddCircle(centre, std::max(0.0f, c / 2 - 0.75f), im(PUNCH_OUTLINE), 0, 1.5f);
        }
    }
}

// Progress moves DeltaTime / animation_time per frame, so at 60 frames per second a full trip is
// five steps of 0.2. It is stored before the visibility check, so a clipped toggle still advances.
Response toggle_switch(bool on) {
    const ImGuiID id = auto_id("toggle");
    bool visible = false;
    Response r = allocate(ImVec2(32, 19), true, id, &visible);

    // The linear progress lives in the window's storage under the widget's id; a
    // toggle seen for the first time starts where it is.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const float target = on ? 1.0f : 0.0f;
    float linear = storage->GetFloat(id, -1.0f);
    if (linear < 0) {
        linear = target;
    } else {
        const float step = ImGui::GetIO().DeltaTime / animation_time;
        linear = on ? std::min(target, linear + step) : std::max(target, linear - step);
    }
    storage->SetFloat(id, linear);
    // The knob is on its way: the next frame moves it on.
    if (linear != target) redraw_within(0);
    // Cubic ease-out; when turning off, the curve is mirrored, so the knob slows near its end in
    // either direction.
    auto ease = [](float x) { return 1 + (x - 1) * (x - 1) * (x - 1); };
    const float t = on ? ease(linear) : 1 - ease(1 - linear);

    if (!visible) return r;
    auto blend = [t](std::uint8_t a, std::uint8_t b) {
        return static_cast<std::uint8_t>(std::lround(a * (1 - t) + b * t));
    };
    const Colour track{blend(TOGGLE_OFF.r, ACCENT.r), blend(TOGGLE_OFF.g, ACCENT.g), blend(TOGGLE_OFF.b, ACCENT.b),
                       255};
    ImDrawList* p = painter();
    p->AddRectFilled(r.min, r.max, im(track), ROUND);
    // The knob centre travels from 9.5 points inside the left end to 9.5 inside the right, with a
    // 7.5-point shadow half a point below it.
    const float x = (r.min.x + 9.5f) * (1 - t) + (r.max.x - 9.5f) * t;
    const float y = (r.min.y + r.max.y) * 0.5f;
    p->AddCircleFilled(ImVec2(x, y + 0.5f), 7.5f, im(KNOB_SHADOW));
    p->AddCircleFilled(ImVec2(x, y), 7.5f, im(WHITE));
    hand_cursor_when(r.hovered);
    return r;
}

// Keeps the smallest of all delays requested since the last take_redraw.
void redraw_within(double seconds) {
    redraw_request = redraw_request ? std::min(*redraw_request, seconds) : seconds;
}

std::optional<double> take_redraw() { return std::exchange(redraw_request, std::nullopt); }

// Repeats every 12 points: bars 2, 1 and 3 points wide at offsets 0, 4 and 8, each clipped at the
// right edge.
void barcode() {
    bool visible = false;
    const Response r = allocate(ImVec2(available_width(), 24), false, 0, &visible);
    if (!visible) return;
    ImDrawList* p = painter();
    const ImU32 col = im(FIGURE);
    for (float x = r.min.x; x < r.max.x; x += 12) {
        for (auto [from, to] : {std::pair{0.0f, 2.0f}, {4.0f, 5.0f}, {8.0f, 11.0f}}) {
            const float a = x + from;
            const float b = std::min(x + to, r.max.x);
            if (a < b) p->AddRectFilled(ImVec2(a, r.min.y), ImVec2(b, r.max.y), col);
        }
    }
}

void section_label(std::string_view text, Colour colour) {
    space(14);
    label(text::bold_text(text, colour, 11));
    space(4);
}

// Hashes the name's bytes, starting from 7 and multiplying by 31, with unsigned wraparound; h % 6
// picks the colour, so a name always gets the same colour. The letter is the drawn name's first
// character uppercased, or "?" when the name draws as nothing.
void app_avatar(std::string_view name) {
    std::uint32_t h = 7;
    for (unsigned char b : name) h = h * 31 + b;
    bool visible = false;
    const Response r = allocate(ImVec2(24, 24), false, 0, &visible);
    if (!visible) return;
    painter()->AddRectFilled(r.min, r.max, im(AVATAR_COLOURS[h % 6]), 6);
    const std::string drawn = text::drawn_name(name);
    const std::string letter = drawn.empty() ? "?" : text::upper_first(drawn);
    paint_centred(r.min, r.max, text::bold_text(letter, WHITE, 11));
}

// The track is painted even with no options. Segments share the 3-point inset equally and take
// their ids from their texts. Returns the clicked index, or nothing when none is clicked or the
// track is clipped. A selected index out of range highlights no segment.
std::optional<std::size_t> segmented(std::span<const std::string> options, std::size_t selected) {
    bool visible = false;
    const Response track = allocate(ImVec2(available_width(), 30), false, 0, &visible);
    ImDrawList* p = painter();
    if (visible) p->AddRectFilled(track.min, track.max, im(TRACK), ROUND);
    if (options.empty() || !visible) return std::nullopt;

    const ImVec2 inner_min(track.min.x + 3, track.min.y + 3);
    const ImVec2 inner_max(track.max.x - 3, track.max.y - 3);
    const float slice = (inner_max.x - inner_min.x) / static_cast<float>(options.size());
    std::optional<std::size_t> picked;
    for (std::size_t i = 0; i < options.size(); ++i) {
        const std::string& option = options[i];
        const ImRect bb(ImVec2(inner_min.x + slice * static_cast<float>(i), inner_min.y),
                        ImVec2(inner_min.x + slice * static_cast<float>(i + 1), inner_max.y));
        const ImGuiID id = ImGui::GetID(option.data(), option.data() + option.size());
        bool hovered = false;
        bool held = false;
        bool clicked = false;
        if (ImGui::ItemAdd(bb, id)) clicked = ImGui::ButtonBehavior(bb, id, &hovered, &held);
        hand_cursor_when(hovered);
        Colour text = SEGMENT_TEXT;
        if (i == selected) {
            p->AddRectFilled(ImVec2(bb.Min.x, bb.Min.y + 1), ImVec2(bb.Max.x, bb.Max.y + 1), im(SEGMENT_SHADOW),
                             ROUND);
            p->AddRectFilled(bb.Min, bb.Max, im(WHITE), ROUND);
            text = FIGURE;
        } else if (hovered) {
            p->AddRectFilled(bb.Min, bb.Max, im(SEGMENT_HOVER), ROUND);
        }
        const text::RichText t = text::bold_text(option, text, 11.5f);
        const ImVec2 s = text::text_size(t);
        text::paint_text(p, ImVec2((bb.Min.x + bb.Max.x - s.x) * 0.5f, (inner_min.y + inner_max.y - s.y) * 0.5f), t);
        if (clicked) picked = i;
    }
    return picked;
}

// Splits the width into equal columns with item gaps: three tiles at width 300 with gap 8 are (300
// - 16) / 3 ≈ 94.7 wide. Each tile wraps inside its own RightEdge. At the end the cursor returns
// to the start and one Dummy of the tallest tile's height reserves the row.
void stat_tiles(std::span<const StatTile> tiles) {
    if (tiles.empty()) return;
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float gap = spacing_x();
    const float n = static_cast<float>(tiles.size());
    const float width = available_width();
    const float column = std::max(0.0f, (width - gap * (n - 1)) / n);
    float bottom = start.y;
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        const float left = start.x + static_cast<float>(i) * (column + gap);
        ImGui::SetCursorScreenPos(ImVec2(left, start.y));
        RightEdge edge(left + column);
        ItemSpacing spacing(ImVec2(4, 1));
        ImGui::BeginGroup();
        label(text::regular_text(tiles[i].caption, CAPTION, 10.5f), true);
        if (tiles[i].icon) {
            bool visible = false;
            const Response r = allocate(ImVec2(14, 14), false, 0, &visible);
            if (visible) paint_icon(painter(), r.min, r.max, *tiles[i].icon, FIGURE);
            ImGui::SameLine();
        }
        label(text::bold_text(tiles[i].value, FIGURE, 14), true);
        ImGui::EndGroup();
        bottom = std::max(bottom, ImGui::GetItemRectMax().y);
    }
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy(ImVec2(width, bottom - start.y));
}

void card_frame(Colour backdrop, const CardBody& body, const Section& lower) {
    // On the accent backdrop the card has no stroke; otherwise the card stroke outlines it. The
    // radius is 16.
    const std::optional<Colour> stroke = backdrop == ACCENT ? std::nullopt : std::optional(CARD_STROKE);
    frame({WHITE, stroke, 16, {}}, [&] {
        if (body) body(backdrop, lower);
    });
}

namespace {

// A counter card gets a 64-point figure and an 8-point gap, and a stat card 56 and 6. A punch grid
// is drawn when present; otherwise a counter card shows the barcode and a stat card a "Good on …"
// line naming names.
void ticket_body(const TicketHeader& data, bool counter, std::string_view names, Colour backdrop,
                 const Section& lower) {
    ticket_sections(
        backdrop,
        [&] {
            ItemSpacing inner(ImVec2(spacing_x(), 2));
            caps_label(data.header, ACCENT);
            big_figure(std::to_string(data.number), data.caption, counter ? 64 : 56);
            space(counter ? 8 : 6);
            if (data.punch) {
                punch_grid(data.punch->filled, data.punch->total);
            } else if (counter) {
                barcode();
            } else {
                label(text::regular_text("Good on " + std::string(names) + ".", CAPTION, 11.5f), true);
            }
        },
        lower);
}

}  // namespace

void ticket_sections(Colour backdrop, const Section& top, const Section& lower) {
    ItemSpacing outer(ImVec2(spacing_x(), 0));
    // The card's right edge is taken before the frame so the divider spans the full card width.
    const float card_right = ImGui::GetCursorScreenPos().x + available_width();
    frame({std::nullopt, std::nullopt, 0, {16, 16, 14, 12}}, top);
    if (!lower) return;
    // A 2-point strip between the sections holds the perforation line.
    const ImVec2 strip = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(available_width(), 2));
    frame({std::nullopt, std::nullopt, 0, {16, 16, 10, 12}}, lower);
    // Painted last, so the notches lie over whatever the lower section drew.
    ticket_divider(painter(), backdrop, strip.x, card_right, strip.y + 1);
}

void counter_card(const TicketHeader& data, Colour backdrop, const Section& lower) {
    ticket_body(data, true, {}, backdrop, lower);
}

void stat_card(const TicketHeader& data, std::string_view names, Colour backdrop, const Section& lower) {
    ticket_body(data, false, names, backdrop, lower);
}

}  // namespace tollwick::theme
