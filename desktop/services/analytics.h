// Usage events for the analytics service. Any thread queues a message without waiting;
// one background thread owns the state file, decides what goes out (some events at most
// once per local day), identifies the signed-in person and posts each event once.
// Nothing in the program depends on analytics succeeding.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/json.h"
#include "core/rules.h"
#include "core/verdict.h"

namespace tollwick::http {
class Client;
}

namespace tollwick::analytics {

// What a sender queues.
struct Message {
    // Send this event now.
    struct Capture {
        json::Value properties = json::Value::object();
        std::string name;
    };
    // Send this event unless it was already sent for this `day` (the start of the
    // sender's local day, Unix seconds).
    struct CaptureDaily {
        std::int64_t day = 0;
        json::Value properties = json::Value::object();
        std::string name;
    };
    // Link the anonymous id to this user; none forgets the user.
    struct Identify {
        std::optional<std::string> user;
    };
    // The plan of later events: true Season pass, false Single fare.
    struct Plan {
        bool season_pass = false;
    };

    using Case = std::variant<Capture, CaptureDaily, Identify, Plan>;

    template <class T, class = std::enable_if_t<std::is_constructible_v<Case, T&&> &&
                                                !std::is_same_v<std::decay_t<T>, Message>>>
    Message(T&& c) : value(std::forward<T>(c)) {}

    Case value;
};

// Event names by event number.
inline constexpr std::array<std::string_view, 15> event_names = {
    "app installed", "app opened", "screen viewed", "signed in", "signed out",
    "fare rules changed", "app added", "app removed", "reading judged", "classifier answered",
    "reading counted", "fare paid", "fare required shown", "strict fare blocked", "emergency pass used",
};

struct Event {
    struct AppInstalled {};
    struct AppOpened {};
    struct ScreenViewed {
        std::string screen;
    };
    struct SignedIn {};
    struct SignedOut {};
    struct FareRulesChanged {
        Rules rules;
    };
    struct AppAdded {
        bool waits = false;  // which list: waits, else counts
    };
    struct AppRemoved {
        bool waits = false;
    };
    struct ReadingJudged {
        bool counts = false;
    };
    struct ClassifierAnswered {
        Verdict verdict = Verdict::Unknown;
    };
    struct ReadingCounted {  // once a day
        Mode mode;
    };
    struct FarePaid {  // once a day
        Mode mode;
        std::uint64_t minutes_read = 0;
    };
    struct FareRequiredShown {
        bool strict = false;
        bool closed_hours = false;
    };
    struct StrictFareBlocked {};
    struct EmergencyPassUsed {
        std::uint32_t passes_left = 0;
    };

    // In event-number order.
    using Case = std::variant<AppInstalled, AppOpened, ScreenViewed, SignedIn, SignedOut, FareRulesChanged, AppAdded,
                              AppRemoved, ReadingJudged, ClassifierAnswered, ReadingCounted, FarePaid,
                              FareRequiredShown, StrictFareBlocked, EmergencyPassUsed>;
    static_assert(std::variant_size_v<Case> == event_names.size());

    template <class T, class = std::enable_if_t<std::is_constructible_v<Case, T&&> &&
                                                !std::is_same_v<std::decay_t<T>, Event>>>
    Event(T&& c) : value(std::forward<T>(c)) {}

    std::size_t number() const { return value.index(); }
    std::string_view name() const { return event_names[number()]; }
    // The event's properties; an empty object for events without any.
    json::Value properties() const;

    Case value;
};

// The state file `analytics.json`.
struct Saved {
    std::string anon;                          // "anon-" and 32 hex digits; empty before the first start
    std::optional<std::string> user;           // the user last identified
    std::map<std::string, std::int64_t> days;  // once-a-day event name -> day of its last send

    bool operator==(const Saved&) const = default;
};

// Where events go and what they say about this program.
struct Target {
    std::string host;      // base address of the analytics service
    std::string token;     // project token
    std::string platform;  // "linux", "macos"
};

// The unbounded queue between the senders and the analytics thread.
class Queue {
public:
    // Takes the queue's lock for one insertion only; dropped once the queue is closed.
    void push(Message m);
    // Waits for the next message; none once the queue is closed and empty.
    std::optional<Message> pop();
    // No more messages will be taken in. In the program nothing closes the queue.
    void close();

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Message> items_;
    bool closed_ = false;
};

// Starts the analytics thread once per process, with `analytics.json` in the data folder,
// the stored plan and the platform word of the `platform` property. Later calls do nothing.
void init(const std::string& data_dir, bool season_pass, std::string platform);
// The same with the service's address and token given, as the tests point it at a fake.
void init(const std::string& data_dir, bool season_pass, Target target);

// Queues a message for the analytics thread; dropped before `init`. Never waits for the network.
void send(Message message);

// Queues an event to be sent now.
void track(const Event& event);

// The thread body: handles the first start and then every message in order until the
// queue is closed.
void run(const std::string& path, Queue& queue, bool season_pass, const Target& target);

// Posts one event; the outcome is ignored.
void capture(http::Client& client, const Target& target, std::string_view name, std::string_view distinct_id,
             json::Value properties);

// Reads the state file; a missing or unreadable file gives the empty state.
Saved load(const std::string& path);

// Replaces the state file with its compact text (keys anon, user, days, in that order);
// a failure is ignored.
void save(const std::string& path, const Saved& state);

// "anon-" and 16 random bytes in lowercase hex; bytes the source cannot give stay zero.
std::string new_anon_id(const char* source = "/dev/urandom");

// UTC time as RFC 3339 with "+00:00", fractional digits only as needed (3, 6 or 9).
std::string rfc3339_utc(std::chrono::system_clock::time_point t);

}  // namespace tollwick::analytics
