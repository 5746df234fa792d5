/*
 * Captures a window's area of the composited screen and reads it as RGB bytes, then finds controls
 * by colour. capture asks xwininfo for the window's absolute position and size and crops that
 * rectangle from the root window with ImageMagick's import into a binary PPM. load then parses
 * that file. settled_of_window repeats capture through settled_picture until the picture holds
 * still. filled_box and last_ink scan the bytes for a button's fill and for the ink beside it.
 */
#include "e2e/pixels.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "e2e/desktop.h"

namespace tollwick::e2e {

namespace {

// "Absolute upper-left X:  12" and the like from xwininfo.
int info_value(const std::string& info, const std::string& key) {
    const auto at = info.find(key);
    // atoi skips the spaces after the key; an absent key gives -1, which capture rejects.
    return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + key.size());
}

}  // namespace

std::optional<Pixels> Pixels::of_window(const std::string& window, const std::string& scratch) {
    Pixels p;
    if (!p.capture(window, scratch) || !p.load(scratch)) return std::nullopt;
    return p;
}

std::optional<Pixels> Pixels::settled_of_window(const std::string& window, const std::string& scratch) {
    Pixels p;
    bool placed = false;  // by the last capture, the one left in `scratch`
    // settled_picture leaves only the last picture in scratch, so only the last capture's success
    // counts.
    if (!settled_picture([&](const std::string& file) { placed = p.capture(window, file); }, scratch) || !placed ||
        !p.load(scratch))
        return std::nullopt;
    return p;
}

bool Pixels::capture(const std::string& window, const std::string& file) {
    const std::string info = output_of({"xwininfo", "-id", window});
    left_ = info_value(info, "Absolute upper-left X:");
    top_ = info_value(info, "Absolute upper-left Y:");
    const int w = info_value(info, "Width:");
    const int h = info_value(info, "Height:");
    // A window reaching past the screen's left or top edge has a negative corner and gives no
    // capture.
    if (left_ < 0 || top_ < 0 || w <= 0 || h <= 0) return false;
    const std::string geometry =
        std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(left_) + "+" + std::to_string(top_);
    // The root window, so the capture holds what the compositor shows.
    output_of({"import", "-window", "root", "-crop", geometry, "-depth", "8", "ppm:" + file});
    return true;
}

bool Pixels::load(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    int maxval = 0;
    in >> magic >> width_ >> height_ >> maxval;
    // Consumes the single whitespace byte that ends the header, so the bytes that follow are pixel
    // data.
    in.get();
    if (!in || magic != "P6" || maxval != 255 || width_ <= 0 || height_ <= 0) return false;
    rgb_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Extra trailing bytes are allowed; only a short file fails.
    return rgb_.size() >= static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 3;
}

Rgb Pixels::at(int x, int y) const {
    // Rows are stored one after another, 3 bytes per pixel: in a capture 10 wide, pixel (2,1)
    // starts at (1*10+2)*3 = 36.
    const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)) * 3;
    return {rgb_[i], rgb_[i + 1], rgb_[i + 2]};
}

bool near(Rgb a, Rgb b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

std::optional<Box> filled_box(const Pixels& p, Rgb fill, int min_run, int max_x) {
    std::optional<Box> box;
    const int end_x = std::min(max_x, p.width());
    for (int y = 0; y < p.height(); ++y) {
        int run = 0;
        // Going one column past end_x closes a run that reaches the last column. A run of 60
        // ending before x=100 gives left 40 and right 100.
        for (int x = 0; x <= end_x; ++x) {
            if (x < end_x && near(p.at(x, y), fill, 3)) {
                ++run;
                continue;
            }
            if (run >= min_run) {
                if (!box) box = Box{x - run, y, x, y + 1};
                box->left = std::min(box->left, x - run);
                box->right = std::max(box->right, x);
                // The box stretches over every row between the first and last matching rows,
                // including rows with no run.
                box->bottom = y + 1;
            }
            run = 0;
        }
    }
    return box;
}

int last_ink(const Pixels& p, const Box& rows, int from, int to, Rgb ground) {
    int last = from;
    for (int y = rows.top; y < rows.bottom; ++y) {
        for (int x = from; x < std::min(to, p.width()); ++x) {
            // A hover tint stays within 40 of the ground; text does not.
            if (!near(p.at(x, y), ground, 40)) last = std::max(last, x);
        }
    }
    return last;
}

}  // namespace tollwick::e2e
