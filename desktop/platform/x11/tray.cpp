#include "desktop/platform/x11/tray.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <xcb/xcb.h>

namespace tollwick::platform::x11 {
namespace {

constexpr std::uint32_t request_dock = 0;  // SYSTEM_TRAY_REQUEST_DOCK
constexpr std::uint32_t xembed_mapped = 1;
constexpr std::uint32_t default_height = 22;  // until the host says otherwise
// The foreground when the host names none: a neutral dark grey.
constexpr std::uint8_t default_fg[3] = {0x40, 0x40, 0x40};
constexpr std::uint8_t tip_bg[3] = {0xFF, 0xFF, 0xE1};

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

class XcbTray final : public TrayIcon {
public:
    static Result<std::unique_ptr<TrayIcon>, std::string> create(const std::string& tooltip, TrayHandler on_event);
    ~XcbTray() override;

    void set_image(const Image& image) override;
    void set_tooltip(const std::string& text) override;
    std::optional<Rect> rect() const override;

private:
    XcbTray() = default;
    bool setup(const std::string& tooltip, std::string& why);
    xcb_atom_t atom(const char* name);
    void dock(xcb_window_t owner);
    void request_size();
    void run();
    void handle(xcb_generic_event_t* event);
    void draw();
    void show_tip(std::int16_t pointer_x);
    void hide_tip();
    void draw_tip();
    void wake() const;
    std::optional<Rect> geometry() const;

    xcb_connection_t* c_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
    xcb_window_t window_ = 0;
    xcb_window_t tip_ = 0;
    xcb_gcontext_t gc_ = 0;
    xcb_gcontext_t tip_gc_ = 0;
    xcb_font_t font_ = 0;
    std::uint16_t char_width_ = 6;
    std::uint16_t ascent_ = 11;
    std::uint16_t descent_ = 2;
    std::uint8_t depth_ = 0;
    bool argb_ = false;  // the host offered a visual with alpha
    bool drawable_ = false;
    PixelFormat icon_format_;
    PixelFormat screen_format_;
    std::uint8_t fg_[3] = {default_fg[0], default_fg[1], default_fg[2]};
    xcb_atom_t tray_selection_ = 0;
    xcb_atom_t opcode_ = 0;
    xcb_atom_t manager_ = 0;
    TrayHandler on_event_;

    // Shared with the main thread.
    mutable std::mutex mutex_;
    Image image_;
    std::string tooltip_;
    bool changed_ = false;
    bool stop_ = false;
    std::atomic<bool> docked_{false};
    int wake_[2] = {-1, -1};

    // The tray thread's own.
    std::uint16_t width_ = 0;
    std::uint16_t height_ = 0;
    std::uint16_t asked_width_ = 0;
    Image drawn_;
    std::string tip_text_;
    std::thread thread_;
};

xcb_atom_t XcbTray::atom(const char* name) {
    auto reply = own(xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

Result<std::unique_ptr<TrayIcon>, std::string> XcbTray::create(const std::string& tooltip, TrayHandler on_event) {
    std::unique_ptr<XcbTray> tray(new XcbTray());
    tray->on_event_ = std::move(on_event);
    std::string why;
    if (!tray->setup(tooltip, why)) return err(std::move(why));
    tray->thread_ = std::thread([t = tray.get()] { t->run(); });
    return std::unique_ptr<TrayIcon>(std::move(tray));
}

bool XcbTray::setup(const std::string& tooltip, std::string& why) {
    int screen_number = 0;
    c_ = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(c_)) {
        why = "no X display";
        return false;
    }
    const xcb_setup_t* setup = xcb_get_setup(c_);
    auto screens = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screen_number && screens.rem; ++i) xcb_screen_next(&screens);
    screen_ = screens.data;
    tray_selection_ = atom(("_NET_SYSTEM_TRAY_S" + std::to_string(screen_number)).c_str());
    opcode_ = atom("_NET_SYSTEM_TRAY_OPCODE");
    manager_ = atom("MANAGER");
    auto owner = own(xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, tray_selection_), nullptr));
    if (!owner || owner->owner == XCB_WINDOW_NONE) {
        why = "no tray host";
        return false;
    }

    // The host may offer a visual with alpha for its icons, and its foreground colour.
    xcb_visualid_t visual = screen_->root_visual;
    depth_ = screen_->root_depth;
    auto offered = own(xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, owner->owner, atom("_NET_SYSTEM_TRAY_VISUAL"), XCB_ATOM_VISUALID, 0, 1), nullptr));
    if (offered && offered->format == 32 && xcb_get_property_value_length(offered.get()) >= 4) {
        visual = *static_cast<xcb_visualid_t*>(xcb_get_property_value(offered.get()));
    }
    auto colors = own(xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, owner->owner, atom("_NET_SYSTEM_TRAY_COLORS"), XCB_ATOM_CARDINAL, 0, 12), nullptr));
    if (colors && colors->format == 32 && xcb_get_property_value_length(colors.get()) >= 12) {
        auto* v = static_cast<std::uint32_t*>(xcb_get_property_value(colors.get()));
        for (int i = 0; i < 3; ++i) fg_[i] = static_cast<std::uint8_t>(v[i] >> 8);  // 16-bit channels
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
    argb_ = offered_depth == 32 && bpp32(32);
    if (argb_) {
        depth_ = 32;
        icon_format_ = offered_format;
    } else {
        visual = screen_->root_visual;
        depth_ = screen_->root_depth;
        icon_format_ = screen_format_;
    }
    drawable_ = bpp32(depth_);
    icon_format_.lsb_first = screen_format_.lsb_first = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;

    window_ = xcb_generate_id(c_);
    std::uint32_t events = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_BUTTON_PRESS |
                           XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_ENTER_WINDOW | XCB_EVENT_MASK_LEAVE_WINDOW;
    if (argb_) {
        xcb_colormap_t colormap = xcb_generate_id(c_);
        xcb_create_colormap(c_, XCB_COLORMAP_ALLOC_NONE, colormap, screen_->root, visual);
        std::uint32_t values[] = {0, 0, events, colormap};
        xcb_create_window(c_, depth_, window_, screen_->root, 0, 0, default_height, default_height, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_EVENT_MASK | XCB_CW_COLORMAP, values);
    } else {
        // The tray's own background shows through, and is read back to blend onto.
        std::uint32_t values[] = {XCB_BACK_PIXMAP_PARENT_RELATIVE, events};
        xcb_create_window(c_, depth_, window_, screen_->root, 0, 0, default_height, default_height, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, visual, XCB_CW_BACK_PIXMAP | XCB_CW_EVENT_MASK, values);
    }
    gc_ = xcb_generate_id(c_);
    xcb_create_gc(c_, gc_, window_, 0, nullptr);
    static constexpr char wm_class[] = "tollwick\0Tollwick";
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof wm_class, wm_class);
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 8, "Tollwick");
    xcb_atom_t xembed_info = atom("_XEMBED_INFO");
    std::uint32_t info[] = {0, xembed_mapped};
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, xembed_info, xembed_info, 32, 2, info);
    width_ = height_ = asked_width_ = default_height;
    request_size();

    // A tray host that starts later (or again) announces itself on the root window.
    std::uint32_t root_events[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_change_window_attributes(c_, screen_->root, XCB_CW_EVENT_MASK, root_events);

    tooltip_ = tooltip;
    tip_text_ = ascii(tooltip);
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        why = "cannot make a pipe";
        return false;
    }
    dock(owner->owner);
    xcb_flush(c_);
    return true;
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
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = owner;
    message.type = opcode_;
    message.data.data32[0] = XCB_CURRENT_TIME;
    message.data.data32[1] = request_dock;
    message.data.data32[2] = window_;
    xcb_send_event(c_, 0, owner, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
}

// The host sizes the icon from its minimum size hints; a change of width is asked
// for again by resizing, which the host sees as a request.
void XcbTray::request_size() {
    std::uint32_t hints[18] = {};
    hints[0] = 16 | 256;  // PMinSize | PBaseSize
    hints[5] = hints[15] = asked_width_;
    hints[6] = hints[16] = height_ ? height_ : default_height;
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                        hints);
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

void XcbTray::wake() const {
    char byte = 1;
    (void)!::write(wake_[1], &byte, 1);
}

std::optional<Rect> XcbTray::geometry() const {
    auto attrs = own(xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, window_), nullptr));
    auto geo = own(xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window_), nullptr));
    auto pos = own(xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, window_, screen_->root, 0, 0), nullptr));
    if (!attrs || !geo || !pos || attrs->map_state != XCB_MAP_STATE_VIEWABLE) return std::nullopt;
    return Rect{static_cast<double>(pos->dst_x), static_cast<double>(pos->dst_y), geo->width, geo->height};
}

std::optional<Rect> XcbTray::rect() const {
    if (!docked_.load()) return std::nullopt;
    auto r = geometry();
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
        if (xcb_connection_has_error(c_)) return;  // the display is gone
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
                request_size();
            }
            draw();
            break;
        }
        case XCB_REPARENT_NOTIFY: {
            auto* e = reinterpret_cast<xcb_reparent_notify_event_t*>(event);
            if (e->window == window_) docked_ = e->parent != screen_->root;
            break;
        }
        case XCB_BUTTON_PRESS:
        case XCB_BUTTON_RELEASE: {
            auto* e = reinterpret_cast<xcb_button_press_event_t*>(event);
            if (e->event != window_) break;
            hide_tip();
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
            if (e->event == window_) show_tip(e->root_x);
            break;
        }
        case XCB_LEAVE_NOTIFY: {
            auto* e = reinterpret_cast<xcb_leave_notify_event_t*>(event);
            if (e->event == window_) hide_tip();
            break;
        }
        case XCB_CLIENT_MESSAGE: {
            auto* e = reinterpret_cast<xcb_client_message_event_t*>(event);
            // A new tray host: dock with it.
            if (e->window == screen_->root && e->type == manager_ && e->data.data32[1] == tray_selection_) {
                dock(e->data.data32[2]);
            }
            break;
        }
        default:
            break;
    }
}

void XcbTray::draw() {
    if (!drawable_ || !docked_.load() || width_ == 0 || height_ == 0) return;
    std::vector<std::uint8_t> alpha = fit_alpha(drawn_, width_, height_);
    std::vector<std::uint8_t> pixels(std::size_t{width_} * height_ * 4);
    if (argb_) {
        // Premultiplied, as the compositor expects.
        for (std::size_t i = 0; i < alpha.size(); ++i) {
            std::uint32_t a = alpha[i];
            std::uint32_t p = a << 24 | icon_format_.r.pack(mix(fg_[0], 0, a)) | icon_format_.g.pack(mix(fg_[1], 0, a)) |
                              icon_format_.b.pack(mix(fg_[2], 0, a));
            icon_format_.write(&pixels[i * 4], p);
        }
    } else {
        // Blend onto what the tray shows behind the icon. It cannot be read while part
        // of the icon is off screen: then onto a grey that sets off the foreground.
        xcb_clear_area(c_, 0, window_, 0, 0, width_, height_);
        auto back = own(xcb_get_image_reply(
            c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, 0, 0, width_, height_, ~0U), nullptr));
        bool readable = back && static_cast<std::size_t>(xcb_get_image_data_length(back.get())) >= pixels.size();
        std::uint8_t plain = fg_[0] + fg_[1] + fg_[2] < 3 * 128 ? 0xE0 : 0x30;
        for (std::size_t i = 0; i < alpha.size(); ++i) {
            std::uint32_t under = readable ? icon_format_.read(xcb_get_image_data(back.get()) + i * 4) : 0;
            std::uint8_t bg[3] = {plain, plain, plain};
            if (readable) {
                bg[0] = icon_format_.r.unpack(under);
                bg[1] = icon_format_.g.unpack(under);
                bg[2] = icon_format_.b.unpack(under);
            }
            std::uint32_t a = alpha[i];
            std::uint32_t p = icon_format_.r.pack(mix(fg_[0], bg[0], a)) | icon_format_.g.pack(mix(fg_[1], bg[1], a)) |
                              icon_format_.b.pack(mix(fg_[2], bg[2], a));
            icon_format_.write(&pixels[i * 4], p);
        }
    }
    xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, gc_, width_, height_, 0, 0, 0, depth_,
                  static_cast<std::uint32_t>(pixels.size()), pixels.data());
}

void XcbTray::show_tip(std::int16_t pointer_x) {
    if (tip_text_.empty()) return;
    if (!tip_) {
        font_ = xcb_generate_id(c_);
        xcb_open_font(c_, font_, 5, "fixed");
        if (auto info = own(xcb_query_font_reply(c_, xcb_query_font(c_, font_), nullptr))) {
            char_width_ = static_cast<std::uint16_t>(std::max<std::int16_t>(info->max_bounds.character_width, 1));
            ascent_ = static_cast<std::uint16_t>(std::max<std::int16_t>(info->font_ascent, 1));
            descent_ = static_cast<std::uint16_t>(std::max<std::int16_t>(info->font_descent, 0));
        }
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
        std::uint32_t gc_values[] = {screen_->black_pixel, bg, font_};
        xcb_create_gc(c_, tip_gc_, tip_, XCB_GC_FOREGROUND | XCB_GC_BACKGROUND | XCB_GC_FONT, gc_values);
    }
    auto icon = geometry();
    if (!icon) return;
    std::int32_t w = static_cast<std::int32_t>(tip_text_.size()) * char_width_ + 8;
    std::int32_t h = ascent_ + descent_ + 6;
    std::int32_t x = std::clamp<std::int32_t>(pointer_x - w / 2, 0, std::max(0, screen_->width_in_pixels - w - 2));
    // Below an icon in the upper half of the screen, above one in the lower half.
    bool below = icon->y + icon->height / 2.0 < screen_->height_in_pixels / 2.0;
    std::int32_t y = below ? static_cast<std::int32_t>(icon->y) + static_cast<std::int32_t>(icon->height) + 4
                           : static_cast<std::int32_t>(icon->y) - h - 6;
    std::uint32_t place[] = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(std::max(0, y)),
                             static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), XCB_STACK_MODE_ABOVE};
    xcb_configure_window(c_, tip_,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                             XCB_CONFIG_WINDOW_HEIGHT | XCB_CONFIG_WINDOW_STACK_MODE,
                         place);
    xcb_map_window(c_, tip_);
}

void XcbTray::hide_tip() {
    if (tip_) xcb_unmap_window(c_, tip_);
}

void XcbTray::draw_tip() {
    if (tip_text_.empty()) {
        hide_tip();
        return;
    }
    xcb_clear_area(c_, 0, tip_, 0, 0, 0, 0);
    xcb_image_text_8(c_, static_cast<std::uint8_t>(tip_text_.size()), tip_, tip_gc_, 4,
                     static_cast<std::int16_t>(3 + ascent_), tip_text_.c_str());
}

}  // namespace

Result<std::unique_ptr<TrayIcon>, std::string> make_tray(const std::string& tooltip, TrayHandler on_event) {
    return XcbTray::create(tooltip, std::move(on_event));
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
