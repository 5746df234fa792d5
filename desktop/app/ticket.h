// The menu-bar ticket: a small tilted ticket mark with a number beside it, drawn in
// software into an RGBA buffer. The tray shows only its alpha.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tollwick {

// A parsed font face over bytes it owns; copies share the parsed face.
class FontFace {
public:
    // Face 0 of an OpenType or TrueType file; none when it does not parse.
    static std::optional<FontFace> parse(std::vector<unsigned char> bytes);

    // The parsed face; defined where glyphs are drawn.
    struct Impl;
    const Impl& impl() const { return *impl_; }

private:
    explicit FontFace(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<const Impl> impl_;
};

inline constexpr std::uint32_t ticket_height = 44;

// A rectangle of an image's pixels.
struct PixelBox {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PixelBox&) const = default;
};

// Straight (not premultiplied) RGBA, rows top to bottom, 4 bytes a pixel.
struct TicketImage {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // The pixels the text drew on; none without text.
    std::optional<PixelBox> text;
};

// The ticket mark and, when there is a face, the text in black at 26 px. Without a
// face or text the image is 39 pixels wide.
TicketImage render_ticket(const std::optional<FontFace>& font, std::string_view text);

// Draws the ticket mark into the square of `size` pixels with its left edge at x = 0 and
// its top edge at y = `offset`. Colours hold red in the lowest byte, then green, blue.
void rasterize_ticket(std::span<std::uint8_t> image, std::uint32_t width, std::uint32_t height,
                      std::uint32_t colour, float offset, float size);

// Composites `colour` at `coverage` (clamped to 0..1) over one pixel, source over.
// Pixels outside the image are skipped.
void blend_pixel(std::span<std::uint8_t> image, std::uint32_t width, std::uint32_t height, std::int64_t x,
                 std::int64_t y, float coverage, std::uint32_t colour);

}  // namespace tollwick
