#include "engine/tune.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numeric>

namespace humtone::Module1 {
namespace {

__extension__ typedef __int128 Wide;  // products of two 64-bit terms, exact

std::optional<Seconds> Reduced(Wide num, Wide den) {
    if (den < 0) {
        num = -num;
        den = -den;
    }
    Wide a = num < 0 ? -num : num;
    Wide b = den;
    constexpr Wide kMax64 = UINT64_MAX;
    if (a <= kMax64 && b <= kMax64) {
        // The common case, and the quick one: a 128-bit division is a library call, many times slower.
        a = std::gcd(static_cast<std::uint64_t>(a), static_cast<std::uint64_t>(b));
    } else {
        while (b != 0) {
            const Wide r = a % b;
            a = b;
            b = r;
        }
    }
    if (a > 1) {
        num /= a;
        den /= a;
    }
    constexpr Wide kMax = INT64_MAX;
    if (den == 0 || num > kMax || num < -kMax || den > kMax) return std::nullopt;
    return Seconds{static_cast<std::int64_t>(num), static_cast<std::int64_t>(den)};
}

constexpr int kDefaultOctave = 4;
constexpr int kHighestOctave = 6;
constexpr int kDefaultLength = 4;  // a quarter note
constexpr int kMaxLength = 64;
constexpr int kDefaultTempo = 120;  // quarter notes per minute
constexpr int kMinTempo = 32;
constexpr int kMaxTempo = 255;
// A whole note lasts 4 quarter notes of 60/T seconds: 240 / (T * L) seconds for length L.
constexpr std::int64_t kWholeNoteBeatSeconds = 240;

// Semitones above C of the letters A..G.
constexpr std::array<int, 7> kLetterSemitone = {9, 11, 0, 2, 4, 5, 7};

// One character of the text that counts, with where it stands.
struct Symbol {
    char c;  // upper case
    std::size_t line;
    std::size_t column;
};

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v' || c == '\n';
}

// The parser reads the text where it lies, a cursor on the next character that counts: no copy of
// the text, so that its memory is the tune's events alone.
class Parser {
  public:
    explicit Parser(std::string_view text) : text_(text) { skipBlanks(); }

    TuneParse run() {
        Tune tune;
        while (!atEnd()) {
            const Symbol at = take();
            std::optional<TuneError> error = command(at, tune);
            if (error) return {std::nullopt, *error};
        }
        tune.total = time_;
        return {std::move(tune), {}};
    }

  private:
    bool atEnd() const { return pos_ >= text_.size(); }

    // The character at the cursor (at the end: a blank where the text ends).
    Symbol current() const {
        const char raw = atEnd() ? ' ' : text_[pos_];
        const char upper = raw >= 'a' && raw <= 'z' ? static_cast<char>(raw - 'a' + 'A') : raw;
        return {upper, line_, column_};
    }

    // The character at the cursor, which then moves on to the next one that counts.
    Symbol take() {
        const Symbol at = current();
        ++pos_;
        ++column_;
        skipBlanks();
        return at;
    }

    void skipBlanks() {
        for (; pos_ < text_.size() && IsBlank(text_[pos_]); ++pos_) {
            if (text_[pos_] == '\n') {
                ++line_;
                column_ = 1;
            } else {
                ++column_;
            }
        }
    }

    TuneError errorHere(std::string expected) const { return {line_, column_, std::move(expected)}; }
    static TuneError errorAt(const Symbol& s, std::string expected) {
        return {s.line, s.column, std::move(expected)};
    }

    bool peek(char c) const { return !atEnd() && current().c == c; }
    bool peekDigit() const { return !atEnd() && text_[pos_] >= '0' && text_[pos_] <= '9'; }

    // BASIC's PLAY takes a number from a variable as "=name;"; a tune here has no variables.
    TuneError variableError(std::string expected) const {
        return errorHere(std::move(expected) +
                         "; =name; (a number from a variable) has no meaning in a tune");
    }

    // Digits at the cursor: nothing when there are none; a value too large for any command reads as
    // one beyond every range, so that the range check names it.
    std::optional<long> number() {
        if (!peekDigit()) return std::nullopt;
        long value = 0;
        while (peekDigit()) value = std::min<long>(value * 10 + (take().c - '0'), 1'000'000);
        return value;
    }

    // A number in lo..hi after the command at `cmd`; the error names the number (or where it is missing).
    std::optional<TuneError> rangedNumber(const Symbol& cmd, long lo, long hi, const char* what, long& out) {
        const std::string expected = std::string(what) + " from " + std::to_string(lo) + " to " +
                                     std::to_string(hi) + " after " + std::string(1, cmd.c);
        if (peek('=')) return variableError(expected);
        const Symbol at = current();
        const auto value = number();
        if (!value) return errorHere(expected);
        if (*value < lo || *value > hi) return errorAt(at, expected);
        out = *value;
        return std::nullopt;
    }

    // The dots after a note or rest, applied to its length in seconds.
    std::optional<TuneError> dots(Seconds& length) {
        while (peek('.')) {
            const Symbol dot = take();
            const auto longer = Multiply(length, {3, 2});
            if (!longer) return errorAt(dot, "fewer dots: the note's length no longer counts exactly");
            length = *longer;
        }
        return std::nullopt;
    }

    Seconds lengthOf(long divisions) const {
        return *Reduced(kWholeNoteBeatSeconds, static_cast<Wide>(tempo_) * divisions);
    }

    std::optional<TuneError> append(const Symbol& at, int note, Seconds length, Tune& tune) {
        Seconds sounding{0, 1};
        if (note != kRestNote) {
            const auto part = Multiply(length, articulation_);
            if (!part) return errorAt(at, "a shorter note: its length no longer counts exactly");
            sounding = *part;
        }
        const auto next = Add(time_, length);
        if (!next) {
            return errorAt(at, "a tune whose times count exactly; this one has too many changes of tempo");
        }
        tune.events.push_back({note, time_, length, sounding, at.line, at.column});
        time_ = *next;
        return std::nullopt;
    }

    std::optional<TuneError> command(const Symbol& at, Tune& tune) {
        const char c = at.c;
        if (c >= 'A' && c <= 'G') return letterNote(at, tune);
        long value = 0;
        switch (c) {
            case 'N': {
                if (auto e = rangedNumber(at, kRestNote, kHighestNote, "a note", value)) return e;
                Seconds length = lengthOf(length_);
                if (auto e = dots(length)) return e;
                return append(at, static_cast<int>(value), length, tune);
            }
            case 'P':
            case 'R': {
                if (auto e = rangedNumber(at, 1, kMaxLength, "a length", value)) return e;
                Seconds length = lengthOf(value);
                if (auto e = dots(length)) return e;
                return append(at, kRestNote, length, tune);
            }
            case 'O':
                if (auto e = rangedNumber(at, 0, kHighestOctave, "an octave", value)) return e;
                octave_ = static_cast<int>(value);
                return std::nullopt;
            case 'L':
                if (auto e = rangedNumber(at, 1, kMaxLength, "a length", value)) return e;
                length_ = value;
                return std::nullopt;
            case 'T':
                if (auto e = rangedNumber(at, kMinTempo, kMaxTempo, "a tempo", value)) return e;
                tempo_ = value;
                return std::nullopt;
            case '>':
                octave_ = std::min(octave_ + 1, kHighestOctave);
                return std::nullopt;
            case '<':
                octave_ = std::max(octave_ - 1, 0);
                return std::nullopt;
            case 'M':
                return mode();
            case 'X':
                return errorAt(at,
                               "a note or a command; X (play a string variable) has no meaning in a tune");
            case '=':
                return errorAt(
                    at, "a note or a command; =name; (a number from a variable) has no meaning in a tune");
            default:
                return errorAt(at, "a note (A to G, N) or a command (O < > L P R T M)");
        }
    }

    std::optional<TuneError> mode() {
        const std::string expected = "N, L, S, F or B after M";
        if (atEnd()) return errorHere(expected);
        switch (current().c) {
            case 'N':
                articulation_ = {7, 8};
                break;
            case 'L':
                articulation_ = {1, 1};
                break;
            case 'S':
                articulation_ = {3, 4};
                break;
            case 'F':  // foreground and background: the program always waits for the tune
            case 'B':
                break;
            default:
                return errorHere(expected);
        }
        take();
        return std::nullopt;
    }

    std::optional<TuneError> letterNote(const Symbol& at, Tune& tune) {
        int semitone = kLetterSemitone[static_cast<std::size_t>(at.c - 'A')];
        if (peek('#') || peek('+')) {
            ++semitone;
            take();
        } else if (peek('-')) {
            --semitone;
            take();
        }
        // C- and B# cross into the neighbouring octave.
        const int note = octave_ * 12 + semitone + 1;
        if (note < kLowestNote || note > kHighestNote) {
            return errorAt(at, "a note from the C of octave 0 to the B of octave 6");
        }
        long divisions = length_;
        if (peek('=')) return variableError("a length from 1 to 64 after the note");
        const Symbol length_at = current();
        if (const auto value = number()) {
            if (*value < 1 || *value > kMaxLength) {
                return errorAt(length_at, "a length from 1 to 64 after the note");
            }
            divisions = *value;
        }
        Seconds length = lengthOf(divisions);
        if (auto e = dots(length)) return e;
        return append(at, note, length, tune);
    }

    std::string_view text_;
    std::size_t pos_ = 0;  // in text_: the next character that counts, or its end
    std::size_t line_ = 1;
    std::size_t column_ = 1;
    int octave_ = kDefaultOctave;
    long length_ = kDefaultLength;
    long tempo_ = kDefaultTempo;
    Seconds articulation_{7, 8};  // MN
    Seconds time_{0, 1};
};

}  // namespace

std::int64_t Seconds::ns() const {
    const Wide scaled = static_cast<Wide>(num) * 1'000'000'000;
    const Wide half = den / 2;
    return static_cast<std::int64_t>((scaled >= 0 ? scaled + half : scaled - half) / den);
}

std::optional<Seconds> Add(Seconds a, Seconds b) {
    return Reduced(static_cast<Wide>(a.num) * b.den + static_cast<Wide>(b.num) * a.den,
                   static_cast<Wide>(a.den) * b.den);
}

std::optional<Seconds> Multiply(Seconds a, Seconds b) {
    return Reduced(static_cast<Wide>(a.num) * b.num, static_cast<Wide>(a.den) * b.den);
}

std::optional<Seconds> Ratio(std::int64_t num, std::int64_t den) {
    return Reduced(num, den);
}

std::strong_ordering operator<=>(const Seconds& a, const Seconds& b) {
    // Both denominators are positive, so cross products compare as the values do.
    return static_cast<Wide>(a.num) * b.den <=> static_cast<Wide>(b.num) * a.den;
}

Seconds SoundingBeforeRestrike(Seconds length) {
    const std::optional<Seconds> eighth = Multiply(length, {1, 8});
    if (!eighth) return length;
    const Seconds gap = *eighth < kRestrikeGap ? *eighth : kRestrikeGap;
    return Add(length, {-gap.num, gap.den}).value_or(length);
}

double NoteFrequencyHz(int note) {
    return kConcertAHz * std::exp2((note - kConcertA) / 12.0);
}

std::string NoteName(int note) {
    static constexpr std::array<const char*, 12> kNames = {"C",  "C#", "D",  "D#", "E",  "F",
                                                           "F#", "G",  "G#", "A",  "A#", "B"};
    if (note < kLowestNote || note > kHighestTuneNote) return "rest";
    return std::string(kNames[static_cast<std::size_t>((note - 1) % 12)]) + std::to_string((note - 1) / 12);
}

TuneParse ParseTune(std::string_view text) {
    return Parser(text).run();
}

TuneParts JoinTuneParts(const std::vector<std::string>& parts) {
    TuneParts joined;
    for (const std::string& part : parts) {
        if (!joined.first_lines.empty()) {
            joined.text += '\n';
            ++joined.last_line;
        }
        joined.first_lines.push_back(joined.last_line);
        joined.text += part;
        joined.last_line += static_cast<std::size_t>(std::count(part.begin(), part.end(), '\n'));
    }
    return joined;
}

std::string DescribeTuneError(const TuneError& error, const TuneParts& parts) {
    // The last part that begins on or before the error's line holds it.
    const auto after = std::upper_bound(parts.first_lines.begin(), parts.first_lines.end(), error.line);
    const auto index =
        static_cast<std::size_t>(std::max<std::ptrdiff_t>(after - parts.first_lines.begin(), 1) - 1);
    const std::size_t first_line = parts.first_lines.empty() ? 1 : parts.first_lines[index];
    const std::size_t last_line =
        index + 1 < parts.first_lines.size() ? parts.first_lines[index + 1] - 1 : parts.last_line;
    std::string where;
    if (parts.first_lines.size() > 1) where = "argument " + std::to_string(index + 1) + ", ";
    // A part of one line names no line.
    if (last_line != first_line) where += "line " + std::to_string(error.line - first_line + 1) + ", ";
    return where + "column " + std::to_string(error.column) + ": expected " + error.expected;
}

std::string DescribeTuneError(const TuneError& error) {
    return "line " + std::to_string(error.line) + ", column " + std::to_string(error.column) + ": expected " +
           error.expected;
}

}  // namespace humtone::Module1
