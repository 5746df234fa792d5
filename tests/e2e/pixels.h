// Reading what a window shows from the X server's pixels: ImGui draws no widgets the
// accessibility tools could see, so buttons are found by their colours.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tollwick::e2e {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
};

// A capture of one window's area of the screen, as composited.
class Pixels {
public:
    // None when the capture fails.
    static std::optional<Pixels> of_window(const std::string& window, const std::string& scratch);
    // The same once the window's picture has settled (settled_picture); none when it never did.
    static std::optional<Pixels> settled_of_window(const std::string& window, const std::string& scratch);

    int width() const { return width_; }
    int height() const { return height_; }
    // Screen coordinates of the capture's top-left corner.
    int left() const { return left_; }
    int top() const { return top_; }
    Rgb at(int x, int y) const;

private:
    // Captures the window's area into `file` and keeps where it lies; false when it has none.
    bool capture(const std::string& window, const std::string& file);
    bool load(const std::string& file);

    int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
    std::vector<std::uint8_t> rgb_;
};

// Each channel within `tolerance` of the other's.
bool near(Rgb a, Rgb b, int tolerance);

// A filled button found by its colour: the box of every row with a run of at least
// `min_run` pixels of that colour, searched in the columns [0, max_x) of the capture.
struct Box {
    int left = 0, top = 0, right = 0, bottom = 0;  // capture coordinates, right/bottom exclusive
};
std::optional<Box> filled_box(const Pixels& p, Rgb fill, int min_run, int max_x);

// The last column in [from, to) of the rows of `rows` whose pixel differs from `ground`
// by more than a tint, or `from` when every pixel there is ground.
int last_ink(const Pixels& p, const Box& rows, int from, int to, Rgb ground);

}  // namespace tollwick::e2e
