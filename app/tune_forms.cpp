/*
 * Decides which form a tune's text has and turns MIDI files and ringtones into a planned tune.
 * ReadOtherTune asks TuneKindOf first; PLAY input goes back with `other` false, a MIDI file goes
 * through FromMidi, and a ringtone is parsed and planned in place. A failure comes back as one
 * line in `error` with no tune, and nothing is printed here.
 */
#include "app/tune_forms.h"

#include <array>
#include <charconv>
#include <cmath>

#include "engine/midi_file.h"
#include "engine/one_voice.h"
#include "engine/rtttl.h"
#include "engine/tune_player.h"

namespace humtone::app {
namespace {

// "27.5", "261.626": a frequency to the thousandth, whatever the locale.
std::string Hz(double frequency_hz) {
    std::array<char, 64> text{};
    // The shortest text of the rounded value drops trailing zeros: 261.6256 gives 261.626, while
    // 27.5 stays 27.5.
    const double rounded = std::round(frequency_hz * 1000.0) / 1000.0;
    const auto end = std::to_chars(text.data(), text.data() + text.size(), rounded).ptr;
    return std::string(text.data(), end) + " Hz";
}

// Zero takes the plural too: "0 notes".
std::string Count(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A MIDI file counts time either in ticks a quarter note or in ticks of an SMPTE frame; a positive
// ticks_per_quarter marks the first.
std::string Division(const Module1::MidiSong& song) {
    if (song.ticks_per_quarter > 0)
        return Count(static_cast<std::size_t>(song.ticks_per_quarter), "tick", "ticks") + " a quarter note";
    // SMPTE's 29 stands for 30 drop-frame, which runs at 29.97 frames a second, so the bare number
    // would mislead.
    const std::string fps = song.smpte_fps == 29 ? "29.97 (30 drop-frame)" : std::to_string(song.smpte_fps);
    return fps + " frames a second of " +
           Count(static_cast<std::size_t>(song.ticks_per_frame), "tick", "ticks");
}

const char* ChordWords(Module1::ChordMode chords) {
    switch (chords) {
        case Module1::ChordMode::Top:
            return "the highest note of each chord";
        case Module1::ChordMode::Bottom:
            return "the lowest note of each chord";
        case Module1::ChordMode::Arpeggio:
            return "chords in turn";
    }
    // Reached only by a value outside the three modes.
    return "";
}

// The engine numbers notes from another origin than MIDI, so the key is shifted before its
// frequency is looked up.
std::string MidiNoteText(int key) {
    return "MIDI note " + std::to_string(key) + " (" +
           Hz(Module1::NoteFrequencyHz(key - Module1::kMidiNoteOffset)) + ")";
}

// Reads the file, reduces it to one voice, describes both for --verbose, then plans the tune.
// `other` is true from the start, so even a broken MIDI file is reported as one and not parsed as
// PLAY text.
OtherTune FromMidi(const CommandLine& cl, std::string_view input, const std::string& name,
                   const std::function<bool(int)>& countable) {
    OtherTune result{true, std::nullopt, {}, {}};
    const Module1::MidiRead read = Module1::ReadMidiFile(input);
    if (!read.song) {
        result.error = name + ": " + Module1::DescribeMidiError(read.error);
        return result;
    }
    const Module1::MidiSong& song = *read.song;
    // Not const, because its tune is moved out at the end.
    Module1::OneVoice voice = Module1::ReduceToOneVoice(song, cl.voice, countable);
    if (!voice.tune) {
        result.error = name + ": " + voice.error;
        return result;
    }
    std::string summary = name + ": MIDI format " + std::to_string(song.format) + ", " +
                          Count(static_cast<std::size_t>(song.tracks), "track", "tracks") + ", " +
                          Division(song);
    // Tempo sets the length of a quarter note; SMPTE ticks have a fixed length, so tempos go
    // unmentioned there.
    if (song.ticks_per_quarter > 0) {
        summary += ", " + Count(static_cast<std::size_t>(song.tempo_changes), "tempo", "tempos");
    }
    summary += "; plays " + std::to_string(voice.notes_chosen) + " of its " +
               Count(song.notes.size(), "note", "notes") + ", " + ChordWords(cl.voice.chords);
    if (cl.voice.chords == Module1::ChordMode::Arpeggio) {
        summary += " (" + std::to_string(cl.voice.arpeggio_ms) + " ms each)";
    }
    summary += ", for " + MinutesAndSeconds(voice.tune->total);
    result.details.push_back(summary);
    for (const Module1::MovedNote& m : voice.moved) {
        // The sign gives the direction: key 20 played as 32 is 12 / 12 = 1, an octave higher; 32
        // played as 20 gives -1, an octave lower.
        const int octaves = (m.played_key - m.key) / 12;
        const int steps = octaves < 0 ? -octaves : octaves;
        result.details.push_back(MinutesAndSeconds(m.start) + " track " + std::to_string(m.track) +
                                 ", channel " + std::to_string(m.channel) + ": " + MidiNoteText(m.key) +
                                 " is beyond what the timer chip can count; it plays " +
                                 Count(static_cast<std::size_t>(steps), "octave", "octaves") +
                                 (octaves > 0 ? " higher, as " : " lower, as ") + MidiNoteText(m.played_key));
    }
    // The move comes last because the summary above still reads the tune's total.
    result.tune = Module1::PlanTune(std::move(*voice.tune));
    return result;
}

}  // namespace

TuneKind TuneKindOf(const CommandLine& cl, std::string_view input) {
    // A form named by the user skips detection, even if the input looks like another.
    if (cl.tune_kind != TuneKind::Detect) return cl.tune_kind;
    if (Module1::LooksLikeMidiFile(input)) return TuneKind::Midi;
    if (Module1::LooksLikeRtttl(input)) return TuneKind::Rtttl;
    // The fallback: text that neither test recognises is taken as PLAY language, whose parser then
    // reports what is wrong with it.
    return TuneKind::Mml;
}

std::string MinutesAndSeconds(Module1::Seconds at) {
    // Whole milliseconds first, so that all parts come from one cut value: 125,375 ms is 125 s,
    // giving 2 minutes, 5 s and 375 ms. Minutes are not carried into hours: an hour reads
    // "60:00.000".
    const std::int64_t ms = at.ns() / 1'000'000;
    const std::int64_t seconds = ms / 1000;
    std::string text = std::to_string(seconds / 60) + ":";
    const std::int64_t s = seconds % 60;
    const std::int64_t milli = ms % 1000;
    text += (s < 10 ? "0" : "") + std::to_string(s) + ".";
    // Padded by hand to three digits: 7 gives "007", 42 gives "042".
    text += (milli < 100 ? (milli < 10 ? "00" : "0") : "") + std::to_string(milli);
    return text;
}

OtherTune ReadOtherTune(const CommandLine& cl, std::string_view input, const std::string& name,
                        const Module1::TuneParts* arguments, const std::function<bool(int note)>& countable) {
    const TuneKind kind = TuneKindOf(cl, input);
    if (kind == TuneKind::Midi) return FromMidi(cl, input, name, countable);
    // Voice options with no MIDI file are an error. `other` is true here even for PLAY input, so
    // that the caller reports the error and does not go on to parse the text.
    if (cl.voice_given) {
        return {true,
                std::nullopt,
                "--chords, --arpeggio, --channel and --track choose among a MIDI file's notes; " + name +
                    " is " + (kind == TuneKind::Rtttl ? "a ringtone" : "in the PLAY language"),
                {}};
    }
    // A default OtherTune has `other` false and no error, which leaves the input to the caller.
    if (kind == TuneKind::Mml) return {};
    Module1::TuneParse parsed = Module1::ParseRtttl(input);
    std::optional<Module1::PlannedTune> planned;
    // A ringtone can fail twice: in parsing, or, once parsed, in planning, when the plan's
    // `unplayable` replaces the parser's error. Both are described the same way below.
    std::optional<Module1::TuneError> error = parsed.error;
    if (parsed.tune) {
        planned = Module1::PlanTune(std::move(*parsed.tune));
        error = planned->unplayable;
    }
    if (error) {
        return {
            true,
            std::nullopt,
            arguments ? Module1::DescribeTuneError(*error, *arguments) : Module1::DescribeTuneError(*error),
            {}};
    }
    return {true, std::move(planned), {}, {}};
}

}  // namespace humtone::app
