/*
 * Maps each Verdict to one of its three words and back. Text is read leniently: anything else
 * becomes Unknown. JSON is read strictly: a value that is not a string, or any other word, is an
 * error.
 */
#include "core/verdict.h"

namespace tollwick {

std::string_view verdict_text(Verdict v) {
    switch (v) {
        case Verdict::Learning: return "learning";
        case Verdict::Leisure: return "leisure";
        case Verdict::Unknown: return "unknown";
    }
    // Reached only by a value outside the three enumerators; it is written as "unknown".
    return "unknown";
}

Verdict verdict_from_text(std::string_view text) {
    if (text == "learning") return Verdict::Learning;
    if (text == "leisure") return Verdict::Leisure;
    return Verdict::Unknown;
}

Result<Verdict, json::JsonError> verdict_from_json(const json::Node& node) {
    if (!node.value().is_string()) {
        return err(node.fail("invalid type: " + node.describe() + ", expected a verdict"));
    }
    const auto& s = node.value().get_ref<const std::string&>();
    // Matching against verdict_text keeps the accepted JSON words the same as the written ones.
    for (Verdict v : {Verdict::Learning, Verdict::Leisure, Verdict::Unknown}) {
        if (s == verdict_text(v)) return v;
    }
    return err(node.fail("unknown variant `" + s + "`, expected one of `learning`, `leisure`, `unknown`"));
}

}  // namespace tollwick
