#include "desktop/platform/x11/tray.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include "desktop/platform/x11/xft_dpi.h"

namespace tollwick::platform::x11 {
namespace {

constexpr std::uint32_t request_dock = 0;  // SYSTEM_TRAY_REQUEST_DOCK
constexpr std::uint32_t xembed_mapped = 1;
constexpr std::uint32_t default_height = 22;  // until the host says otherwise
// The inks when the host names no foreground: a neutral dark grey, or white on dark trays.
constexpr Rgb dark_ink{0x40, 0x40, 0x40};
constexpr Rgb light_ink{0xFF, 0xFF, 0xFF};
constexpr std::uint8_t tip_bg[3] = {0xFF, 0xFF, 0xE1};
// The tooltip's text height in pixels at 100 %: that of "fixed", its font there.
constexpr int tip_text_px = 13;
// How long making the icon waits for a tray host that is there to take it.
constexpr auto dock_wait = std::chrono::seconds(2);
// How often the tray's background is looked at again: a panel may repaint itself
// without telling its icons.
constexpr auto recheck_every = std::chrono::seconds(2);
// The ring of tray pixels around the icon that is looked at.
constexpr int ring = 2;
// A mark drawn for a tray that shows a copy is set off by a halo this part of the icon's
// height wide (at least a pixel): the panel shrinks the copy to its own icon size.
constexpr std::uint32_t halo_part = 16;

template <class Reply>
using Owned = std::unique_ptr<Reply, decltype(&std::free)>;

template <class Reply>
Owned<Reply> own(Reply* r) {
    return Owned<Reply>(r, &std::free);
}

// How one 8-bit channel sits in a pixel of a TrueColor visual.
struct Channel {
    std::uint32_t shift = 0;
    std::uint32_t max = 0;
    explicit Channel(std::uint32_t mask = 0) {
        if (!mask) return;
        while (!(mask & 1)) {
            mask >>= 1;
            ++shift;
        }
        max = mask;
    }
    std::uint32_t pack(std::uint8_t v) const { return ((v * max + 127) / 255) << shift; }
    std::uint8_t unpack(std::uint32_t p) const {
        return max ? static_cast<std::uint8_t>((((p >> shift) & max) * 255 + max / 2) / max) : 0;
    }
};

struct PixelFormat {
    Channel r, g, b;
    bool lsb_first = true;
    std::uint32_t read(const std::uint8_t* p) const {
        return lsb_first ? p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24
                         : std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
    }
    void write(std::uint8_t* p, std::uint32_t v) const {
        for (int i = 0; i < 4; ++i) p[lsb_first ? i : 3 - i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
};

std::uint8_t mix(std::uint8_t fg, std::uint8_t bg, std::uint32_t a) {
    return static_cast<std::uint8_t>((fg * a + bg * (255 - a) + 127) / 255);
}

// Core fonts speak Latin-1 at best: anything else shows as '?'.
std::string ascii(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if ((c & 0xC0) != 0x80) {
            out += '?';
        }
    }
    return out.substr(0, 255);
}

// Core font names for the tooltip's text at a pixel height, best first: its font at
// 100 % ("fixed") where the server has that size, else an outline face the server
// scales, else "fixed" as it is.
std::vector<std::string> tip_fonts(int px) {
    if (px == tip_text_px) return {"fixed"};
    const std::string size = "--" + std::to_string(px) + "-*-*-*-";
    return {"-misc-fixed-medium-r-semicondensed" + size + "c-*-iso8859-1",
            "-misc-fixed-medium-r-normal" + size + "c-*-iso8859-1",
            "-*-helvetica-medium-r-normal" + size + "p-*-iso8859-1", "-*-*-medium-r-normal" + size + "*-*-iso8859-1",
            "fixed"};
}

class XcbTray final : public TrayIcon {
public:
    static Result<std::unique_ptr<TrayIcon>, std::string> create(const std::string& tooltip, TrayHandler on_event,
                                                                 TrayChanged on_change);
    ~XcbTray() override;

    bool docked() const override { return docked_.load(); }
    void set_image(const Image& image) override;
    void set_tooltip(const std::string& text) override;
    void set_scale(float pixels_per_point) override;
    std::optional<Rect> rect() const override;
    void set_popover_shown(bool shown) override;

private:
    XcbTray() = default;
    bool setup(const std::string& tooltip, std::string& why);
    bool connect(std::string& why);
    xcb_atom_t atom(const char* name);
    xcb_window_t host() const;
    void adopt(xcb_window_t owner);
    void read_host_colours(xcb_window_t owner);
    void find_xinput();
    void listen_elsewhere(bool on);
    void pressed_somewhere(std::uint32_t button);
    bool on_icon(std::int16_t x, std::int16_t y) const;
    bool shown_as_copy();
    xcb_window_t find_panel(xcb_window_t owner);
    std::optional<Rect> window_rect(xcb_window_t window) const;
    std::optional<Rect> seen_rect() const;
    void make_window(xcb_visualid_t visual, bool argb, const PixelFormat& format, std::uint8_t depth);
    void dock(xcb_window_t owner);
    void replace();
    bool held_by_window_manager();
    void set_docked();
    void wait_until_docked();
    void request_size(bool resize = true);  // false: the size hints alone
    void run();
    void handle(xcb_generic_event_t* event);
    void draw();
    std::optional<Rect> panel_of(const Rect& icon) const;
    std::vector<Rgb> screen_pixels(const Rect& area, const Rect& skip, const std::vector<std::uint8_t>* only_clear) const;
    void recheck_background();
    void show_tip(std::int16_t pointer_x);
    void tip_font(int px);
    void hide_tip();
    void draw_tip();
    void wake() const;
    std::optional<Rect> geometry() const;

    // Replaced by the tray thread when the server ended it; the main thread holds
    // `connection_` while it asks the server for the icon's rectangle.
    xcb_connection_t* c_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
    mutable std::mutex connection_;
    std::atomic<xcb_window_t> window_{0};  // replaced when a host wants another visual
    xcb_window_t tip_ = 0;
    bool tip_shown_ = false;
    xcb_gcontext_t gc_ = 0;
    xcb_colormap_t colormap_ = 0;  // for a window with the host's visual
    xcb_gcontext_t tip_gc_ = 0;
    xcb_font_t font_ = 0;
    int font_px_ = 0;  // the text height the font was opened for
    std::uint16_t char_width_ = 6;
    std::uint16_t ascent_ = 11;
    std::uint16_t descent_ = 2;
    xcb_visualid_t visual_ = 0;
    std::uint8_t depth_ = 0;
    bool argb_ = false;  // the host offered a visual with alpha
    bool drawable_ = false;
    PixelFormat icon_format_;
    PixelFormat screen_format_;
    std::optional<Rgb> host_fg_;  // the foreground the host names
    Rgb fg_ = dark_ink;
    // The ink the pixels around the icon (for a copy, the panel's) asked for when last looked at.
    std::optional<Rgb> ring_ink_;
    std::vector<std::uint8_t> shown_alpha_;
    xcb_atom_t tray_selection_ = 0;
    xcb_atom_t opcode_ = 0;
    xcb_atom_t manager_ = 0;
    xcb_atom_t tray_visual_ = 0;
    xcb_atom_t tray_colors_ = 0;
    xcb_atom_t wm_state_ = 0;
    xcb_atom_t opacity_ = 0;
    xcb_atom_t client_list_ = 0;
    xcb_atom_t window_type_ = 0;
    xcb_atom_t type_dock_ = 0;
    xcb_atom_t strut_ = 0;
    xcb_atom_t strut_partial_ = 0;
    std::uint8_t xinput_opcode_ = 0;  // 0: no raw presses from this server
    TrayHandler on_event_;
    TrayChanged on_change_;

    // Shared with the main thread.
    mutable std::mutex mutex_;
    Image image_;
    std::string tooltip_;
    bool changed_ = false;
    bool stop_ = false;
    std::atomic<bool> docked_{false};
    std::atomic<float> scale_{1};  // the desktop's, for the tooltip shown next
    // The menu shows as the popover: presses and keys elsewhere are listened for, and no
    // tooltip shows. Selected on the connection while `connection_` is held.
    std::atomic<bool> popover_{false};
    int wake_[2] = {-1, -1};
    // The tray shows a copy of the icon in a panel and keeps the window itself out of
    // sight: the person sees the ticket in that panel (none found: 0), where they last
    // clicked it.
    std::atomic<bool> copied_{false};
    std::atomic<xcb_window_t> panel_{0};
    std::optional<std::pair<std::int16_t, std::int16_t>> clicked_at_;  // guarded by mutex_

    // The tray thread's own.
    bool asked_ = false;    // a dock request went out since the icon was last on the root
    xcb_window_t asked_owner_ = 0;  // the host it went to
    bool in_host_ = false;  // inside a window other than the root, which it asked for
    bool mapped_ = false;
    bool dock_changed_ = false;
    // A press on the icon holds the tooltip back until the pointer leaves it: the menu it
    // opens is not to be drawn over.
    bool tip_held_ = false;
    std::chrono::steady_clock::time_point next_check_{};
    std::uint16_t width_ = 0;
    std::uint16_t height_ = 0;
    std::uint16_t asked_width_ = 0;
    Image drawn_;
    std::string tip_text_;
    float tip_scale_ = 1;  // the tooltip's as shown
    std::thread thread_;
};

xcb_atom_t XcbTray::atom(const char* name) {
    auto reply = own(xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

Result<std::unique_ptr<TrayIcon>, std::string> XcbTray::create(const std::string& tooltip, TrayHandler on_event,
                                                               TrayChanged on_change) {
    std::unique_ptr<XcbTray> tray(new XcbTray());
    tray->on_event_ = std::move(on_event);
    tray->on_change_ = std::move(on_change);
    std::string why;
    if (!tray->setup(tooltip, why)) return err(std::move(why));
    tray->thread_ = std::thread([t = tray.get()] { t->run(); });
    return std::unique_ptr<TrayIcon>(std::move(tray));
}

bool XcbTray::setup(const std::string& tooltip, std::string& why) {
    if (!connect(why)) return false;
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        why = "cannot make a pipe";
        return false;
    }
    tooltip_ = tooltip;
    tip_text_ = ascii(tooltip);
    xcb_window_t owner = host();
    adopt(owner);
    if (owner != XCB_WINDOW_NONE) wait_until_docked();
    xcb_flush(c_);
    return true;
}

// A connection of its own, in place of one the server ended: the windows, fonts and
// GCs of that one went with it.
bool XcbTray::connect(std::string& why) {
    int screen_number = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        why = "no X display";
        return false;
    }
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen_number && screens.rem; ++i) xcb_screen_next(&screens);
    {
        std::lock_guard lock(connection_);
        if (c_) xcb_disconnect(c_);
        c_ = c;
        screen_ = screens.data;
    }
    window_ = 0;
    tip_ = gc_ = colormap_ = tip_gc_ = font_ = 0;
    tip_shown_ = false;
    font_px_ = 0;
    visual_ = 0;
    asked_ = in_host_ = mapped_ = false;
    asked_owner_ = 0;
    tray_selection_ = atom(("_NET_SYSTEM_TRAY_S" + std::to_string(screen_number)).c_str());
    opcode_ = atom("_NET_SYSTEM_TRAY_OPCODE");
    manager_ = atom("MANAGER");
    tray_visual_ = atom("_NET_SYSTEM_TRAY_VISUAL");
    tray_colors_ = atom("_NET_SYSTEM_TRAY_COLORS");
    wm_state_ = atom("WM_STATE");
    opacity_ = atom("_NET_WM_WINDOW_OPACITY");
    client_list_ = atom("_NET_CLIENT_LIST");
    window_type_ = atom("_NET_WM_WINDOW_TYPE");
    type_dock_ = atom("_NET_WM_WINDOW_TYPE_DOCK");
    strut_ = atom("_NET_WM_STRUT");
    strut_partial_ = atom("_NET_WM_STRUT_PARTIAL");

    // A tray host that starts later (or again) announces itself on the root window;
    // listening first, so that none is missed between the look and the listening.
    std::uint32_t root_events[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_change_window_attributes(c_, screen_->root, XCB_CW_EVENT_MASK, root_events);
    std::lock_guard lock(connection_);
    find_xinput();
    if (popover_.load()) listen_elsewhere(true);
    return true;
}

// Whether the server sends raw events (XInput 2.1): on the root they reach any client
// that asks, with no grab, so a click stays with its window. The caller holds `connection_`.
void XcbTray::find_xinput() {
    xinput_opcode_ = 0;
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c_, &xcb_input_id);
    if (!ext || !ext->present) return;
    auto version = own(xcb_input_xi_query_version_reply(c_, xcb_input_xi_query_version(c_, 2, 2), nullptr));
    if (!version || (version->major_version == 2 && version->minor_version < 1) || version->major_version < 2) return;
    xinput_opcode_ = ext->major_opcode;
}

// Every button press and key on the screen, whatever window takes it, or none. Checked,
// so that the server has it by the time this returns. The caller holds `connection_`.
void XcbTray::listen_elsewhere(bool on) {
    if (!xinput_opcode_) return;
    struct {
        xcb_input_event_mask_t head;
        std::uint32_t bits;
    } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
           on ? std::uint32_t{XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS} : 0};
    std::free(xcb_request_check(c_, xcb_input_xi_select_events_checked(c_, screen_->root, 1, &mask.head)));
}

void XcbTray::set_popover_shown(bool shown) {
    if (popover_.exchange(shown) == shown) return;
    {
        std::lock_guard lock(connection_);
        listen_elsewhere(shown);
    }
    // The tray thread takes a tooltip shown off the popover, and reads what the round
    // trip may have queued.
    wake();
}

// Whether a point on the screen lies on the docked icon: for a copy, anywhere on the
// panel that shows it, as its place there is not known.
bool XcbTray::on_icon(std::int16_t x, std::int16_t y) const {
    auto icon = !docked_.load() ? std::nullopt : copied_ ? window_rect(panel_) : geometry();
    if (!icon) return false;
    const double dx = x - icon->x;
    const double dy = y - icon->y;
    return dx >= 0 && dy >= 0 && dx < icon->width && dy < icon->height;
}

// A press anywhere but on the icon, where the pointer is now: the icon's own presses
// come as its ButtonPress. One taken before the popover went costs nothing.
void XcbTray::pressed_somewhere(std::uint32_t button) {
    if (!popover_.load() || (button >= 4 && button <= 7)) return;  // a wheel turned is no click
    auto pointer = own(xcb_query_pointer_reply(c_, xcb_query_pointer(c_, screen_->root), nullptr));
    if (!pointer || on_icon(pointer->root_x, pointer->root_y)) return;
    TrayEvent out;
    out.button = button == 1   ? MouseButton::Left
                 : button == 2 ? MouseButton::Middle
                 : button == 3 ? MouseButton::Right
                               : MouseButton::Other;
    out.elsewhere = true;
    out.x = pointer->root_x;
    out.y = pointer->root_y;
    if (on_event_) on_event_(out);
}

xcb_window_t XcbTray::host() const {
    auto owner = own(xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, tray_selection_), nullptr));
    return owner ? owner->owner : xcb_window_t{XCB_WINDOW_NONE};
}

// Takes on a tray host (none: only makes the window to dock later): its visual for
// icons, its foreground colour, and a dock request.
void XcbTray::adopt(xcb_window_t owner) {
    const xcb_setup_t* setup = xcb_get_setup(c_);
    xcb_visualid_t visual = screen_->root_visual;
    host_fg_.reset();
    if (owner != XCB_WINDOW_NONE) {
        auto offered = own(xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, owner, tray_visual_, XCB_ATOM_VISUALID, 0, 1), nullptr));
        if (offered && offered->format == 32 && xcb_get_property_value_length(offered.get()) >= 4) {
            visual = *static_cast<xcb_visualid_t*>(xcb_get_property_value(offered.get()));
        }
        read_host_colours(owner);
    }
    std::uint8_t offered_depth = 0;
    PixelFormat offered_format;
    for (auto d = xcb_screen_allowed_depths_iterator(screen_); d.rem; xcb_depth_next(&d)) {
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
            PixelFormat format{Channel(v.data->red_mask), Channel(v.data->green_mask), Channel(v.data->blue_mask)};
            if (v.data->visual_id == screen_->root_visual) screen_format_ = format;
            if (v.data->visual_id == visual && v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR) {
                offered_format = format;
                offered_depth = d.data->depth;
            }
        }
    }
    // Only 32-bit pixels are drawn; anything else is a very old screen.
    auto bpp32 = [&](std::uint8_t depth) {
        for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f)) {
            if (f.data->depth == depth) return f.data->bits_per_pixel == 32;
        }
        return false;
    };
    const bool argb = offered_depth == 32 && bpp32(32);
    if (!argb) {
        visual = screen_->root_visual;
        offered_format = screen_format_;
        offered_depth = screen_->root_depth;
    }
    drawable_ = bpp32(offered_depth);
    offered_format.lsb_first = screen_format_.lsb_first = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    // A window's visual is fixed: a host that wants another gets a new window.
    if (!window_ || visual != visual_) make_window(visual, argb, offered_format, offered_depth);
    if (owner != XCB_WINDOW_NONE) dock(owner);
}

void XcbTray::make_window(xcb_visualid_t visual, bool argb, const PixelFormat& format, std::uint8_t depth) {
    if (window_) xcb_destroy_window(c_, window_);
    // A GC outlives its window: one whose window the host destroyed is freed here too.
    if (gc_) xcb_free_gc(c_, std::exchange(gc_, 0));
    if (colormap_) xcb_free_colormap(c_, std::exchange(colormap_, 0));
    asked_ = in_host_ = mapped_ = false;
    set_docked();
    visual_ = visual;
    argb_ = argb;
    icon_format_ = format;
    depth_ = depth;
    shown_alpha_.clear();
    const xcb_window_t window = xcb_generate_id(c_);
    // Property changes: a window manager that takes the window for one of its own says so in WM_STATE.
    std::uint32_t events = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_BUTTON_PRESS |
                           XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_ENTER_WINDOW | XCB_EVENT_MASK_LEAVE_WINDOW |
                           XCB_EVENT_MASK_PROPERTY_CHANGE;
    if (argb_) {
        colormap_ = xcb_generate_id(c_);
        xcb_create_colormap(c_, XCB_COLORMAP_ALLOC_NONE, colormap_, screen_->root, visual);
        std::uint32_t values[] = {0, 0, events, colormap_};
        xcb_create_window(c_, depth_, window, screen_->root, 0, 0, default_height, default_height, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_EVENT_MASK | XCB_CW_COLORMAP, values);
    } else {
        // The tray's own background shows through, and is read back to blend onto.
        std::uint32_t values[] = {XCB_BACK_PIXMAP_PARENT_RELATIVE, events};
        xcb_create_window(c_, depth_, window, screen_->root, 0, 0, default_height, default_height, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, visual, XCB_CW_BACK_PIXMAP | XCB_CW_EVENT_MASK, values);
    }
    gc_ = xcb_generate_id(c_);
    xcb_create_gc(c_, gc_, window, 0, nullptr);
    static constexpr char wm_class[] = "tollwick\0Tollwick";
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof wm_class, wm_class);
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 8, "Tollwick");
    xcb_atom_t xembed_info = atom("_XEMBED_INFO");
    std::uint32_t info[] = {0, xembed_mapped};
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, xembed_info, xembed_info, 32, 2, info);
    window_ = window;
    tip_held_ = false;
    width_ = height_ = default_height;
    asked_width_ = static_cast<std::uint16_t>(std::min<std::uint32_t>(icon_width(drawn_, height_), 1024));
    request_size();
}

XcbTray::~XcbTray() {
    if (thread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake();
        thread_.join();
    }
    if (c_) {
        // Destroying the window takes the icon out of the tray.
        if (window_) xcb_destroy_window(c_, window_);
        if (tip_) xcb_destroy_window(c_, tip_);
        xcb_flush(c_);
        xcb_disconnect(c_);
    }
    for (int fd : wake_) {
        if (fd >= 0) ::close(fd);
    }
}

void XcbTray::dock(xcb_window_t owner) {
    // A host asked twice may take the icon and let it go again.
    if (asked_ && owner == asked_owner_) return;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = owner;
    message.type = opcode_;
    message.data.data32[0] = XCB_CURRENT_TIME;
    message.data.data32[1] = request_dock;
    message.data.data32[2] = window_;
    xcb_send_event(c_, 0, owner, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    asked_ = true;
    asked_owner_ = owner;
    // Its end says the tray is gone, wherever the server then leaves the icon.
    std::uint32_t owner_events[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_change_window_attributes(c_, owner, XCB_CW_EVENT_MASK, owner_events);
}

// The icon was taken by something other than a tray (a window manager that made a
// window of it), or is left inside a tray that is gone: a new window waits for the
// next host, or docks with the one there is. Destroying the old one takes it from
// whoever holds it.
void XcbTray::replace() {
    hide_tip();
    xcb_destroy_window(c_, window_);
    window_ = 0;
    adopt(host());
}

// The foreground the host names now. A tray may name it only after it took the
// selection, or after the icon docked, and may change it at any time.
void XcbTray::read_host_colours(xcb_window_t owner) {
    auto colors = own(xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, owner, tray_colors_, XCB_ATOM_CARDINAL, 0, 12), nullptr));
    std::vector<std::uint32_t> values;
    if (colors && colors->format == 32) {
        auto* v = static_cast<std::uint32_t*>(xcb_get_property_value(colors.get()));
        values.assign(v, v + xcb_get_property_value_length(colors.get()) / 4);
    }
    host_fg_ = host_foreground(values);
}

// A window manager holds the icon's window as one of its own: WM_STATE says Normal or Iconic.
bool XcbTray::held_by_window_manager() {
    auto state = own(xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, window_, wm_state_, wm_state_, 0, 1), nullptr));
    if (!state || state->format != 32 || xcb_get_property_value_length(state.get()) < 4) return false;
    const std::uint32_t value = *static_cast<std::uint32_t*>(xcb_get_property_value(state.get()));
    return value == 1 || value == 3;  // NormalState, IconicState
}

// Docked: inside a host's window and shown there (so it has a place on screen).
void XcbTray::set_docked() {
    const bool now = in_host_ && mapped_;
    if (docked_.exchange(now) != now) {
        dock_changed_ = true;
        {
            std::lock_guard lock(mutex_);
            clicked_at_.reset();
        }
        copied_ = now && shown_as_copy();
        panel_ = copied_ ? find_panel(asked_owner_) : 0;
        if (copied_) next_check_ = {};  // the panel's ink for the mark, at once
        // Docked again: the colours the host names by now hold.
        if (now) {
            read_host_colours(asked_owner_);
            draw();
        }
    }
    if (!now) ring_ink_.reset();
}

// A host that is there docks the icon at once; the App then starts with it docked.
void XcbTray::wait_until_docked() {
    const auto deadline = std::chrono::steady_clock::now() + dock_wait;
    pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
    while (!docked_.load() && !xcb_connection_has_error(c_)) {
        xcb_flush(c_);
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        ::poll(&fd, 1, static_cast<int>(left.count()));
        while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
            handle(event);
            std::free(event);
        }
    }
    dock_changed_ = false;  // the caller reads the state itself
}

// The host sizes the icon from its minimum size hints; a change of width is asked
// for again by resizing, which the host sees as a request.
void XcbTray::request_size(bool resize) {
    std::uint32_t hints[18] = {};
    hints[0] = 16 | 256;  // PMinSize | PBaseSize
    hints[5] = hints[15] = asked_width_;
    hints[6] = hints[16] = height_ ? height_ : default_height;
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                        hints);
    if (!resize) return;
    std::uint32_t size[] = {asked_width_, hints[6]};
    xcb_configure_window(c_, window_, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
}

void XcbTray::set_image(const Image& image) {
    {
        std::lock_guard lock(mutex_);
        image_ = image;
        changed_ = true;
    }
    wake();
}

void XcbTray::set_tooltip(const std::string& text) {
    {
        std::lock_guard lock(mutex_);
        tooltip_ = text;
        changed_ = true;
    }
    wake();
}

// Held to the plausible scales, as the window holds its own.
void XcbTray::set_scale(float pixels_per_point) { scale_ = plausible_scale(pixels_per_point); }

void XcbTray::wake() const {
    char byte = 1;
    (void)!::write(wake_[1], &byte, 1);
}

std::optional<Rect> XcbTray::geometry() const { return window_rect(window_); }

// A window's rectangle on the screen while it is viewable.
std::optional<Rect> XcbTray::window_rect(xcb_window_t window) const {
    if (window == XCB_WINDOW_NONE) return std::nullopt;
    auto attrs = own(xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, window), nullptr));
    auto geo = own(xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window), nullptr));
    auto pos = own(xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, window, screen_->root, 0, 0), nullptr));
    if (!attrs || !geo || !pos || attrs->map_state != XCB_MAP_STATE_VIEWABLE) return std::nullopt;
    return Rect{static_cast<double>(pos->dst_x), static_cast<double>(pos->dst_y), geo->width, geo->height};
}

std::optional<Rect> XcbTray::rect() const {
    if (!docked_.load()) return std::nullopt;
    std::optional<Rect> r;
    {
        std::lock_guard lock(connection_);
        r = copied_ ? seen_rect() : geometry();
    }
    // Waiting for these replies may have queued events the tray thread has not seen.
    wake();
    return r;
}

void XcbTray::run() {
    pollfd fds[2] = {{xcb_get_file_descriptor(c_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    while (true) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
            handle(event);
            std::free(event);
        }
        if (xcb_connection_has_error(c_)) {
            // The server ended the icon's client (xkill, a window manager's "Kill
            // Client") or the display is gone. While the program runs on, the icon is
            // made again on a new connection, tried once a second.
            in_host_ = mapped_ = false;
            set_docked();
            std::string why;
            if (connect(why)) adopt(host());
            fds[0].fd = xcb_connection_has_error(c_) ? -1 : xcb_get_file_descriptor(c_);
        }
        if (std::exchange(dock_changed_, false) && on_change_) on_change_();
        if (popover_.load()) hide_tip();  // none over the popover
        bool changed = false;
        {
            std::lock_guard lock(mutex_);
            if (stop_) return;
            if (changed_) {
                drawn_ = image_;
                tip_text_ = ascii(tooltip_);
                changed_ = false;
                changed = true;
            }
        }
        if (changed) {
            std::uint16_t w = static_cast<std::uint16_t>(std::min<std::uint32_t>(icon_width(drawn_, height_), 1024));
            if (w != asked_width_) {
                asked_width_ = w;
                request_size();
            }
            draw();
            if (tip_) draw_tip();
        }
        if (std::chrono::steady_clock::now() >= next_check_) {
            next_check_ = std::chrono::steady_clock::now() + recheck_every;
            recheck_background();
        }
        xcb_flush(c_);
        ::poll(fds, 2, 1000);
        char buf[64];
        while (::read(wake_[0], buf, sizeof buf) > 0) {
        }
    }
}

void XcbTray::handle(xcb_generic_event_t* event) {
    switch (event->response_type & 0x7F) {
        case XCB_EXPOSE: {
            auto* e = reinterpret_cast<xcb_expose_event_t*>(event);
            if (e->count != 0) break;
            if (e->window == window_) draw();
            else if (e->window == tip_) draw_tip();
            break;
        }
        case XCB_CONFIGURE_NOTIFY: {
            auto* e = reinterpret_cast<xcb_configure_notify_event_t*>(event);
            if (e->window != window_ || (e->width == width_ && e->height == height_)) break;
            width_ = e->width;
            height_ = e->height;
            std::uint16_t w = static_cast<std::uint16_t>(std::min<std::uint32_t>(icon_width(drawn_, height_), 1024));
            if (w != asked_width_) {  // the host chose another height: keep the image's aspect
                asked_width_ = w;
                // A size that already has that width (the echo of an earlier request of
                // the icon's own, one of them late) is not asked for again: with two
                // heights in flight, answering each echo would resize it back and forth forever.
                request_size(e->width != w);
            }
            draw();
            break;
        }
        case XCB_REPARENT_NOTIFY: {
            auto* e = reinterpret_cast<xcb_reparent_notify_event_t*>(event);
            if (e->window != window_) break;
            if (e->parent == screen_->root) {
                // The host went and the server gave the icon back to the root, where a
                // window that was shown stays shown: it waits out of sight for the next host.
                in_host_ = asked_ = false;
                xcb_unmap_window(c_, window_);
                hide_tip();
            } else if (asked_) {
                in_host_ = true;
            } else {
                // No tray took it off the root: a window manager did, for a window of its own.
                replace();
                break;
            }
            set_docked();
            break;
        }
        case XCB_MAP_NOTIFY:
        case XCB_UNMAP_NOTIFY: {
            auto* e = reinterpret_cast<xcb_map_notify_event_t*>(event);
            if (e->window != window_) break;
            mapped_ = (event->response_type & 0x7F) == XCB_MAP_NOTIFY;
            // Shown on the root (the server maps an icon it hands back): out of sight again.
            if (mapped_ && !in_host_ && !asked_) xcb_unmap_window(c_, window_);
            set_docked();
            break;
        }
        case XCB_PROPERTY_NOTIFY: {
            auto* e = reinterpret_cast<xcb_property_notify_event_t*>(event);
            // A window manager took the window for one of its own: one that does not
            // reparent takes it where it is, and one may frame it after the dock request.
            if (e->window == window_ && e->atom == wm_state_ && e->state == XCB_PROPERTY_NEW_VALUE &&
                held_by_window_manager()) {
                replace();
            } else if (asked_ && e->window == asked_owner_ && e->atom == tray_colors_) {
                read_host_colours(asked_owner_);
                ring_ink_.reset();
                draw();
            }
            break;
        }
        case XCB_DESTROY_NOTIFY: {
            auto* e = reinterpret_cast<xcb_destroy_notify_event_t*>(event);
            if (asked_ && e->window == asked_owner_ && e->window != window_) {
                // The tray is gone. The server hands a docked icon to the nearest window
                // its host did not make, which may be a panel that lives on, shown there.
                if (in_host_) replace();
                else asked_ = false;
                break;
            }
            if (e->window != window_) break;
            // The host destroyed its embedding window with the icon inside: a new window
            // waits for the next host (or docks with a host that is there).
            hide_tip();
            window_ = 0;
            adopt(host());
            break;
        }
        case XCB_BUTTON_PRESS:
        case XCB_BUTTON_RELEASE: {
            auto* e = reinterpret_cast<xcb_button_press_event_t*>(event);
            if (e->event != window_) break;
            if (copied_) {
                // The pointer is on the copy, where the person clicked.
                std::lock_guard lock(mutex_);
                clicked_at_ = std::pair{e->root_x, e->root_y};
            }
            hide_tip();
            tip_held_ = true;
            TrayEvent out;
            out.button = e->detail == 1   ? MouseButton::Left
                         : e->detail == 2 ? MouseButton::Middle
                         : e->detail == 3 ? MouseButton::Right
                                          : MouseButton::Other;
            out.released = (event->response_type & 0x7F) == XCB_BUTTON_RELEASE;
            out.x = e->root_x;
            out.y = e->root_y;
            if (on_event_) on_event_(out);
            break;
        }
        case XCB_ENTER_NOTIFY: {
            auto* e = reinterpret_cast<xcb_enter_notify_event_t*>(event);
            if (e->event == window_ && !tip_held_) show_tip(e->root_x);
            break;
        }
        case XCB_LEAVE_NOTIFY: {
            auto* e = reinterpret_cast<xcb_leave_notify_event_t*>(event);
            if (e->event != window_) break;
            hide_tip();
            // Only the pointer going away lets the tooltip show again, not the icon leaving
            // from under it, as a tray that lays its icons out again does.
            if (!on_icon(e->root_x, e->root_y)) tip_held_ = false;
            break;
        }
        case XCB_CLIENT_MESSAGE: {
            auto* e = reinterpret_cast<xcb_client_message_event_t*>(event);
            // A new tray host: dock with it.
            if (e->window == screen_->root && e->type == manager_ && e->data.data32[1] == tray_selection_) {
                adopt(e->data.data32[2]);
            }
            break;
        }
        case XCB_GE_GENERIC: {
            auto* e = reinterpret_cast<xcb_ge_generic_event_t*>(event);
            if (!xinput_opcode_ || e->extension != xinput_opcode_) break;
            if (e->event_type == XCB_INPUT_RAW_BUTTON_PRESS) {
                pressed_somewhere(reinterpret_cast<xcb_input_raw_button_press_event_t*>(event)->detail);
            } else if (e->event_type == XCB_INPUT_RAW_KEY_PRESS && popover_.load() && on_event_) {
                TrayEvent out;
                out.elsewhere = out.key = true;
                on_event_(out);
            }
            break;
        }
        default:
            break;
    }
}

// Whether the person sees a copy of the icon that the tray draws in its panel, rather
// than its window: the tray put the window in a top-level window of its own that it
// asks to be drawn as nothing (opacity 0), where what lies behind the icon is no panel.
bool XcbTray::shown_as_copy() {
    xcb_window_t top = window_;
    for (int depth = 0; depth < 16; ++depth) {
        auto tree = own(xcb_query_tree_reply(c_, xcb_query_tree(c_, top), nullptr));
        if (!tree) return false;
        if (tree->parent == screen_->root || tree->parent == XCB_WINDOW_NONE) break;
        top = tree->parent;
    }
    if (top == window_) return false;
    auto opacity = own(xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, top, opacity_, XCB_ATOM_CARDINAL, 0, 1), nullptr));
    return opacity && opacity->format == 32 && xcb_get_property_value_length(opacity.get()) >= 4 &&
           *static_cast<std::uint32_t*>(xcb_get_property_value(opacity.get())) == 0;
}

// The panel that shows the tray's copies: a dock window of the tray's own client, else
// a dock window that keeps an edge of the screen for itself (a strut); 0 when none shows.
xcb_window_t XcbTray::find_panel(xcb_window_t owner) {
    std::vector<xcb_window_t> windows;
    auto listed = own(xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, screen_->root, client_list_, XCB_ATOM_WINDOW, 0, 1024), nullptr));
    if (listed && listed->format == 32) {
        auto* w = static_cast<xcb_window_t*>(xcb_get_property_value(listed.get()));
        windows.assign(w, w + xcb_get_property_value_length(listed.get()) / 4);
    }
    // Without a window manager the panel is a child of the root.
    if (auto tree = own(xcb_query_tree_reply(c_, xcb_query_tree(c_, screen_->root), nullptr))) {
        auto* w = xcb_query_tree_children(tree.get());
        windows.insert(windows.end(), w, w + xcb_query_tree_children_length(tree.get()));
    }
    // A property's 32-bit values.
    auto values = [&](xcb_window_t w, xcb_atom_t property, xcb_atom_t type) {
        auto reply = own(xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, property, type, 0, 32), nullptr));
        std::vector<std::uint32_t> out;
        if (reply && reply->format == 32) {
            auto* v = static_cast<std::uint32_t*>(xcb_get_property_value(reply.get()));
            out.assign(v, v + xcb_get_property_value_length(reply.get()) / 4);
        }
        return out;
    };
    const std::uint32_t client_bits = ~xcb_get_setup(c_)->resource_id_mask;
    xcb_window_t with_strut = XCB_WINDOW_NONE;
    for (xcb_window_t w : windows) {
        const std::vector<std::uint32_t> types = values(w, window_type_, XCB_ATOM_ATOM);
        if (std::find(types.begin(), types.end(), type_dock_) == types.end() || !window_rect(w)) continue;
        if ((w & client_bits) == (owner & client_bits)) return w;
        if (!with_strut && (!values(w, strut_partial_, XCB_ATOM_CARDINAL).empty() ||
                            !values(w, strut_, XCB_ATOM_CARDINAL).empty()))
            with_strut = w;
    }
    return with_strut;
}

// Where the person sees a copy: across the panel, by where they last clicked it, else
// at the panel's end (its right, or its foot when it stands on a side edge), where trays sit.
std::optional<Rect> XcbTray::seen_rect() const {
    std::optional<std::pair<std::int16_t, std::int16_t>> click;
    {
        std::lock_guard lock(mutex_);
        click = clicked_at_;
    }
    const std::optional<Rect> panel = window_rect(panel_);
    if (!panel && !click) return std::nullopt;
    if (!panel) return Rect{double(click->first), double(click->second), 1, 1};
    if (panel->width >= panel->height)
        return Rect{click ? double(click->first) : panel->x + panel->width - 1, panel->y, 1, panel->height};
    return Rect{panel->x, click ? double(click->second) : panel->y + panel->height - 1, panel->width, 1};
}

// The rectangle of the top-level window (the panel) that holds the icon.
std::optional<Rect> XcbTray::panel_of(const Rect& icon) const {
    xcb_window_t w = window_;
    for (int depth = 0; depth < 16 && w; ++depth) {
        auto tree = own(xcb_query_tree_reply(c_, xcb_query_tree(c_, w), nullptr));
        if (!tree) return std::nullopt;
        if (tree->parent == screen_->root || tree->parent == XCB_WINDOW_NONE) break;
        w = tree->parent;
    }
    if (w == window_) return icon;
    auto geo = own(xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr));
    auto pos = own(xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, w, screen_->root, 0, 0), nullptr));
    if (!geo || !pos) return std::nullopt;
    return Rect{static_cast<double>(pos->dst_x), static_cast<double>(pos->dst_y), geo->width, geo->height};
}

// The screen's pixels in `area` as shown (composited), leaving out those inside `skip`
// and, with `only_clear`, those of `skip` where the icon drew nothing.
std::vector<Rgb> XcbTray::screen_pixels(const Rect& area, const Rect& skip,
                                        const std::vector<std::uint8_t>* only_clear) const {
    std::vector<Rgb> out;
    const int x0 = std::max(0, static_cast<int>(area.x));
    const int y0 = std::max(0, static_cast<int>(area.y));
    const int x1 = std::min<int>(screen_->width_in_pixels, static_cast<int>(area.x + area.width));
    const int y1 = std::min<int>(screen_->height_in_pixels, static_cast<int>(area.y + area.height));
    if (x1 <= x0 || y1 <= y0 || screen_->root_depth < 24) return out;
    const auto w = static_cast<std::uint16_t>(x1 - x0);
    const auto h = static_cast<std::uint16_t>(y1 - y0);
    auto image = own(xcb_get_image_reply(c_,
                                         xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, screen_->root,
                                                       static_cast<std::int16_t>(x0), static_cast<std::int16_t>(y0), w,
                                                       h, ~0U),
                                         nullptr));
    if (!image || static_cast<std::size_t>(xcb_get_image_data_length(image.get())) < std::size_t{w} * h * 4) return out;
    const std::uint8_t* data = xcb_get_image_data(image.get());
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const int sx = x - static_cast<int>(skip.x);
            const int sy = y - static_cast<int>(skip.y);
            const bool inside = sx >= 0 && sy >= 0 && sx < static_cast<int>(skip.width) && sy < static_cast<int>(skip.height);
            if (inside && (!only_clear || only_clear->size() != std::size_t{skip.width} * skip.height ||
                           (*only_clear)[std::size_t(sy) * skip.width + std::size_t(sx)] != 0)) {
                continue;
            }
            const std::uint32_t p = screen_format_.read(data + (std::size_t(y - y0) * w + std::size_t(x - x0)) * 4);
            out.push_back({screen_format_.r.unpack(p), screen_format_.g.unpack(p), screen_format_.b.unpack(p)});
        }
    }
    return out;
}

// The panel may repaint itself without exposing its icons: the tray pixels around the
// icon are looked at now and then, and the icon drawn again when they ask for another ink.
void XcbTray::recheck_background() {
    if (host_fg_ || !docked_.load()) return;
    if (copied_) {
        // A panel that came after the icon docked.
        if (!panel_) panel_ = find_panel(asked_owner_);
        // The copy is drawn on the panel: its mark takes the ink that stands out there.
        auto panel = window_rect(panel_);
        std::vector<Rgb> seen = panel ? screen_pixels(*panel, Rect{}, nullptr) : std::vector<Rgb>{};
        const std::optional<Rgb> ink = seen.empty() ? std::nullopt : std::optional<Rgb>(ink_on(seen));
        if (ring_ink_ == ink) return;
        ring_ink_ = ink;
        draw();
        return;
    }
    auto icon = geometry();
    if (!icon) return;
    auto panel = panel_of(*icon);
    if (!panel) return;
    const double left = std::max(icon->x - ring, panel->x);
    const double top = std::max(icon->y - ring, panel->y);
    const double right = std::min(icon->x + icon->width + ring, panel->x + panel->width);
    const double bottom = std::min(icon->y + icon->height + ring, panel->y + panel->height);
    if (right <= left || bottom <= top) return;
    std::vector<Rgb> around = screen_pixels(
        Rect{left, top, static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top)}, *icon,
        nullptr);
    if (around.empty()) return;
    const Rgb ink = ink_on(around);
    if (ring_ink_ == ink) return;
    ring_ink_ = ink;
    draw();
}

void XcbTray::draw() {
    if (!drawable_ || !docked_.load() || width_ == 0 || height_ == 0) return;
    // What lies behind a copy is not known: its mark, in the ink that stands out on the
    // panel where one was found, is set off by a halo of the other ink, which stands out
    // where that one does not.
    const bool halo = copied_ && !host_fg_;
    const std::uint32_t spread = halo ? std::max<std::uint32_t>(1, height_ / halo_part) : 0;
    std::vector<std::uint8_t> alpha = slot_alpha(drawn_, width_, height_, spread);
    const std::vector<std::uint8_t> around = halo ? spread_alpha(alpha, width_, height_, spread)
                                                  : std::vector<std::uint8_t>(alpha.size(), 0);
    std::vector<std::uint8_t> pixels(std::size_t{width_} * height_ * 4);
    if (host_fg_) fg_ = *host_fg_;
    if (halo) fg_ = ring_ink_.value_or(dark_ink);
    const Rgb halo_ink = fg_ == dark_ink ? light_ink : dark_ink;
    if (argb_) {
        // What the screen shows where the icon is clear is the tray behind it.
        if (!host_fg_ && !halo) {
            if (auto icon = geometry()) {
                std::vector<Rgb> behind = screen_pixels(*icon, *icon, &shown_alpha_);
                if (behind.empty()) behind = screen_pixels(*icon, Rect{}, nullptr);
                if (!behind.empty()) fg_ = ink_on(behind);
            }
        }
        // Premultiplied, as the compositor expects.
        for (std::size_t i = 0; i < alpha.size(); ++i) {
            std::uint32_t a = alpha[i];
            const std::uint8_t h = around[i];
            auto channel = [&](int k) { return mix(fg_[k], mix(halo_ink[k], 0, h), a); };
            std::uint32_t p = std::uint32_t{mix(255, h, a)} << 24 | icon_format_.r.pack(channel(0)) |
                              icon_format_.g.pack(channel(1)) | icon_format_.b.pack(channel(2));
            icon_format_.write(&pixels[i * 4], p);
        }
    } else {
        // Blend onto what the tray shows behind the icon. It cannot be read while part
        // of the icon is off screen: then onto a grey that sets off the foreground.
        xcb_clear_area(c_, 0, window_, 0, 0, width_, height_);
        auto back = own(xcb_get_image_reply(
            c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, 0, 0, width_, height_, ~0U), nullptr));
        bool readable = back && static_cast<std::size_t>(xcb_get_image_data_length(back.get())) >= pixels.size();
        std::vector<Rgb> behind;
        if (readable) {
            behind.reserve(alpha.size());
            for (std::size_t i = 0; i < alpha.size(); ++i) {
                std::uint32_t under = icon_format_.read(xcb_get_image_data(back.get()) + i * 4);
                behind.push_back({icon_format_.r.unpack(under), icon_format_.g.unpack(under), icon_format_.b.unpack(under)});
            }
            if (!host_fg_ && !halo) fg_ = ink_on(behind);
        }
        std::uint8_t plain = fg_[0] + fg_[1] + fg_[2] < 3 * 128 ? 0xE0 : 0x30;
        for (std::size_t i = 0; i < alpha.size(); ++i) {
            const Rgb bg = readable ? behind[i] : Rgb{plain, plain, plain};
            std::uint32_t a = alpha[i];
            auto channel = [&](int k) { return mix(fg_[k], mix(halo_ink[k], bg[k], around[i]), a); };
            std::uint32_t p = icon_format_.r.pack(channel(0)) | icon_format_.g.pack(channel(1)) |
                              icon_format_.b.pack(channel(2));
            icon_format_.write(&pixels[i * 4], p);
        }
    }
    xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, gc_, width_, height_, 0, 0, 0, depth_,
                  static_cast<std::uint32_t>(pixels.size()), pixels.data());
    shown_alpha_ = std::move(alpha);
}

void XcbTray::show_tip(std::int16_t pointer_x) {
    if (tip_text_.empty() || popover_.load() || copied_) return;
    if (!tip_) {
        std::uint32_t bg = screen_format_.r.pack(tip_bg[0]) | screen_format_.g.pack(tip_bg[1]) |
                           screen_format_.b.pack(tip_bg[2]);
        tip_ = xcb_generate_id(c_);
        std::uint32_t values[] = {bg, screen_->black_pixel, 1, XCB_EVENT_MASK_EXPOSURE};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, tip_, screen_->root, 0, 0, 1, 1, 1, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen_->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        static constexpr char wm_class[] = "tollwick\0Tollwick";
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, tip_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof wm_class, wm_class);
        tip_gc_ = xcb_generate_id(c_);
        std::uint32_t gc_values[] = {screen_->black_pixel, bg};
        xcb_create_gc(c_, tip_gc_, tip_, XCB_GC_FOREGROUND | XCB_GC_BACKGROUND, gc_values);
    }
    auto icon = geometry();
    if (!icon) return;
    // Drawn at the desktop's scale, as every other text of the program.
    tip_scale_ = scale_.load();
    auto scaled = [&](int px) { return static_cast<std::int32_t>(std::lround(px * tip_scale_)); };
    tip_font(scaled(tip_text_px));
    std::vector<xcb_char2b_t> text;
    for (char ch : tip_text_) text.push_back({0, static_cast<std::uint8_t>(ch)});
    auto extents = own(xcb_query_text_extents_reply(
        c_, xcb_query_text_extents(c_, font_, static_cast<std::uint32_t>(text.size()), text.data()), nullptr));
    const std::int32_t text_w = extents ? extents->overall_width
                                        : static_cast<std::int32_t>(tip_text_.size()) * char_width_;
    const std::int32_t border = std::max(1, scaled(1));
    const std::int32_t gap = scaled(4);
    std::int32_t w = text_w + 2 * scaled(4);
    std::int32_t h = ascent_ + descent_ + 2 * scaled(3);
    std::int32_t x = std::clamp<std::int32_t>(pointer_x - w / 2, 0,
                                              std::max(0, screen_->width_in_pixels - w - 2 * border));
    // Below an icon in the upper half of the screen, above one in the lower half.
    bool below = icon->y + icon->height / 2.0 < screen_->height_in_pixels / 2.0;
    std::int32_t y = below ? static_cast<std::int32_t>(icon->y) + static_cast<std::int32_t>(icon->height) + gap
                           : static_cast<std::int32_t>(icon->y) - h - 2 * border - gap;
    std::uint32_t place[] = {static_cast<std::uint32_t>(x),      static_cast<std::uint32_t>(std::max(0, y)),
                             static_cast<std::uint32_t>(w),      static_cast<std::uint32_t>(h),
                             static_cast<std::uint32_t>(border), XCB_STACK_MODE_ABOVE};
    xcb_configure_window(c_, tip_,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                             XCB_CONFIG_WINDOW_HEIGHT | XCB_CONFIG_WINDOW_BORDER_WIDTH | XCB_CONFIG_WINDOW_STACK_MODE,
                         place);
    xcb_map_window(c_, tip_);
    tip_shown_ = true;
}

// Opens the tooltip's font for text `px` pixels high, unless that one is open.
void XcbTray::tip_font(int px) {
    if (font_ && font_px_ == px) return;
    const xcb_font_t font = xcb_generate_id(c_);
    for (const std::string& name : tip_fonts(px)) {
        auto error = own(xcb_request_check(
            c_, xcb_open_font_checked(c_, font, static_cast<std::uint16_t>(name.size()), name.c_str())));
        if (error) continue;  // no such font here
        auto info = own(xcb_query_font_reply(c_, xcb_query_font(c_, font), nullptr));
        if (!info) {
            xcb_close_font(c_, font);
            continue;
        }
        if (font_) xcb_close_font(c_, font_);
        font_ = font;
        font_px_ = px;
        char_width_ = static_cast<std::uint16_t>(std::max<std::int16_t>(info->max_bounds.character_width, 1));
        ascent_ = static_cast<std::uint16_t>(std::max<std::int16_t>(info->font_ascent, 1));
        descent_ = static_cast<std::uint16_t>(std::max<std::int16_t>(info->font_descent, 0));
        xcb_change_gc(c_, tip_gc_, XCB_GC_FONT, &font_);
        return;
    }
}

void XcbTray::hide_tip() {
    if (tip_ && std::exchange(tip_shown_, false)) xcb_unmap_window(c_, tip_);
}

void XcbTray::draw_tip() {
    if (tip_text_.empty()) {
        hide_tip();
        return;
    }
    xcb_clear_area(c_, 0, tip_, 0, 0, 0, 0);
    xcb_image_text_8(c_, static_cast<std::uint8_t>(tip_text_.size()), tip_, tip_gc_,
                     static_cast<std::int16_t>(std::lround(4 * tip_scale_)),
                     static_cast<std::int16_t>(std::lround(3 * tip_scale_) + ascent_), tip_text_.c_str());
}

}  // namespace

Result<std::unique_ptr<TrayIcon>, std::string> make_tray(const std::string& tooltip, TrayHandler on_event,
                                                         TrayChanged on_change) {
    return XcbTray::create(tooltip, std::move(on_event), std::move(on_change));
}

std::optional<Rgb> host_foreground(const std::vector<std::uint32_t>& colours) {
    // Foreground, error, warning and success, three 16-bit channels each; all zero is a
    // tray that has not named them yet.
    if (colours.size() < 12 || std::all_of(colours.begin(), colours.begin() + 12, [](std::uint32_t v) { return v == 0; }))
        return std::nullopt;
    return Rgb{static_cast<std::uint8_t>(colours[0] >> 8), static_cast<std::uint8_t>(colours[1] >> 8),
               static_cast<std::uint8_t>(colours[2] >> 8)};
}

double relative_luminance(const Rgb& colour) {
    auto linear = [](std::uint8_t v) {
        const double c = v / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour[0]) + 0.7152 * linear(colour[1]) + 0.0722 * linear(colour[2]);
}

double contrast_ratio(double a, double b) { return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05); }

Rgb ink_on(const std::vector<Rgb>& background) {
    if (background.empty()) return dark_ink;
    std::vector<double> lum;
    lum.reserve(background.size());
    for (const Rgb& c : background) lum.push_back(relative_luminance(c));
    auto middle = lum.begin() + static_cast<std::ptrdiff_t>(lum.size() / 2);
    std::nth_element(lum.begin(), middle, lum.end());
    const double under = *middle;
    return contrast_ratio(relative_luminance(light_ink), under) > contrast_ratio(relative_luminance(dark_ink), under)
               ? light_ink
               : dark_ink;
}

std::vector<std::uint8_t> slot_alpha(const Image& image, std::uint32_t width, std::uint32_t height,
                                     std::uint32_t inset) {
    if (2 * inset >= width || 2 * inset >= height) inset = 0;
    const std::uint32_t w = width - 2 * inset;
    const std::uint32_t h = height - 2 * inset;
    std::vector<std::uint8_t> inner;
    const bool whole_fits = width >= icon_width(image, height);
    if (image.alone && !whole_fits && image.rgba.size() == std::size_t{image.width} * image.height * 4) {
        // The part alone with a pixel of room around it, inside the image.
        const auto x0 = static_cast<std::uint32_t>(std::clamp(image.alone->x - 1, 0.0, double(image.width)));
        const auto y0 = static_cast<std::uint32_t>(std::clamp(image.alone->y - 1, 0.0, double(image.height)));
        const std::uint32_t x1 = std::min<std::uint32_t>(image.width, x0 + image.alone->width + 2);
        const std::uint32_t y1 = std::min<std::uint32_t>(image.height, y0 + image.alone->height + 2);
        Image part{x1 > x0 ? x1 - x0 : 0, y1 > y0 ? y1 - y0 : 0, {}, std::nullopt};
        for (std::uint32_t y = y0; y < y1; ++y) {
            auto row = image.rgba.begin() + static_cast<std::ptrdiff_t>((std::size_t{y} * image.width + x0) * 4);
            part.rgba.insert(part.rgba.end(), row, row + static_cast<std::ptrdiff_t>(part.width) * 4);
        }
        inner = fit_alpha(part, w, h);
    } else {
        inner = fit_alpha(image, w, h);
    }
    if (inset == 0) return inner;
    std::vector<std::uint8_t> out(std::size_t{width} * height, 0);
    for (std::uint32_t y = 0; y < h; ++y)
        std::copy_n(inner.begin() + static_cast<std::ptrdiff_t>(std::size_t{y} * w), w,
                    out.begin() + static_cast<std::ptrdiff_t>((std::size_t{y} + inset) * width + inset));
    return out;
}

std::vector<std::uint8_t> spread_alpha(const std::vector<std::uint8_t>& alpha, std::uint32_t width,
                                       std::uint32_t height, std::uint32_t radius) {
    std::vector<std::uint8_t> out(alpha.size(), 0);
    if (alpha.size() != std::size_t{width} * height) return out;
    const auto r = static_cast<std::int64_t>(radius);
    for (std::int64_t y = 0; y < height; ++y) {
        for (std::int64_t x = 0; x < width; ++x) {
            std::uint8_t most = 0;
            for (std::int64_t dy = -r; dy <= r; ++dy) {
                for (std::int64_t dx = -r; dx <= r; ++dx) {
                    const std::int64_t sx = x + dx, sy = y + dy;
                    if (dx * dx + dy * dy > r * r || sx < 0 || sy < 0 || sx >= width || sy >= height) continue;
                    most = std::max(most, alpha[static_cast<std::size_t>(sy * width + sx)]);
                }
            }
            out[static_cast<std::size_t>(y * width + x)] = most;
        }
    }
    return out;
}

std::uint32_t icon_width(const Image& image, std::uint32_t height) {
    if (image.width == 0 || image.height == 0) return height;
    auto w = static_cast<std::uint32_t>(std::ceil(double(image.width) * height / image.height));
    return std::max<std::uint32_t>(w, 1);
}

std::vector<std::uint8_t> fit_alpha(const Image& image, std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> out(std::size_t{width} * height, 0);
    if (image.width == 0 || image.height == 0 || width == 0 || height == 0 ||
        image.rgba.size() != std::size_t{image.width} * image.height * 4) {
        return out;
    }
    double scale = std::min(double(height) / image.height, double(width) / image.width);
    double fitted_w = image.width * scale;
    double fitted_h = image.height * scale;
    double left = std::floor((width - fitted_w) / 2);
    double top = std::floor((height - fitted_h) / 2);
    // Each icon pixel gets the average alpha of the image area it covers.
    auto span = [&](double start, double end, std::uint32_t limit, auto&& add) {
        start = std::max(start, 0.0);
        end = std::min(end, double(limit));
        for (auto k = static_cast<std::uint32_t>(start); k < limit && k < end; ++k) {
            double w = std::min(end, k + 1.0) - std::max(start, double(k));
            if (w > 0) add(k, w);
        }
    };
    for (std::uint32_t y = 0; y < height; ++y) {
        double sy0 = (y - top) / scale;
        double sy1 = (y + 1 - top) / scale;
        for (std::uint32_t x = 0; x < width; ++x) {
            double sx0 = (x - left) / scale;
            double sx1 = (x + 1 - left) / scale;
            double sum = 0;
            span(sy0, sy1, image.height, [&](std::uint32_t sy, double wy) {
                span(sx0, sx1, image.width, [&](std::uint32_t sx, double wx) {
                    sum += wx * wy * image.rgba[(std::size_t{sy} * image.width + sx) * 4 + 3];
                });
            });
            double area = (sx1 - sx0) * (sy1 - sy0);
            out[std::size_t{y} * width + x] = static_cast<std::uint8_t>(std::lround(std::min(255.0, sum / area)));
        }
    }
    return out;
}

}  // namespace tollwick::platform::x11
