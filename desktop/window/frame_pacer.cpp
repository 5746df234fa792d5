#include "desktop/window/frame_pacer.h"

#include <algorithm>

namespace tollwick {

void FramePacer::input() {
    pending_ = true;
    follow_ups_ = input_follow_ups;
    changes_in_a_row_ = 0;
}

void FramePacer::repaint() { pending_ = true; }

void FramePacer::frame_started(double now) {
    // The frame a request or an input woke answers it; a follow-up is used up only by a
    // frame of its own.
    if (!pending_ && follow_ups_ > 0) --follow_ups_;
    pending_ = false;
    last_frame_ = now;
    asked_ = 1.0;
}

void FramePacer::ask_within(double seconds) { asked_ = std::min(asked_, std::max(seconds, 0.0)); }

void FramePacer::frame_ended(bool changed) {
    // A screen that asks for a frame at the display's rate is animating: it keeps the
    // frames coming itself.
    const bool animating = asked_ <= frame_interval;
    if (!changed || animating) {
        changes_in_a_row_ = 0;
        return;
    }
    if (++changes_in_a_row_ <= settle_limit) follow_ups_ = std::max(follow_ups_, 1);
}

double FramePacer::due(double next_tick) const {
    double at = std::min(last_frame_ + asked_, next_tick);
    if (pending_ || follow_ups_ > 0) at = std::min(at, last_frame_);
    return std::max(at, last_frame_ + frame_interval);
}

}  // namespace tollwick
