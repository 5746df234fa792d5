#include "core/rules.h"

#include <limits>

namespace tollwick {

std::string rules_to_text(const Rules& rules) {
    if (const auto* bank = rules.mode.bank()) {
        return R"({"mode":{"mode":"bank","scroll_secs_per_read_minute":)" +
               std::to_string(bank->scroll_secs_per_read_minute) +
               R"(,"rollover":)" + (bank->rollover ? "true" : "false") + "}}";
    }
    return R"({"mode":{"mode":"daily_goal","minutes":)" + std::to_string(rules.mode.daily_goal()->minutes) + "}}";
}

Result<Rules, json::JsonError> rules_from_text(std::string_view text) {
    constexpr std::uint64_t u32_max = std::numeric_limits<std::uint32_t>::max();
    auto doc = json::parse(text);
    if (!doc) return err(std::move(doc).error());
    auto mode = json::Node::root(*doc).field("mode");
    if (!mode) return err(std::move(mode).error());
    auto tag_node = mode->field("mode");
    if (!tag_node) return err(std::move(tag_node).error());
    auto tag = tag_node->string();
    if (!tag) return err(std::move(tag).error());

    if (*tag == "daily_goal") {
        auto minutes = mode->whole_at("minutes", u32_max, "u32");
        if (!minutes) return err(std::move(minutes).error());
        return Rules{Mode::DailyGoal{static_cast<std::uint32_t>(*minutes)}};
    }
    if (*tag == "bank") {
        auto rate = mode->whole_at("scroll_secs_per_read_minute", u32_max, "u32");
        if (!rate) return err(std::move(rate).error());
        auto rollover_node = mode->field("rollover");
        if (!rollover_node) return err(std::move(rollover_node).error());
        auto rollover = rollover_node->boolean();
        if (!rollover) return err(std::move(rollover).error());
        return Rules{Mode::Bank{static_cast<std::uint32_t>(*rate), *rollover}};
    }
    return err(tag_node->fail("unknown variant `" + *tag + "`, expected `daily_goal` or `bank`"));
}

}  // namespace tollwick
