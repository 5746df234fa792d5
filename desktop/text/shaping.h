// Shaping: the form in which a text is drawn. Upper- and lower-casing with Unicode's full
// mapping (ß becomes SS), names made safe to put into a sentence, the bound on what is
// shaped, and the display order and joined forms FriBidi gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tollwick::text {

// The whole text in upper case. Invalid UTF-8 becomes U+FFFD.
std::string upper(std::string_view text);
// The whole text in lower case (Unicode's full mapping). Invalid UTF-8 becomes U+FFFD.
std::string lower(std::string_view text);

// The first character in upper case, alone: a to z become A to Z, other characters
// below U+00B5 stay, from U+00B5 on Unicode's mapping applies (up to three
// characters). Empty for an empty text; an invalid first byte is kept as it is.
std::string upper_first(std::string_view text);

// Byte length of the first character (1 for an invalid byte, 0 for an empty text).
std::size_t first_length(std::string_view text);

// A text is cut to this many characters before it is shaped, so a window class or a
// desktop entry of any length costs no more than this. The longest texts the screens
// show wrap at about 55 characters a line (the lock screen's message); 1024 is well
// over a screenful of such lines.
inline constexpr std::size_t max_shaped_characters = 1024;
// The part of a text that is ever shaped, measured or drawn: its first
// max_shaped_characters characters. Every text passes through here first, and whatever
// walks a text's characters (a cut, a measure) walks only these.
std::string_view shaped_part(std::string_view text);
// A name put into a sentence is cut to this many characters, so the words after it stay
// within the bound above: four lines of the lock screen's message.
inline constexpr std::size_t max_name_characters = 256;

// A name as it goes into drawn text, alone or in a sentence: its shaped_part (the rest is
// never drawn), without the explicit embedding, override and isolate controls (U+202A to
// U+202E, U+2066 to U+2069) that a window class or a desktop entry may hold, so nothing
// in it reorders the text around it, nor the name itself. The marks (LRM, RLM, ALM)
// stay: they only weigh on the characters beside them. Invalid UTF-8 stays as it is.
std::string drawn_name(std::string_view name);

// The name cut to max_name_characters, as drawn_name gives it, between FIRST STRONG
// ISOLATE and POP DIRECTIONAL ISOLATE: the sentence around it keeps running left to
// right, and the name keeps its own direction inside it.
std::string isolate(std::string_view name);
// The text without the isolate controls, as a person reads it.
std::string without_isolates(std::string_view text);

// A text made ready to draw. Its characters are in logical order: its shaped_part (a
// paragraph's runs within the bound together), invalid UTF-8 and characters beyond
// U+FFFF (which the fonts' tables cannot hold) as U+FFFD, a letter and its combining
// marks as one character where Unicode has one (NFC), Arabic letters in their joined
// forms, mirrored brackets where they run right to left, invisible format characters
// (bidi controls, joiners) dropped; '\n' ends a line. A text that holds an isolate is an
// English sentence and runs left to right; any other takes the direction of its first
// strong letter. Lines are broken in this order, then each is put in display order.
class Shaped {
public:
    std::u32string characters;
    // The same in UTF-8, and the byte offset of each character in it (one more: the end).
    std::string utf8;
    std::vector<std::size_t> offsets;
    // The run each character came from.
    std::vector<std::size_t> runs;

    // The character that starts at byte `byte` of utf8 (the number of characters at its end).
    std::size_t character_at(std::size_t byte) const;

    // The positions of characters [begin, end), part of one line, in display order.
    std::vector<std::size_t> display_order(std::size_t begin, std::size_t end) const;
    // Characters [begin, end) of one line in display order, in UTF-8.
    std::string display_line(std::size_t begin, std::size_t end) const;

private:
    friend struct ShapedBuilder;
    // Every character, format characters included, as the algorithm saw them.
    std::u32string all_;
    std::vector<std::uint32_t> types_;
    std::vector<std::int8_t> levels_;
    std::vector<std::uint32_t> base_;  // the direction of each character's line
    std::vector<std::size_t> at_;     // where each of `characters` is in all_
    bool left_to_right_only_ = true;
};

// The runs (each its own face in a paragraph) shaped as one text. Shapes are kept in a
// small cache, so measuring and painting a text in a frame shape it once.
std::shared_ptr<const Shaped> shape(std::span<const std::string_view> runs);
std::shared_ptr<const Shaped> shape(std::string_view text);
// How many texts have been shaped (not found in the cache) so far.
std::size_t texts_shaped();

// The text as it is drawn, each line in display order (see Shaped).
std::string display_form(std::string_view text);

// The last letter, with its marks, of each cut of the text (its first n characters, for
// every n up to max_shaped_characters) as drawn where the text stops there: an Arabic
// letter that joins the next one in the whole text ends a cut in its final or isolated
// form. In logical order.
std::u32string cut_ends(std::string_view text);

// The text with a hair space after each letter, as a spaced heading draws it. A letter
// keeps its marks, and a word of a cursive script (Arabic, Syriac, N'Ko, Mongolian, any
// whose letters join) stays whole, so its letters stay joined and lam with alef stays one.
std::string letter_spaced(std::string_view text);

// The characters of UTF-8 text; an invalid byte is U+FFFD.
std::u32string code_points(std::string_view text);

}  // namespace tollwick::text
