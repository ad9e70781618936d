/*
 * Turns ringtone text into a tune in two passes. The first moves one cursor through the text, past
 * the name, through the defaults and then the notes, and collects pitches and lengths. The second
 * lays those notes end to end with exact fractions and shortens the ones that repeat. The defaults
 * have to be read first, because a note that omits its duration or octave takes theirs. The first
 * error ends the parse and comes back in place of a tune.
 */
#include "engine/rtttl.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

namespace humtone::Module1 {
namespace {

constexpr long kDefaultDuration = 4;
constexpr long kDefaultOctave = 6;
constexpr long kDefaultBeats = 63;
constexpr long kLowestOctave = 4;
constexpr long kHighestOctave = 7;
constexpr long kMaxBeats = 900;
constexpr long kLargeNumber = 1'000'000;  // digits beyond every range stop counting here
// A whole note lasts four beats: 240 / (b * d) seconds for duration d.
constexpr std::int64_t kWholeNoteBeatSeconds = 240;
// The tune's note number of C in octave o is 12 * o - 11: the A of octave 4 (440 Hz) is note 46.
constexpr int kOctaveToNote = 11;

// Semitones above C of the letters a..h (h is the German b).
constexpr std::array<int, 8> kLetterSemitone = {9, 11, 0, 2, 4, 5, 7, 11};

// Zero is refused here, which also keeps the divisor of the length in note() above zero.
bool IsDuration(long d) {
    return d == 1 || d == 2 || d == 4 || d == 8 || d == 16 || d == 32;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// In an optional, a filled value means stop and pass the error up; an empty one means the step
// succeeded.
struct Failed {
    TuneError error;
};

class Parser {
  public:
    explicit Parser(std::string_view text) : text_(text) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\n') line_starts_.push_back(i + 1);
        }
    }

    TuneParse run() {
        if (std::optional<Failed> f = parse()) return {std::nullopt, f->error};
        Tune tune;
        Seconds at{0, 1};
        for (std::size_t i = 0; i < notes_.size(); ++i) {
            const Note& n = notes_[i];
            Seconds sounding = n.note == kRestNote ? Seconds{0, 1} : n.length;
            // Looking one note ahead is why this waits until all notes are read. Pitches are
            // compared, not spellings, so e# before f counts as a repeat, while a rest between two
            // equal notes leaves the first at full length.
            if (n.note != kRestNote && i + 1 < notes_.size() && notes_[i + 1].note == n.note) {
                sounding = SoundingBeforeRestrike(n.length);
            }
            tune.events.push_back({n.note, at, n.length, sounding, n.line, n.column});
            // One tempo holds for the whole ringtone, so the denominator of the sum divides b * 32
            // and is at most 28800, however many notes are added.
            const std::optional<Seconds> next = Add(at, n.length);
            if (!next) return {std::nullopt, {n.line, n.column, "a ringtone whose times count exactly"}};
            at = *next;
        }
        tune.total = at;
        return {std::move(tune), {}};
    }

  private:
    struct Note {
        int note;
        Seconds length;
        std::size_t line;
        std::size_t column;
    };

    // The line and column (1-based) of a byte of the text.
    std::pair<std::size_t, std::size_t> where(std::size_t offset) const {
        const auto after = std::upper_bound(line_starts_.begin(), line_starts_.end(), offset);
        const auto line = static_cast<std::size_t>(after - line_starts_.begin());
        return {line, offset - *(after - 1) + 1};
    }

    Failed failAt(std::size_t offset, std::string expected) const {
        const auto [line, column] = where(offset);
        return {{line, column, std::move(expected)}};
    }

    bool atEnd() const { return pos_ >= text_.size(); }
    // The end of the text reads as a zero character, which matches nothing the grammar accepts, so
    // callers can compare without testing for the end first.
    char peek() const { return atEnd() ? '\0' : Lower(text_[pos_]); }
    void blanks() {
        while (!atEnd() && IsBlank(text_[pos_])) ++pos_;
    }

    // Without a digit at the cursor the result is empty and the cursor stays put, so a caller can
    // fall back to a default.
    std::optional<long> number() {
        if (atEnd() || text_[pos_] < '0' || text_[pos_] > '9') return std::nullopt;
        long value = 0;
        while (!atEnd() && text_[pos_] >= '0' && text_[pos_] <= '9') {
            // Capping at every digit keeps the product below about ten million, so no run of
            // digits overflows, and the capped value still fails each range check.
            value = std::min(value * 10 + (text_[pos_] - '0'), kLargeNumber);
            ++pos_;
        }
        return value;
    }

    std::optional<Failed> parse() {
        const std::size_t colon = text_.find(':');
        if (colon == std::string_view::npos) {
            return failAt(text_.size(), "a colon after the ringtone's name (name:d=4,o=6,b=63:notes)");
        }
        pos_ = colon + 1;
        if (auto f = defaults()) return f;
        return notes();
    }

    std::optional<Failed> defaults() {
        blanks();
        // An empty section, as in name::c, keeps all three built-in defaults. After a comma
        // another key is required, so d=4,: is an error. A repeated key overwrites the earlier
        // value.
        if (peek() == ':') {
            ++pos_;
            return std::nullopt;
        }
        for (;;) {
            blanks();
            const std::size_t key_at = pos_;
            const char key = peek();
            if (key != 'd' && key != 'o' && key != 'b') {
                return failAt(key_at, "d=, o= or b= in the defaults");
            }
            ++pos_;
            blanks();
            if (peek() != '=') return failAt(pos_, std::string("= after ") + key);
            ++pos_;
            blanks();
            const std::size_t value_at = pos_;
            const std::optional<long> value = number();
            if (key == 'd') {
                if (!value || !IsDuration(*value)) {
                    return failAt(value_at, "a duration of 1, 2, 4, 8, 16 or 32 after d=");
                }
                duration_ = *value;
            } else if (key == 'o') {
                if (!value || *value < kLowestOctave || *value > kHighestOctave) {
                    return failAt(value_at, "an octave from 4 to 7 after o=");
                }
                octave_ = *value;
            } else {
                if (!value || *value < 1 || *value > kMaxBeats) {
                    return failAt(value_at, "beats a minute from 1 to 900 after b=");
                }
                beats_ = *value;
            }
            blanks();
            if (peek() == ':') {
                ++pos_;
                return std::nullopt;
            }
            if (peek() != ',') return failAt(pos_, "a comma between the defaults, or a colon after them");
            ++pos_;
        }
    }

    std::optional<Failed> notes() {
        for (;;) {
            blanks();
            if (atEnd()) return std::nullopt;  // no notes at all, or a comma after the last one
            if (auto f = note()) return f;
            blanks();
            if (atEnd()) return std::nullopt;
            if (peek() != ',') return failAt(pos_, "a comma between notes");
            ++pos_;
        }
    }

    std::optional<Failed> note() {
        const std::size_t start = pos_;
        long duration = duration_;
        if (const std::optional<long> d = number()) {
            if (!IsDuration(*d)) return failAt(start, "a duration of 1, 2, 4, 8, 16 or 32");
            duration = *d;
        }
        const std::size_t letter_at = pos_;
        const char letter = peek();
        const bool rest = letter == 'p';
        if (!rest && (letter < 'a' || letter > 'h')) {
            return failAt(letter_at, "a note (c, d, e, f, g, a, b, h) or p for a rest");
        }
        ++pos_;
        int semitone = rest ? 0 : kLetterSemitone[static_cast<std::size_t>(letter - 'a')];
        // A rest leaves the # unread, so p# fails in notes() as a missing comma.
        if (!rest && peek() == '#') {
            ++semitone;
            ++pos_;
        }
        bool dotted = false;
        if (peek() == '.') {
            dotted = true;
            ++pos_;
        }
        long octave = octave_;
        const std::size_t octave_at = pos_;
        if (const std::optional<long> o = number()) {
            if (*o < kLowestOctave || *o > kHighestOctave) return failAt(octave_at, "an octave from 4 to 7");
            octave = *o;
        }
        if (peek() == '.') {
            // The dot may stand on either side of the octave but counts once: c.6 and c6. are
            // equal, c.6. is refused.
            if (dotted) return failAt(pos_, "one dot at most");
            dotted = true;
            ++pos_;
        }
        // The divisor lies between 1 and 28800, so neither result can be empty and both are read
        // unchecked. With b=63 and d=4 this is 240/252 = 20/21 s, or 10/7 s dotted.
        Seconds length = *Ratio(kWholeNoteBeatSeconds, beats_ * duration);
        if (dotted) length = *Multiply(length, {3, 2});
        // For c#6 this gives 72 + 1 - 11 = 62. Pitches run from 37 (c4) to 85 (b#7), so none
        // collides with the rest's 0.
        const int number = rest ? kRestNote : static_cast<int>(octave) * 12 + semitone - kOctaveToNote;
        const auto [line, column] = where(start);
        notes_.push_back({number, length, line, column});
        return std::nullopt;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    // Fixed once defaults() returns: a note's own duration or octave goes into a local and does
    // not carry over to the next note.
    long duration_ = kDefaultDuration;
    long octave_ = kDefaultOctave;
    long beats_ = kDefaultBeats;
    std::vector<Note> notes_;
    std::vector<std::size_t> line_starts_{0};  // the offset where each line begins
};

}  // namespace

// Checks the form only: x::? passes here, yet ParseRtttl reports an error for it.
bool LooksLikeRtttl(std::string_view text) {
    const std::size_t first = text.find(':');
    return first != std::string_view::npos && text.find(':', first + 1) != std::string_view::npos;
}

TuneParse ParseRtttl(std::string_view text) {
    return Parser(text).run();
}

}  // namespace humtone::Module1
