// When the window loop draws its next frame. A still picture costs nothing: frames come
// for input, for a repaint request, for the once-a-second tick and while the screens ask
// for one (an animation, a caret's blink), never faster than the display's rate.
// Times are seconds on one monotonic clock.
#pragma once

namespace tollwick {

class FramePacer {
public:
    // The display's refresh rate caps the frame rate, whatever arrives.
    static constexpr double frame_interval = 1.0 / 60;
    // Dear ImGui settles over the frames after an input (a press, then its release; a
    // hover, then its cursor), so input is followed by this many more frames.
    static constexpr int input_follow_ups = 2;
    // A picture that changed is drawn once more to see it settle, this many times in a
    // row at most without input or an animation behind it.
    static constexpr int settle_limit = 4;

    // Input arrived: pointer, keys, focus, enter/leave, a size change or an expose.
    void input();
    // Someone asked for a repaint (the worker, the tray). Requests before the next frame
    // make one frame together.
    void repaint();

    // A frame starts at `now`.
    void frame_started(double now);
    // The frame asked for the next one within `seconds` (its last such call wins if smaller).
    void ask_within(double seconds);
    // The frame is over; `changed` when its picture differs from the last one drawn.
    void frame_ended(bool changed);

    // When the next frame is due, at the latest `next_tick` (the wall clock's next second).
    double due(double next_tick) const;

private:
    double last_frame_ = -1e9;
    double asked_ = 1.0;
    int follow_ups_ = 0;
    int changes_in_a_row_ = 0;
    bool pending_ = false;
};

}  // namespace tollwick
