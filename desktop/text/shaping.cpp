/*
 * Turns UTF-8 texts into Shaped objects that layout can measure and paint. Each run is cut to
 * max_shaped_characters, decoded, kept in the Basic Multilingual Plane and composed. Then each
 * line gets FriBidi levels, joined Arabic forms and mirroring. Format characters are dropped to
 * leave the drawn characters, with their UTF-8 bytes, byte offsets, runs and indices back into the
 * full sequence, which display_order uses to reorder any stretch of one line. shape caches results
 * per thread, keyed on the kept bytes. The helpers below strip directional controls, isolate
 * names, map case, letter-space text and find the shaped form of every cut's end.
 */
#include "desktop/text/shaping.h"

#include <fribidi.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <unordered_map>
#include <vector>

namespace tollwick::text {

namespace {

using CaseMap = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

// Maps a UTF-16 text with an ICU case function in the root locale ("") and returns it as UTF-8;
// any ICU failure, including a result too big for the buffer, gives an empty string.
std::string map_utf16(const std::u16string& in, CaseMap map) {
    UErrorCode status = U_ZERO_ERROR;
    // Full case mapping grows a text at most threefold.
    std::vector<UChar> up(in.size() * 3 + 1);
    const int32_t n = map(up.data(), static_cast<int32_t>(up.size()), in.data(), static_cast<int32_t>(in.size()), "",
                          &status);
    if (U_FAILURE(status)) return {};
    // Each UTF-16 unit becomes at most three UTF-8 bytes (a surrogate pair, two units, becomes
    // four), so n * 3 bytes always hold the result.
    std::string out(static_cast<std::size_t>(n) * 3, '\0');
    int32_t len = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &len, up.data(), n, &status);
    if (U_FAILURE(status)) return {};
    out.resize(static_cast<std::size_t>(len));
    return out;
}

// The UTF-16 entry point, used by upper_first on a single character.
std::string upper_utf16(const std::u16string& in) { return map_utf16(in, u_strToUpper); }

// Empty or very long texts, and texts ICU cannot convert, come back unchanged; ill-formed bytes
// become U+FFFD before mapping.
std::string map_utf8(std::string_view text, CaseMap map) {
    // The INT_MAX / 4 bound keeps every int32_t length below, including the threefold buffer in
    // map_utf16, from overflowing.
    if (text.empty() || text.size() > INT_MAX / 4) return std::string(text);
    // UTF-16 never needs more units than UTF-8 has bytes, so text.size() units always suffice.
    std::u16string wide(text.size(), u'\0');
    int32_t len = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(wide.data()), static_cast<int32_t>(wide.size()), &len,
                         text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) return std::string(text);
    wide.resize(static_cast<std::size_t>(len));
    return map_utf16(wide, map);
}

// Encodes one code point; a value U8_APPEND rejects (a surrogate or one past U+10FFFF) appends
// nothing.
void append_utf8(std::string& out, char32_t c) {
    char buf[4];
    int32_t n = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<uint8_t*>(buf), n, 4, static_cast<UChar32>(c), error);
    if (!error) out.append(buf, static_cast<std::size_t>(n));
}

// The isolate pair that isolate() wraps a name in.
constexpr char32_t first_strong_isolate = 0x2068;
constexpr char32_t pop_directional_isolate = 0x2069;

// LRI, RLI and FSI; resolve lays out any line holding one of them left to right.
bool is_isolate_initiator(char32_t c) { return c >= 0x2066 && c <= 0x2068; }

// The first `limit` characters of the text.
std::string_view prefix(std::string_view text, std::size_t limit) {
    // Counts code points with U8_NEXT, an ill-formed sequence counting as one; for "aéb" with
    // limit 2 the prefix is the first three bytes.
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t n = static_cast<int32_t>(std::min<std::size_t>(text.size(), INT_MAX));
    int32_t i = 0;
    for (std::size_t count = 0; i < n && count < limit; ++count) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, n, c);
    }
    return text.substr(0, static_cast<std::size_t>(i));
}

// A letter and its combining marks as one character where Unicode has one. Every
// character is in the Basic Multilingual Plane and no surrogate, so UTF-16 holds one
// unit each, and composition never leaves the plane from within it.
std::u32string composed(const std::u32string& in) {
    std::u16string wide(in.begin(), in.end());
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
    // Composed output is never longer than its input here, so three times the input plus one
    // leaves room.
    std::u16string out(wide.size() * 3 + 1, u'\0');
    int32_t len = 0;
    if (U_SUCCESS(status))
        len = unorm2_normalize(nfc, reinterpret_cast<const UChar*>(wide.data()), static_cast<int32_t>(wide.size()),
                               reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &status);
    // If ICU fails, the characters go on uncomposed.
    if (U_FAILURE(status)) return in;
    out.resize(static_cast<std::size_t>(len));
    std::u32string result;
    for (char16_t c : out) result.push_back(U16_IS_SURROGATE(c) ? U'\uFFFD' : static_cast<char32_t>(c));
    return result;
}

// A mark or an invisible format character (a joiner, a variation selector): it goes with
// the letter before it.
bool attached(UChar32 c) { return c >= 0 && (U_GET_GC_MASK(c) & (U_GC_M_MASK | U_GC_CF_MASK)) != 0; }

// A character of a script whose letters join, or one that joins itself (tatweel).
bool cursive(UChar32 c) {
    // Negative values (no character, or an ill-formed one) never count as cursive.
    if (c < 0) return false;
    if (u_getIntPropertyValue(c, UCHAR_JOINING_TYPE) != U_JT_NON_JOINING) return true;
    for (UScriptCode script : {USCRIPT_ARABIC, USCRIPT_SYRIAC, USCRIPT_NKO, USCRIPT_MONGOLIAN})
        if (uscript_hasScript(c, script)) return true;
    return false;
}

// The same flags shape the characters in resolve and reorder them in display_order.
constexpr FriBidiFlags bidi_flags = FRIBIDI_FLAGS_DEFAULT | FRIBIDI_FLAGS_ARABIC;

// Per-thread count of Shaped objects built; cache hits in shape add nothing, so texts_shaped shows
// how often work was done.
std::size_t& shaped_count() {
    thread_local std::size_t count = 0;
    return count;
}

}  // namespace

struct ShapedBuilder {
    // Levels, joined Arabic forms and mirroring for one line [begin, end) of s.all_.
    static void resolve(Shaped& s, std::size_t begin, std::size_t end) {
        // Writes into the shared arrays at [begin, end) only, so the lines of a text resolve
        // independently.
        const auto len = static_cast<FriBidiStrIndex>(end - begin);
        if (len == 0) return;
        FriBidiChar* str = reinterpret_cast<FriBidiChar*>(s.all_.data() + begin);
        FriBidiCharType* types = s.types_.data() + begin;
        const bool sentence = std::any_of(s.all_.begin() + static_cast<std::ptrdiff_t>(begin),
                                          s.all_.begin() + static_cast<std::ptrdiff_t>(end), is_isolate_initiator);
        // A line holding an isolate initiator is a sentence and gets a left-to-right paragraph;
        // any other line takes its direction from its first strong character.
        FriBidiParType base = sentence ? FRIBIDI_PAR_LTR : FRIBIDI_PAR_ON;
        fribidi_get_bidi_types(str, len, types);
        std::vector<FriBidiBracketType> brackets(static_cast<std::size_t>(len));
        fribidi_get_bracket_types(str, len, types, brackets.data());
        FriBidiLevel* levels = reinterpret_cast<FriBidiLevel*>(s.levels_.data() + begin);
        // If FriBidi fails, every level is 0 and the base left to right, so the line is drawn in
        // logical order.
        if (!fribidi_get_par_embedding_levels_ex(types, brackets.data(), len, &base, levels)) {
            std::fill(levels, levels + len, 0);
            base = FRIBIDI_PAR_LTR;
        }
        std::vector<FriBidiArabicProp> joining(static_cast<std::size_t>(len));
        fribidi_get_joining_types(str, len, joining.data());
        fribidi_join_arabic(types, len, levels, joining.data());
        // fribidi_shape rewrites the characters of all_ in place, so the drawn characters taken
        // later are the joined and mirrored forms.
        fribidi_shape(bidi_flags, levels, len, joining.data(), str);
        // The base is stored for every character so display_order can read a line's direction from
        // its first character.
        std::fill(s.base_.begin() + static_cast<std::ptrdiff_t>(begin),
                  s.base_.begin() + static_cast<std::ptrdiff_t>(end), base);
    }

    static std::shared_ptr<const Shaped> build(std::span<const std::string_view> runs) {
        auto s = std::make_shared<Shaped>();
        std::vector<std::size_t> run_of;
        for (std::size_t r = 0; r < runs.size(); ++r) {
            // The cut comes first, so bytes past max_shaped_characters are never decoded.
            std::u32string chars = code_points(shaped_part(runs[r]));
            // Composition may lengthen a text a little (a few characters decompose).
            const std::size_t room = max_shaped_characters - std::min(max_shaped_characters, s->all_.size());
            chars.resize(std::min(chars.size(), room));
            // Characters beyond U+FFFF become U+FFFD, which composed relies on.
            for (char32_t& c : chars)
                if (c > 0xFFFF) c = U'\uFFFD';
            // Each run on its own: a mark that starts a run stays with it.
            chars = composed(chars);
            s->all_ += chars;
            // Extends run_of with r for every character this run added, so run_of[i] is the run of
            // all_[i].
            run_of.resize(s->all_.size(), r);
        }
        const std::size_t n = s->all_.size();
        s->types_.assign(n, 0);
        s->levels_.assign(n, 0);
        s->base_.assign(n, FRIBIDI_PAR_LTR);
        // With no character at or above U+0590, no resolving is done and every level stays 0.
        s->left_to_right_only_ = std::none_of(s->all_.begin(), s->all_.end(), [](char32_t c) { return c >= 0x0590; });
        if (!s->left_to_right_only_) {
            // begin <= n visits the empty line after a final line break; resolve returns at once
            // on it.
            for (std::size_t begin = 0; begin <= n;) {
                const std::size_t end = std::min(s->all_.find(U'\n', begin), n);
                resolve(*s, begin, end);
                begin = end + 1;
            }
        }
        // offsets gets one entry per drawn character after this 0, so it has characters.size() + 1
        // entries and character i is bytes [offsets[i], offsets[i + 1]).
        s->offsets.push_back(0);
        for (std::size_t i = 0; i < n; ++i) {
            const char32_t c = s->all_[i];
            // Format characters (isolates, joiners and the like) are not drawn; at_ keeps each
            // drawn character's index in all_ so levels can still be found.
            if (c != U'\n' && u_charType(static_cast<UChar32>(c)) == U_FORMAT_CHAR) continue;
            s->characters.push_back(c);
            s->runs.push_back(run_of[i]);
            s->at_.push_back(i);
            append_utf8(s->utf8, c);
            s->offsets.push_back(s->utf8.size());
        }
        ++shaped_count();
        return s;
    }
};

// Indices of drawn characters [begin, end) from left to right; end is clamped and an empty range
// gives nothing. The range should lie within one line, since the base comes from its first
// character.
std::vector<std::size_t> Shaped::display_order(std::size_t begin, std::size_t end) const {
    std::vector<std::size_t> order;
    end = std::min(end, characters.size());
    if (begin >= end) return order;
    for (std::size_t i = begin; i < end; ++i) order.push_back(i);
    if (left_to_right_only_) return order;
    // The span of all_ from the first to the last drawn character, format characters included, so
    // FriBidi sees the levels between them.
    const std::size_t lo = at_[begin];
    const std::size_t hi = at_[end - 1] + 1;
    const auto len = static_cast<FriBidiStrIndex>(hi - lo);
    // A copy, because fribidi_reorder_line may change the levels it is given and the stored ones
    // serve every later call.
    std::vector<FriBidiLevel> levels(levels_.begin() + static_cast<std::ptrdiff_t>(lo),
                                     levels_.begin() + static_cast<std::ptrdiff_t>(hi));
    std::vector<FriBidiStrIndex> map(hi - lo);
    for (std::size_t i = 0; i < map.size(); ++i) map[i] = static_cast<FriBidiStrIndex>(i);
    // If reordering fails, the logical order already in order is returned.
    if (!fribidi_reorder_line(bidi_flags, types_.data() + lo, len, 0, base_[lo], levels.data(), nullptr, map.data()))
        return order;
    // Back to the drawn characters: the format characters the line held are left out.
    order.clear();
    // map holds all_ indices in display order; those absent from at_ (format characters) are
    // skipped, and lower_bound works because at_ only grows.
    for (FriBidiStrIndex m : map) {
        const std::size_t at = lo + static_cast<std::size_t>(m);
        const auto it = std::lower_bound(at_.begin() + static_cast<std::ptrdiff_t>(begin),
                                         at_.begin() + static_cast<std::ptrdiff_t>(end), at);
        if (it != at_.begin() + static_cast<std::ptrdiff_t>(end) && *it == at)
            order.push_back(static_cast<std::size_t>(it - at_.begin()));
    }
    return order;
}

// The first character whose offset is at or past `byte`: with offsets {0, 1, 3, 4}, byte 1 gives
// 1, byte 2 (inside the second character) gives 2, and byte 4 gives 3, the end.
std::size_t Shaped::character_at(std::size_t byte) const {
    return static_cast<std::size_t>(std::lower_bound(offsets.begin(), offsets.end(), byte) - offsets.begin());
}

// The UTF-8 bytes of the drawn characters [begin, end) in display order.
std::string Shaped::display_line(std::size_t begin, std::size_t end) const {
    std::string out;
    for (std::size_t i : display_order(begin, end)) out.append(utf8, offsets[i], offsets[i + 1] - offsets[i]);
    return out;
}

// The part of a text that shaping reads; the rest is never shaped.
std::string_view shaped_part(std::string_view text) { return prefix(text, max_shaped_characters); }

std::shared_ptr<const Shaped> shape(std::span<const std::string_view> runs) {
    // Keyed by what is shaped: the bytes past the cut change nothing.
    std::string key;
    for (std::string_view run : runs) {
        const std::string_view kept = shaped_part(run);
        // The length before each run keeps run boundaries apart: ["ab", "c"] gives "2:ab1:c" and
        // ["a", "bc"] gives "1:a2:bc".
        key += std::to_string(kept.size());
        key += ':';
        key += kept;
    }
    // A screen shows a few dozen texts a frame. Past these bounds (about 2 MB) every
    // shape is dropped, and those still shown are shaped again as they come.
    constexpr std::size_t max_texts = 256;
    constexpr std::size_t max_characters = 64 * 1024;
    // One cache per thread; a hit returns the same shared object.
    thread_local std::unordered_map<std::string, std::shared_ptr<const Shaped>> cache;
    thread_local std::size_t characters = 0;
    if (const auto found = cache.find(key); found != cache.end()) return found->second;
    auto shaped = ShapedBuilder::build(runs);
    // When adding this shape would pass a bound, the whole cache is emptied first and the new
    // shape still goes in; objects callers hold stay alive through their shared pointers.
    if (cache.size() >= max_texts || characters + shaped->characters.size() > max_characters) {
        cache.clear();
        characters = 0;
    }
    characters += shaped->characters.size();
    cache.emplace(std::move(key), shaped);
    return shaped;
}

// One text shaped as a single run.
std::shared_ptr<const Shaped> shape(std::string_view text) { return shape(std::span<const std::string_view>(&text, 1)); }

std::size_t texts_shaped() { return shaped_count(); }

namespace {

// The text without its explicit directional controls: the isolates (U+2066 to U+2069,
// E2 81 A6 to E2 81 A9) and, with `embeddings`, the embeddings and overrides (U+202A to
// U+202E, E2 80 AA to E2 80 AE). E2 only ever leads a character, so these bytes are those
// characters wherever they are.
std::string without_controls(std::string_view text, bool embeddings) {
    // True where a three-byte control starts at i; i + 2 must be inside the text.
    auto control_at = [text, embeddings](std::size_t i) {
        if (i + 2 >= text.size() || text[i] != '\xE2') return false;
        const auto third = static_cast<unsigned char>(text[i + 2]);
        return (embeddings && text[i + 1] == '\x80' && third >= 0xAA && third <= 0xAE) ||
               (text[i + 1] == '\x81' && third >= 0xA6 && third <= 0xA9);
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (control_at(i)) {
            // Skips the control's three bytes.
            i += 2;
            continue;
        }
        out += text[i];
    }
    return out;
}

}  // namespace

// The cut name with its isolates, embeddings and overrides removed.
std::string drawn_name(std::string_view name) { return without_controls(shaped_part(name), true); }

// Wraps the name, cut to max_name_characters and stripped of controls, in FSI and PDI; the
// initiator makes resolve lay the enclosing line left to right.
std::string isolate(std::string_view name) {
    std::string out;
    append_utf8(out, first_strong_isolate);
    out += drawn_name(prefix(name, max_name_characters));
    append_utf8(out, pop_directional_isolate);
    return out;
}

std::string without_isolates(std::string_view text) { return without_controls(text, false); }

// Each ill-formed sequence becomes one U+FFFD.
std::u32string code_points(std::string_view text) {
    std::u32string out;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t n = static_cast<int32_t>(std::min<std::size_t>(text.size(), INT_MAX));
    for (int32_t i = 0; i < n;) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, n, c);
        out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
    }
    return out;
}

// Non-ASCII texts come back line by line in display order, line breaks kept, a final one included,
// and format characters dropped.
std::string display_form(std::string_view text) {
    // ASCII is drawn as it is.
    const std::string_view part = shaped_part(text);
    if (std::all_of(part.begin(), part.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return std::string(part);
    const std::shared_ptr<const Shaped> s = shape(text);
    std::string out;
    for (std::size_t begin = 0; begin <= s->characters.size();) {
        const std::size_t end = std::min(s->characters.find(U'\n', begin), s->characters.size());
        out += s->display_line(begin, end);
        if (end < s->characters.size()) out += '\n';
        begin = end + 1;
    }
    return out;
}

// For each cut (the first 1, 2, … characters of the text), the shaped form of the cut's last
// letter with its marks, appended in order of cut.
std::u32string cut_ends(std::string_view text) {
    // How far back a cut's end is read: its last letter and the one before, whose joining
    // decides the last one's form, with their marks.
    constexpr std::size_t widest_end = 32;
    const std::u32string chars = code_points(shaped_part(text));
    auto is_attached = [](char32_t c) { return attached(static_cast<UChar32>(c)); };
    std::u32string ends;
    // The ends are shaped a line each, as many lines a text as the bound lets through.
    std::string lines;
    std::size_t line_characters = 0;
    auto take_ends = [&] {
        const std::shared_ptr<const Shaped> s = shape(lines);
        const std::u32string& drawn = s->characters;
        for (std::size_t begin = 0; begin < drawn.size();) {
            const std::size_t end = std::min(drawn.find(U'\n', begin), drawn.size());
            std::size_t last = end;
            while (last > begin && is_attached(drawn[last - 1])) --last;
            if (last > begin) --last;
            ends.append(drawn, last, end - last);
            begin = end + 1;
        }
        lines.clear();
        line_characters = 0;
    };
    for (std::size_t cut = 1; cut <= chars.size(); ++cut) {
        std::size_t from = cut;
        // Reads back until two letters are seen or 32 characters are taken; for "abc" at cut 3,
        // from stops at 1, giving "bc".
        for (int letters = 0; from > 0 && cut - from < widest_end && letters < 2;)
            if (!is_attached(chars[--from])) ++letters;
        // Shapes the pending lines before this one would pass the bound; the +1 is its line break.
        if (line_characters + (cut - from) + 1 > max_shaped_characters) take_ends();
        for (std::size_t i = from; i < cut; ++i) append_utf8(lines, chars[i]);
        lines += '\n';
        line_characters += cut - from + 1;
    }
    if (!lines.empty()) take_ends();
    return ends;
}

// Puts a hair space before every character except the first, a mark or format character, or a
// cursive character after a cursive letter, so joining scripts stay joined; one more ends the
// text: "ab" becomes "a", hair space, "b", hair space.
std::string letter_spaced(std::string_view text) {
    constexpr std::string_view hair_space = "\u200A";
    std::string out;
    out.reserve(text.size() * 4);
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t n = static_cast<int32_t>(std::min<std::size_t>(text.size(), INT_MAX));
    // Starts at -1, which is not cursive, so the first character needs no special case.
    UChar32 letter = -1;  // the last character that is no mark
    for (int32_t i = 0; i < n;) {
        const int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, n, c);
        if (start > 0 && !attached(c) && !(cursive(letter) && cursive(c))) out += hair_space;
        out += text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
        if (!attached(c)) letter = c;
    }
    if (n > 0) out += hair_space;
    return out;
}

std::string upper(std::string_view text) { return map_utf8(text, u_strToUpper); }

std::string lower(std::string_view text) { return map_utf8(text, u_strToLower); }

// Byte length of the first code point, reading at most four bytes; an ill-formed start counts as
// one byte, so a caller stepping through bytes always advances.
std::size_t first_length(std::string_view text) {
    if (text.empty()) return 0;
    int32_t i = 0;
    UChar32 c = 0;
    const int32_t n = static_cast<int32_t>(std::min<std::size_t>(text.size(), 4));
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, n, c);
    return c < 0 ? 1 : static_cast<std::size_t>(i);
}

// Returns only the first character, uppercased; the rest of the text is not returned.
std::string upper_first(std::string_view text) {
    const std::size_t len = first_length(text);
    if (len == 0) return {};
    int32_t i = 0;
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int32_t>(len), c);
    if (c < 0) return std::string(text.substr(0, len));
    // Below U+00B5 only ASCII a to z have uppercase forms, so these are mapped by hand without
    // ICU.
    if (c < 0xB5) {
        std::string out(text.substr(0, len));
        if (c >= 'a' && c <= 'z') out[0] = static_cast<char>(c - 'a' + 'A');
        return out;
    }
    std::u16string one;
    // A character beyond U+FFFF goes to ICU as its surrogate pair.
    if (c > 0xFFFF) {
        one = {static_cast<char16_t>(U16_LEAD(c)), static_cast<char16_t>(U16_TRAIL(c))};
    } else {
        one = {static_cast<char16_t>(c)};
    }
    std::string up = upper_utf16(one);
    // Full mapping can give several characters (ß gives SS); an empty result (failure) falls back
    // to the character as it was.
    return up.empty() ? std::string(text.substr(0, len)) : up;
}

}  // namespace tollwick::text
