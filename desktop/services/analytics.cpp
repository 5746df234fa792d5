/*
 * Posts usage events to the analytics service from one detached background thread. Any thread
 * builds a Message (track turns an Event into a Capture with its properties), and send pushes it
 * onto the one installed Queue. run pops the messages in order and hands each to a Sender. The
 * Sender keeps the Saved state, writes it back through save whenever it changes and posts through
 * capture. init must come first, since send drops every message before it.
 */
#include "desktop/services/analytics.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <limits>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "core/http.h"
#include "desktop/services/backend.h"
#include "desktop/services/files.h"

namespace tollwick::analytics {

namespace {

// Merges several lambdas into one callable, so std::visit picks the overload that matches each
// alternative.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// A mode with a daily goal reports as daily; any other mode reports as bank.
const char* mode_text(const Mode& mode) { return mode.daily_goal() ? "daily" : "bank"; }
const char* list_text(bool waits) { return waits ? "waits" : "counts"; }

}  // namespace

json::Value Event::properties() const {
    using V = json::Value;
    // Each alternative maps to its own object; the last, generic lambda catches AppInstalled,
    // AppOpened, SignedIn and SignedOut, which carry no properties.
    return std::visit(
        Overloaded{
            [](const ScreenViewed& e) { return V{{"screen", e.screen}}; },
            [](const FareRulesChanged& e) {
                // Both branches give the same four keys, with null where a field does not apply,
                // so every FareRulesChanged event has one shape.
                if (const Mode::Bank* bank = e.rules.mode.bank()) {
                    return V{{"mode", "bank"},
                             {"goal_minutes", nullptr},
                             {"rate", bank->scroll_secs_per_read_minute},
                             {"rollover", bank->rollover}};
                }
                return V{{"mode", "daily"},
                         {"goal_minutes", e.rules.mode.daily_goal()->minutes},
                         {"rate", nullptr},
                         {"rollover", nullptr}};
            },
            [](const AppAdded& e) { return V{{"list", list_text(e.waits)}}; },
            [](const AppRemoved& e) { return V{{"list", list_text(e.waits)}}; },
            [](const ReadingJudged& e) { return V{{"counts", e.counts}, {"scope", "app"}}; },
            [](const ClassifierAnswered& e) { return V{{"verdict", std::string(verdict_text(e.verdict))}}; },
            [](const ReadingCounted& e) { return V{{"mode", mode_text(e.mode)}}; },
            [](const FarePaid& e) { return V{{"mode", mode_text(e.mode)}, {"minutes_read", e.minutes_read}}; },
            [](const FareRequiredShown& e) { return V{{"strict", e.strict}, {"closed_hours", e.closed_hours}}; },
            [](const StrictFareBlocked&) { return V{{"action", "quit"}}; },
            [](const EmergencyPassUsed& e) { return V{{"passes_left", e.passes_left}}; },
            [](const auto&) { return V::object(); },
        },
        value);
}

void Queue::push(Message m) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        items_.push_back(std::move(m));
    }
    // The notify comes after the lock is released, so the woken thread does not block on the mutex
    // at once.
    ready_.notify_one();
}

std::optional<Message> Queue::pop() {
    std::unique_lock lock(mutex_);
    // The predicate guards against spurious wakeups. After close, messages already queued are
    // still handed out one by one; only a closed, empty queue yields none.
    ready_.wait(lock, [this] { return closed_ || !items_.empty(); });
    if (items_.empty()) return std::nullopt;
    Message m = std::move(items_.front());
    items_.pop_front();
    return m;
}

void Queue::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    ready_.notify_all();
}

namespace {

// The first fault ends the whole parse with its error, and load turns that into an empty state.
Result<Saved, json::JsonError> parse_saved(std::string_view text) {
    auto doc = json::parse(text);
    if (!doc) return err(std::move(doc).error());
    const json::Node root = json::Node::root(*doc);
    Saved state;

    auto anon = root.field("anon");
    if (!anon) return err(std::move(anon).error());
    auto anon_text = anon->string();
    if (!anon_text) return err(std::move(anon_text).error());
    state.anon = std::move(*anon_text);

    auto user = root.find("user");
    if (!user) return err(std::move(user).error());
    // A missing or null user leaves the state unidentified; any other value must be a string.
    if (*user && !(*user)->value().is_null()) {
        auto id = (*user)->string();
        if (!id) return err(std::move(id).error());
        state.user = std::move(*id);
    }

    auto days = root.find("days");
    if (!days) return err(std::move(days).error());
    if (*days) {
        const json::Node& node = **days;
        if (!node.value().is_object()) return err(node.fail("invalid type: " + node.describe() + ", expected a map"));
        for (const auto& [name, day] : node.value().items()) {
            // A day must be an integer that fits int64: 1.5 fails the first test, and an unsigned
            // 9223372036854775808 fails the second because it is one above the int64 maximum.
            const bool fits = day.is_number_integer() &&
                              (!day.is_number_unsigned() ||
                               day.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()));
            if (!fits) return err(node.fail("invalid day for `" + name + "`: " + day.dump()));
            state.days[name] = day.get<std::int64_t>();
        }
    }
    return state;
}

// The text is written by hand because json::Value would sort the keys as anon, days, user; joining
// the pieces keeps anon, user, days.
std::string saved_text(const Saved& state) {
    json::Value days = json::Value::object();
    for (const auto& [name, day] : state.days) days[name] = day;
    return "{\"anon\":" + json::write(state.anon) +
           ",\"user\":" + (state.user ? json::write(*state.user) : std::string("null")) +
           ",\"days\":" + json::write(days) + "}";
}

}  // namespace

Saved load(const std::string& path) {
    auto text = files::read(path);
    // A missing file and one that fails to parse both give an empty state, and its empty anon
    // makes run treat the start as an install.
    if (!text) return {};
    auto state = parse_saved(*text);
    return state ? std::move(*state) : Saved{};
}

void save(const std::string& path, const Saved& state) {
    (void)files::write_atomic(path, saved_text(state), 0644);
}

std::string new_anon_id(const char* source) {
    unsigned char bytes[16] = {};
    int fd = ::open(source, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        std::size_t got = 0;
        while (got < sizeof bytes) {
            ssize_t n = ::read(fd, bytes + got, sizeof bytes - got);
            // A read interrupted by a signal is retried; end of file or any other error stops
            // reading with what has been read so far.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        ::close(fd);
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string id = "anon-";
    // Each byte becomes two digits, high nibble first: 0x3f gives "3f", so 16 bytes give 32 digits
    // after the prefix.
    for (unsigned char b : bytes) {
        id += hex[b >> 4];
        id += hex[b & 15];
    }
    return id;
}

std::string rfc3339_utc(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    // Splits t into whole seconds, which strftime formats, and the leftover nanoseconds, which are
    // formatted by hand.
    const auto secs = floor<seconds>(t);
    const auto nanos = duration_cast<nanoseconds>(t - secs).count();
    const std::time_t whole = static_cast<std::time_t>(secs.time_since_epoch().count());
    std::tm tm{};
    gmtime_r(&whole, &tm);
    char buf[64];
    std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    std::string out(buf, n);
    if (nanos != 0) {
        std::string frac = std::to_string(nanos);  // 1 .. 999999999
        // Pads to nine digits, then trims zeros three at a time: 120000000 ns loses "000" twice
        // and prints ".120", while 5 ns becomes "000000005" and keeps all nine.
        frac.insert(0, 9 - frac.size(), '0');
        while (frac.ends_with("000")) frac.resize(frac.size() - 3);
        out += "." + frac;
    }
    return out + "+00:00";
}

void capture(http::Client& client, const Target& target, std::string_view name, std::string_view distinct_id,
             json::Value properties) {
    // These keys overwrite any caller property of the same name.
    properties["platform"] = target.platform;
    properties["app_version"] = "0.1.0";
    properties["$lib"] = "tollwick-desktop";
    properties["$geoip_disable"] = true;
    // json::Value keeps object keys sorted, so the body goes out in ascending key order.
    const json::Value body = {
        {"api_key", target.token},
        {"distinct_id", std::string(distinct_id)},
        {"event", std::string(name)},
        {"properties", std::move(properties)},
        {"timestamp", rfc3339_utc(std::chrono::system_clock::now())},
    };
    // Analytics never retries or reports: whatever happens to the request is ignored.
    (void)client.post(target.host + "/i/v0/e/", {}, http::json_body(body, 2));
}

namespace {

// The analytics thread's own state: the state file, the plan flag and the client.
class Sender {
public:
    Sender(const std::string& path, const Target& target, bool season_pass, Saved state)
        : path_(path), target_(target), season_pass_(season_pass), state_(std::move(state)) {}

    void handle(Message message) {
        // A fault in one message must not end the thread and with it every later event.
        try {
            std::visit([this](auto& m) { on(m); }, message.value);
        } catch (const std::exception&) {
        }
    }

private:
    void on(Message::Capture& m) { send_now(m.name, std::move(m.properties)); }

    void on(Message::CaptureDaily& m) {
        auto it = state_.days.find(m.name);
        // If the event was already sent for this day, nothing is saved or sent. Any other day,
        // earlier or later, counts as new.
        if (it != state_.days.end() && it->second == m.day) return;
        state_.days[m.name] = m.day;
        // The day is saved before the post, so it stays recorded even when the post fails, and the
        // event is not sent again for that day after a restart.
        save(path_, state_);
        send_now(m.name, std::move(m.properties));
    }

    void on(Message::Identify& m) {
        // Forgetting the user also replaces the anonymous id, so later events are not tied to the
        // previous person. No event is sent.
        if (!m.user) {
            if (!state_.user) return;
            state_.user.reset();
            state_.anon = new_anon_id();
            save(path_, state_);
            return;
        }
        // The same user again does nothing. A new user is saved and linked to the current
        // anonymous id by an $identify event.
        if (state_.user == m.user) return;
        state_.user = *m.user;
        save(path_, state_);
        capture(client_, target_, "$identify", *state_.user, json::Value{{"$anon_distinct_id", state_.anon}});
    }

    void on(Message::Plan& m) { season_pass_ = m.season_pass; }

    void send_now(const std::string& name, json::Value properties) {
        // Every event carries the plan from the last Plan message and goes out under the user id
        // when there is one, else under the anonymous id.
        properties["plan"] = season_pass_ ? "season_pass" : "single_fare";
        capture(client_, target_, name, state_.user ? *state_.user : state_.anon, std::move(properties));
    }

    const std::string& path_;
    const Target& target_;
    bool season_pass_;
    Saved state_;
    http::Client client_{http::Options{std::chrono::seconds(10), true}};
};

}  // namespace

void run(const std::string& path, Queue& queue, bool season_pass, const Target& target) {
    Saved state = load(path);
    Event first = Event::AppOpened{};
    // An empty anon means there was no usable state file: a fresh id is made and saved, and the
    // first event reports an install instead of an open.
    if (state.anon.empty()) {
        state.anon = new_anon_id();
        save(path, state);
        first = Event::AppInstalled{};
    }
    Sender sender(path, target, season_pass, std::move(state));
    // The first event goes through handle like any other, so it carries the plan and the distinct
    // id.
    sender.handle(Message::Capture{json::Value::object(), std::string(first.name())});
    while (auto message = queue.pop()) sender.handle(std::move(*message));
}

namespace {

std::mutex sender_mutex;
// Installed once and never freed: the detached thread and late senders may outlive
// the destruction of statics at exit.
Queue* installed = nullptr;

// Starts the thread once; `target` runs on it, so the configuration is read there.
void start(const std::string& data_dir, bool season_pass, std::function<Target()> target) {
    std::lock_guard lock(sender_mutex);
    if (installed) return;
    auto* queue = new Queue;
    std::string path = (std::filesystem::path(data_dir) / "analytics.json").string();
    try {
        std::thread([queue, path = std::move(path), season_pass, target = std::move(target)] {
            run(path, *queue, season_pass, target());
        }).detach();
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "tollwick: the analytics thread could not be started: %s\n", e.what());
        std::abort();
    }
    // installed is set only after the thread is running, and under the lock, so send drops
    // messages until then.
    installed = queue;
}

}  // namespace

void init(const std::string& data_dir, bool season_pass, std::string platform) {
    start(data_dir, season_pass, [platform = std::move(platform)] {
        const BackendConfig& cfg = backend::config();
        return Target{cfg.posthog.host, cfg.backend.posthog_token, platform};
    });
}

void init(const std::string& data_dir, bool season_pass, Target target) {
    start(data_dir, season_pass, [target = std::move(target)] { return target; });
}

void send(Message message) {
    // send takes the same lock as start, so a send racing init sees either no queue or the
    // finished one.
    std::lock_guard lock(sender_mutex);
    if (installed) installed->push(std::move(message));
}

// The properties are built on the caller's thread; the analytics thread only adds the common keys.
void track(const Event& event) { send(Message::Capture{event.properties(), std::string(event.name())}); }

}  // namespace tollwick::analytics
