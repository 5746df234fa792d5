/*
 * Tests the sign-in screen, first through its pure helpers (step labels, links, the password hint,
 * code digits, trimming, caret blink times) and then as a drawn screen driven by SignInRig. The
 * rig puts a status and a busy flag into the worker's shared state, runs frames, feeds typed
 * characters and Enter through ImGui's IO, and returns the actions each frame dispatched as
 * strings. The screen tests check which field takes focus at each status, when Enter, buttons and
 * links dispatch, how a busy worker blocks them, and how the App's email, password and code are
 * kept, filtered or emptied.
 */
#include "desktop/views/sign_in.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "screen_rig.h"

namespace tollwick::views {
namespace {

using testing::ScreenRig;
using Strings = std::vector<std::string>;

// The key index that the rig maps to ImGuiKey_Enter; press_enter sets KeysDown at this same index,
// so the two must agree.
constexpr int enter_key = 13;

// The window is 420 by 900 with 28 points of padding; the pointer position in the code-box test is
// built from that 28.
struct SignInRig : ScreenRig {
    explicit SignInRig(AccountStatus status = {AccountStatus::SignedOut{}})
        : ScreenRig(sign_in_screen, ImVec2(420, 900), 28) {
        // Mapped before any frame runs, so that ImGui sees Enter at the first press.
        gui.io().KeyMap[ImGuiKey_Enter] = enter_key;
        set_status(std::move(status));
    }
    void set_status(AccountStatus status) {
        set_shared([&](WorkerShared& w) { w.status = std::move(status); });
    }
    void set_busy(bool busy) {
        set_shared([&](WorkerShared& w) { w.busy = busy; });
    }
    // Two frames, so the step's field has taken keyboard focus.
    void show() {
        frame();
        frame();
    }
    // Characters typed or pasted within one frame; the actions of that frame.
    Strings type(const std::string& text) {
        // Every queued character is taken by the next frame, so a paste arrives all at once; this
        // is what lets six pasted digits send in the same frame.
        gui.io().AddInputCharactersUTF8(text.c_str());
        return frame();
    }
    Strings press_enter() {
        // Enter is held for one frame and released for the next, and the actions of both frames
        // are gathered, so a submit made in either frame shows up.
        gui.io().KeysDown[enter_key] = true;
        Strings out = frame();
        gui.io().KeysDown[enter_key] = false;
        for (std::string& s : frame()) out.push_back(std::move(s));
        return out;
    }
};

// A status with no step, signed out or signed in, has an empty label; CodeSent with true is
// counted as step 3 of 3 and with false as step 2 of 2. Each link is written as "text: action" so
// that a whole row compares as one string.
TEST(SignInSteps, StepLabelsAndLinksFollowTheStatus) {
    const struct {
        AccountStatus status;
        const char* label;
        Strings links;
    } cases[] = {
        {{AccountStatus::SignedOut{}}, "", {"Not now: show 0"}},
        {{AccountStatus::NoAccount{"a@b"}}, "Step 2 of 3", {"Use another email: sign out"}},
        {{AccountStatus::CodeSent{"a@b", true}}, "Step 3 of 3", {"Send a new code: resend code", "Use another email: sign out"}},
        {{AccountStatus::CodeSent{"a@b", false}}, "Step 2 of 2", {"Send a new code: resend code", "Use another email: sign out"}},
        {{AccountStatus::SignedIn{std::nullopt, "Ada"}}, "", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(step_label(c.status), c.label);
        Strings links;
        for (const Link& l : sign_in_links(c.status)) links.push_back(l.text + ": " + testing::describe(l.action));
        EXPECT_EQ(links, c.links) << c.label;
    }
}

// The hint counts down from 15: 1 character gives "14 more", 14 gives the singular "1 more
// character", and 15 or more gives "Long enough" in the success colour.
TEST(SignInSteps, PasswordHintCountsCharacters) {
    const struct {
        std::size_t n;
        Hint hint;
    } cases[] = {
        {0, {"At least 15 characters", theme::MUTED}}, {1, {"14 more characters", theme::MUTED}},
        {13, {"2 more characters", theme::MUTED}},     {14, {"1 more character", theme::MUTED}},
        {15, {"Long enough", theme::SUCCESS}},         {400, {"Long enough", theme::SUCCESS}},
    };
    for (const auto& c : cases) EXPECT_EQ(password_hint(c.n), c.hint) << c.n;
    // Counted in code points, not bytes: fifteen é take 30 bytes but count 15, and the emoji
    // outside the BMP counts as one.
    EXPECT_EQ(character_count("ééééééééééééééé"), 15u);
    EXPECT_EQ(character_count("日本語🙂a"), 5u);
    EXPECT_EQ(character_count(""), 0u);
}

// The typed text is cut to six characters first, and only then are the ASCII digits kept. So "123
// 456" is cut to "123 45" and gives "12345", "abcdef123" gives "", and Arabic-Indic digits are
// dropped.
TEST(SignInSteps, TextRules) {
    const struct {
        const char* typed;
        const char* digits;
    } codes[] = {
        {"12a3", "123"},        {"123 456", "12345"},  {"123456", "123456"}, {"1234567", "123456"},
        {"12é345", "12345"},    {"١٢٣٤٥٦", ""},        {"", ""},             {"abcdef123", ""},
        {"\t1\n2\r3", "123"},
    };
    for (const auto& c : codes) EXPECT_EQ(code_digits(c.typed), c.digits) << c.typed;
    EXPECT_EQ(trimmed("  ada@example.com \t\n"), "ada@example.com");
    EXPECT_EQ(trimmed(" \t "), "");
    EXPECT_EQ(trimmed("a b"), "a b");
    // A width of 300 gives 260/6, about 43.3 points a box; 400 gives 52.
    EXPECT_NEAR(code_box_width(300), 260.0f / 6, 0.001);
    EXPECT_FLOAT_EQ(code_box_width(400), 52);
}

// The table fits a 1.2 s cycle that toggles at 0.8 s and at 1.2 s, plus 0.01 s. Clock 0.5 gives
// 0.8 − 0.5 + 0.01 = 0.31; 2.5 wraps to 0.1 and gives 0.71; −0.3 gives 1.11, counted up to 0.8.
TEST(SignInSteps, CaretBlinkTimes) {
    const struct {
        float clock;
        double seconds;
    } cases[] = {
        {-0.3f, 1.11}, {0.0f, 0.81}, {0.5f, 0.31}, {0.8f, 0.41}, {1.0f, 0.21}, {1.2f, 0.81}, {2.5f, 0.71},
    };
    for (const auto& c : cases) EXPECT_NEAR(seconds_to_blink(c.clock), c.seconds, 1e-5) << c.clock;
}

TEST(SignInScreen, AFocusedFieldAsksForAFrameAtEachBlinkOnly) {
    SignInRig r;
    (void)theme::take_redraw();
    r.show();
    ASSERT_EQ(r.app().focused_field, "email");
    const std::optional<double> soon = theme::take_redraw();
    ASSERT_TRUE(soon);
    EXPECT_GT(*soon, 0.1);
    EXPECT_LE(*soon, 1.2);
    // Without focus the field asks for nothing: a still screen draws no frames.
    ImGui::ClearActiveID();
    r.frame();
    EXPECT_EQ(theme::take_redraw(), std::nullopt);
}

TEST(SignInScreen, EmailStepSendsTheTrimmedAddress) {
    SignInRig r;
    r.show();
    EXPECT_EQ(r.app().focused_field, "email");
    for (const char* text : {"One fare, every device", "From", "This computer", "To", "All your devices", "Not now"})
        EXPECT_TRUE(r.gui.shows(text)) << text;
    EXPECT_TRUE(r.gui.shows(testing::caps("ADMIT ONE")));
    EXPECT_TRUE(r.gui.shows("Sign in or make an account with your email. Reading on this computer then pays your fare "
                            "on your iPhone and in Chrome too."));

    // No "@": the button stays off, and Enter does nothing.
    EXPECT_EQ(r.type("  ada.example.com"), Strings{});
    EXPECT_EQ(r.app().email, "  ada.example.com");
    EXPECT_EQ(r.press_enter(), Strings{});
    EXPECT_EQ(r.click("Continue"), Strings{});

    r.app().email = "  ada@example.com  ";
    // The address is trimmed only in the action; the App's email keeps its spaces.
    EXPECT_EQ(r.click("Continue"), Strings{"sign in ada@example.com"});
    // Focus comes back once the App forgets the field, and Enter submits.
    r.app().focused_field.clear();
    r.show();
    EXPECT_EQ(r.press_enter(), Strings{"sign in ada@example.com"});
    // The field lost focus with Enter and does not take it again by itself.
    EXPECT_EQ(r.type("x"), Strings{});
    EXPECT_EQ(r.app().email, "  ada@example.com  ");

    // While busy, the button reads "Checking…" and neither it nor "Not now" dispatches anything.
    r.set_busy(true);
    r.frame();
    EXPECT_TRUE(r.gui.shows("Checking…"));
    EXPECT_EQ(r.click("Checking…"), Strings{});
    EXPECT_EQ(r.click("Not now"), Strings{});
    r.set_busy(false);
    EXPECT_EQ(r.click("Not now"), Strings{"show 0"});
}

TEST(SignInScreen, PasswordStepWantsFifteenCharacters) {
    SignInRig r({AccountStatus::NoAccount{"ada@example.com"}});
    r.app().email = "ada@example.com";
    r.show();
    EXPECT_EQ(r.app().focused_field, "password");
    EXPECT_TRUE(r.gui.shows("Step 2 of 3"));
    EXPECT_TRUE(r.gui.shows("No account uses ada@example.com yet. Choose a password to make one."));
    EXPECT_TRUE(r.gui.shows("At least 15 characters"));

    r.type("fourteen chars");
    EXPECT_EQ(r.app().password, "fourteen chars");
    EXPECT_TRUE(r.gui.shows("1 more character"));
    EXPECT_EQ(r.press_enter(), Strings{});
    EXPECT_EQ(r.click("Create account"), Strings{});

    // Fifteen characters but thirty bytes, so the length is checked in characters.
    r.app().password = "ééééééééééééééé";
    r.frame();
    EXPECT_TRUE(r.gui.shows("Long enough"));
    EXPECT_EQ(r.click("Create account"), Strings{"sign up ada@example.com ééééééééééééééé"});

    EXPECT_FALSE(r.app().show_password);
    r.click("Show");
    EXPECT_TRUE(r.app().show_password);
    r.frame();
    EXPECT_TRUE(r.gui.shows("Hide"));
    r.click("Hide");
    EXPECT_FALSE(r.app().show_password);

    // While busy the link does nothing and the fields stay as they are; once idle it signs out and
    // empties the password and code but keeps the email.
    r.set_busy(true);
    r.app().code = "123";
    EXPECT_EQ(r.click("Use another email"), Strings{});
    EXPECT_EQ(r.app().password, "ééééééééééééééé");
    EXPECT_TRUE(r.gui.shows("Making your account…"));
    r.set_busy(false);
    EXPECT_EQ(r.click("Use another email"), Strings{"sign out"});
    EXPECT_EQ(r.app().password, "");
    EXPECT_EQ(r.app().code, "");
    EXPECT_EQ(r.app().email, "ada@example.com");
}

TEST(SignInScreen, CodeFieldKeepsDigitsAndSendsOnTheSixth) {
    SignInRig r({AccountStatus::CodeSent{"ada@example.com", false}});
    r.show();
    EXPECT_EQ(r.app().focused_field, "code");
    EXPECT_TRUE(r.gui.shows("Step 2 of 2"));
    EXPECT_TRUE(r.gui.shows("We emailed a 6-digit code to ada@example.com. It can take a minute to arrive."));

    EXPECT_EQ(r.type("12a3"), Strings{});
    EXPECT_EQ(r.app().code, "123");
    for (const char* digit : {"1", "2", "3"}) EXPECT_TRUE(r.gui.shows(digit));
    // A seventh character is cut before the digits are kept: five digits, nothing sent.
    r.app().code.clear();
    r.app().focused_field.clear();
    r.show();
    EXPECT_EQ(r.type("123 456"), Strings{});
    EXPECT_EQ(r.app().code, "12345");
    // The sixth digit sends at once.
    EXPECT_EQ(r.type("6"), Strings{"verify 123456"});
    // A letter typed after the sixth changes nothing and sends nothing more.
    EXPECT_EQ(r.type("x"), Strings{});
    EXPECT_EQ(r.app().code, "123456");
    EXPECT_EQ(r.press_enter(), Strings{"verify 123456"});
    EXPECT_EQ(r.click("Sign in"), Strings{"verify 123456"});

    // Pasting six digits alone sends them in the same frame.
    r.app().code.clear();
    r.app().focused_field.clear();
    r.show();
    EXPECT_EQ(r.type("654321"), Strings{"verify 654321"});

    // A code set elsewhere obeys the same rule.
    r.app().code = "9x9";
    r.frame();
    EXPECT_EQ(r.app().code, "99");
}

TEST(SignInScreen, CodeStepMessagesAndLinks) {
    SignInRig r({AccountStatus::CodeSent{"ada@example.com", true}});
    r.show();
    EXPECT_TRUE(r.gui.shows("Step 3 of 3"));
    EXPECT_TRUE(r.gui.shows("Confirm email"));
    r.set_shared([](WorkerShared& w) { w.code_resent = true; });
    r.frame();
    EXPECT_TRUE(r.gui.shows("We sent a new code."));
    r.set_shared([](WorkerShared& w) { w.error = "Incorrect code"; });
    r.frame();
    EXPECT_FALSE(r.gui.shows("We sent a new code."));
    EXPECT_TRUE(r.gui.shows("Incorrect code"));

    EXPECT_EQ(r.click("Send a new code"), Strings{"resend code"});
    r.app().code = "123";
    r.app().password = "secret";
    r.set_busy(true);
    EXPECT_EQ(r.click("Send a new code"), Strings{});
    EXPECT_EQ(r.click("Use another email"), Strings{});
    EXPECT_EQ(r.app().code, "123");
    r.set_busy(false);
    EXPECT_EQ(r.click("Use another email"), Strings{"sign out"});
    EXPECT_EQ(r.app().code, "");
    EXPECT_EQ(r.app().password, "");
}

// The box row lies 14 points above the button and is 58 points high. The pointer goes 20 points in
// from the padding and 20 points up inside that row.
TEST(SignInScreen, CodeBoxesShowTheTextCursorUnderThePointer) {
    SignInRig r({AccountStatus::CodeSent{"ada@example.com", false}});
    r.show();
    const testing::PaintedText* button = r.gui.find("Sign in");
    ASSERT_NE(button, nullptr);
    // The box row lies 14 points above the button, 58 points high.
    r.gui.move_pointer(ImVec2(28 + 20, button->min.y - 14 - 20));
    r.frame();
    EXPECT_EQ(r.gui.cursor(), ImGuiMouseCursor_TextInput);
}

TEST(SignInScreen, DoneStepEmptiesTheFieldsAndHides) {
    SignInRig r({AccountStatus::SignedIn{std::nullopt, "Ada Lovelace"}});
    // Both secrets are emptied in the first frame at the done step; the email is kept.
    r.app().code = "123456";
    r.app().password = "a long secret password";
    r.app().email = "ada@example.com";
    r.frame();
    EXPECT_EQ(r.app().code, "");
    EXPECT_EQ(r.app().password, "");
    EXPECT_EQ(r.app().email, "ada@example.com");
    EXPECT_TRUE(r.gui.shows("You’re signed in"));
    EXPECT_TRUE(r.gui.shows("Ada Lovelace now has one fare on every device. Reading here tops it up on your iPhone and "
                            "in Chrome too."));
    EXPECT_FALSE(r.gui.shows("Not now"));
    EXPECT_EQ(r.click("Done"), Strings{"show 0"});
}

TEST(SignInScreen, PastedTextOfAnyLengthOrScript) {
    SignInRig r;
    r.show();
    // ImGui's characters are 16 bits wide, so the paste stays within the Basic Multilingual Plane.
    std::string huge;
    // 4000 repeats of a mixed-script phrase that holds no "@" and no ASCII digit.
    for (int i = 0; i < 4000; ++i) huge += "日本語 Ünïcödé العربية ";
    r.type(huge);
    EXPECT_EQ(r.app().email, huge);
    EXPECT_TRUE(r.all_inside());
    // No "@" in the text, so Continue stays off.
    EXPECT_EQ(r.click("Continue"), Strings{});

    r.set_status({AccountStatus::NoAccount{"ada@example.com"}});
    r.show();
    r.type(huge);
    EXPECT_EQ(r.app().password, huge);
    EXPECT_TRUE(r.gui.shows("Long enough"));

    r.set_status({AccountStatus::CodeSent{"ada@example.com", false}});
    r.show();
    // The first six characters pasted hold no digit, so the code stays empty and nothing is sent.
    EXPECT_EQ(r.type(huge), Strings{});
    EXPECT_EQ(r.app().code, "");

    // Sentences around a huge address, emoji included, are drawn without overflowing.
    r.set_status({AccountStatus::NoAccount{huge + "🙂"}});
    r.show();
    r.set_status({AccountStatus::CodeSent{huge + "🙂", true}});
    r.show();
    EXPECT_EQ(r.app().focused_field, "code");
}

}  // namespace
}  // namespace tollwick::views
