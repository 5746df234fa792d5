#include "desktop/window/frame_pacer.h"

#include <gtest/gtest.h>

namespace tollwick {
namespace {

constexpr double rate = FramePacer::frame_interval;

// A pacer whose last frame started at `at` and asked for nothing sooner than a second.
FramePacer after_frame(double at, bool changed = false) {
    FramePacer p;
    p.frame_started(at);
    p.frame_ended(changed);
    return p;
}

TEST(FramePacer, AStillPictureWaitsForTheNextSecond) {
    FramePacer p = after_frame(10.0);
    EXPECT_DOUBLE_EQ(p.due(10.7), 10.7);
    // A frame that asks sooner than the tick gets it.
    p.frame_started(11.0);
    p.ask_within(0.3);
    p.frame_ended(false);
    EXPECT_DOUBLE_EQ(p.due(12.0), 11.3);
}

TEST(FramePacer, InputDrawsAtOnceThenTwoFollowUpsAtTheDisplaysRate) {
    FramePacer p = after_frame(10.0);
    p.input();
    EXPECT_DOUBLE_EQ(p.due(11.0), 10.0 + rate);  // no sooner than the rate allows
    double t = 10.5;
    p.frame_started(t);  // the input's frame
    p.frame_ended(false);
    for (int i = 0; i < FramePacer::input_follow_ups; ++i) {
        EXPECT_DOUBLE_EQ(p.due(11.0), t + rate) << i;
        t += rate;
        p.frame_started(t);
        p.frame_ended(false);
    }
    EXPECT_DOUBLE_EQ(p.due(11.0), 11.0);
}

TEST(FramePacer, StormsOfInputAndRequestsNeverBeatTheDisplaysRate) {
    FramePacer p;
    double t = -1;
    int frames = 0;
    // A thousand events and requests a second for a second: one frame per batch, and
    // batches no closer than the rate.
    for (int i = 0; i < 1000; ++i) {
        const double now = i / 1000.0;
        (i % 2 ? p.input() : p.repaint());
        if (p.due(now + 1) <= now) {
            EXPECT_GE(now - t, rate - 1e-9);
            t = now;
            p.frame_started(now);
            p.frame_ended(true);
            ++frames;
        }
    }
    EXPECT_LE(frames, 61);
    EXPECT_GE(frames, 50);
}

TEST(FramePacer, ARepaintRequestMakesOneFrame) {
    FramePacer p = after_frame(5.0);
    p.repaint();
    p.repaint();
    EXPECT_DOUBLE_EQ(p.due(6.0), 5.0 + rate);
    p.frame_started(5.2);
    p.frame_ended(false);
    EXPECT_DOUBLE_EQ(p.due(6.0), 6.0);
}

TEST(FramePacer, AChangedPictureIsDrawnAgainUntilItSettles) {
    FramePacer p = after_frame(1.0, true);
    EXPECT_DOUBLE_EQ(p.due(2.0), 1.0 + rate);
    p.frame_started(1.0 + rate);
    p.frame_ended(false);
    EXPECT_DOUBLE_EQ(p.due(2.0), 2.0);

    // One that keeps changing by itself stops being followed after a few frames.
    double t = 3.0;
    int follow_ups = 0;
    p.frame_started(t);
    p.frame_ended(true);
    while (p.due(4.0) < 4.0 && follow_ups < 100) {
        t = p.due(4.0);
        p.frame_started(t);
        p.frame_ended(true);
        ++follow_ups;
    }
    EXPECT_EQ(follow_ups, FramePacer::settle_limit);
}

TEST(FramePacer, AnAnimationAsksForEveryFrameItself) {
    FramePacer p;
    double t = 0;
    for (int i = 0; i < 20; ++i) {
        p.frame_started(t);
        p.ask_within(0);
        p.frame_ended(true);
        EXPECT_DOUBLE_EQ(p.due(1.0), t + rate);
        t += rate;
    }
    // The frame that ends it asks for nothing: the picture is drawn once more, then waits.
    p.frame_started(t);
    p.frame_ended(true);
    EXPECT_DOUBLE_EQ(p.due(1.0), t + rate);
    p.frame_started(t + rate);
    p.frame_ended(false);
    EXPECT_DOUBLE_EQ(p.due(1.0), 1.0);
}

}  // namespace
}  // namespace tollwick
