#include "engine/one_voice.h"

#include <algorithm>
#include <array>

namespace humtone::Module1 {
namespace {

__extension__ typedef __int128 Wide;

constexpr int kSemitonesPerOctave = 12;
constexpr int kMaxOctaveMoves = 10;  // MIDI's whole range is less than 11 octaves
constexpr int kMsPerSecond = 1000;
constexpr int kRest = -1;

// What the voice plays from one time to the next: a key as written, or a rest.
struct Segment {
    int key = kRest;
    int played_key = kRest;
    Seconds start;
    Seconds end;
    bool struck = false;  // the key was struck at the start (a note-on there)
    bool slice = false;   // a slice of an arpeggio
    bool restruck_next = false;
};

std::string TrackCount(int tracks) {
    return tracks == 1 ? "1 track" : std::to_string(tracks) + " tracks";
}

class Reducer {
  public:
    Reducer(const MidiSong& song, const VoiceChoice& choice, const std::function<bool(int)>& countable)
        : song_(song), choice_(choice), countable_(countable) {}

    OneVoice run() {
        OneVoice result;
        if (!choose(result)) return result;
        result.notes_chosen = notes_.size();
        if (!sweep()) {
            result.error = error_;
            return result;
        }
        result.tune = build();
        std::stable_sort(moved_.begin(), moved_.end(),
                         [](const MovedNote& a, const MovedNote& b) { return a.start < b.start; });
        result.moved = std::move(moved_);
        return result;
    }

  private:
    bool choose(OneVoice& result) {
        std::array<bool, kMidiChannels + 1> channel_on{};
        if (choice_.channels.empty()) {
            channel_on.fill(true);
            channel_on[kPercussionChannel] = false;
        }
        for (const int channel : choice_.channels) {
            if (channel < 1 || channel > kMidiChannels) {
                result.error = "there is no channel " + std::to_string(channel) + "; channels are 1 to 16";
                return false;
            }
            channel_on[static_cast<std::size_t>(channel)] = true;
        }
        std::vector<bool> track_on(static_cast<std::size_t>(song_.tracks) + 1, choice_.tracks.empty());
        for (const int track : choice_.tracks) {
            if (track < 1 || track > song_.tracks) {
                result.error = "there is no track " + std::to_string(track) + ": the file has " +
                               TrackCount(song_.tracks);
                return false;
            }
            track_on[static_cast<std::size_t>(track)] = true;
        }
        bool percussion_left_out = false;
        for (const MidiNote& note : song_.notes) {
            const bool track_chosen = track_on[static_cast<std::size_t>(note.track)];
            if (channel_on[static_cast<std::size_t>(note.channel)] && track_chosen) {
                notes_.push_back(&note);
                const Seconds track_end = song_.track_lengths[static_cast<std::size_t>(note.track - 1)];
                if (end_ < track_end) end_ = track_end;
            } else if (track_chosen && note.channel == kPercussionChannel && choice_.channels.empty()) {
                percussion_left_out = true;
            }
        }
        if (notes_.empty()) {
            result.error =
                song_.notes.empty() ? "the file has no notes" : "no notes in the channels and tracks chosen";
            if (percussion_left_out) {
                result.error += " (channel 10, the percussion, plays only when --channel names it)";
            }
            return false;
        }
        return true;
    }

    // The key the chip plays for a written one: itself, or the nearest octave it can count.
    std::optional<int> playedKey(int key) {
        int& cached = played_[static_cast<std::size_t>(key)];
        if (cached != 0) return cached > 0 ? std::optional<int>(cached - 1) : std::nullopt;
        const auto fits = [this](int k) {
            const int note = k - kMidiNoteOffset;
            return note >= kLowestNote && note <= kHighestTuneNote && countable_(note);
        };
        std::optional<int> found;
        if (fits(key)) found = key;
        for (int octaves = 1; !found && octaves <= kMaxOctaveMoves; ++octaves) {
            for (const int sign : {1, -1}) {
                const int k = key + sign * octaves * kSemitonesPerOctave;
                if (fits(k)) {
                    found = k;
                    break;
                }
            }
        }
        cached = found ? *found + 1 : -1;
        return found;
    }

    bool fail(std::string what) {
        error_ = std::move(what);
        return false;
    }

    bool tooMany() {
        return fail("the tune has more than " + std::to_string(kMaxVoiceEvents) +
                    " notes, slices and rests for one voice; try a longer --arpeggio or another --chords");
    }

    // Appends what plays from start to end, joined to the segment before when it goes on sounding.
    bool emit(int key, Seconds start, Seconds end, bool struck, bool slice = false) {
        int played = kRest;
        if (key != kRest) {
            const std::optional<int> fitted = playedKey(key);
            if (!fitted) {
                return fail("the timer chip can count no octave of MIDI note " + std::to_string(key));
            }
            played = *fitted;
            if (played != key) reportMoved(key, played);
        }
        if (last_ && last_->played_key == played) {
            if (played == kRest || !struck) {
                last_->end = end;
                return true;
            }
            last_->restruck_next = true;
        }
        if (last_ && uncoveredForAnInstant(*last_)) {
            last_->key = kRest;
            last_->played_key = kRest;
            last_->restruck_next = false;  // a rest has nothing to release
            if (played == kRest) {
                last_->end = end;
                return true;
            }
        }
        if (last_ && !flush()) return false;
        if (events_.size() >= kMaxVoiceEvents) return tooMany();
        last_ = Segment{key, played, start, end, struck, slice, false};
        return true;
    }

    // A note that was not struck where it begins, but sounds only because the chosen note let go, for
    // less than kShortestUncoveredNote: the gap between two notes of a line (files often end each
    // note a tick before the next), not music. It is a rest. Arpeggio slices are short by design.
    static bool uncoveredForAnInstant(const Segment& s) {
        if (s.played_key == kRest || s.struck || s.slice) return false;
        const std::optional<Seconds> length = Add(s.end, {-s.start.num, s.start.den});
        return length && *length < kShortestUncoveredNote;
    }

    // The segment before, grown to its end, into the tune's events: only the last one is kept as a
    // segment, so the voice takes no more memory than its tune.
    bool flush() {
        const Segment& s = *last_;
        const std::optional<Seconds> length = Add(s.end, {-s.start.num, s.start.den});
        if (!length) return fail("the tune's times no longer count exactly");
        Seconds sounding = s.played_key == kRest ? Seconds{0, 1} : *length;
        if (s.restruck_next) sounding = SoundingBeforeRestrike(*length);
        const int note = s.played_key == kRest ? kRestNote : s.played_key - kMidiNoteOffset;
        if (note == kRestNote && !events_.empty() && events_.back().isRest()) {
            const std::optional<Seconds> longer = Add(events_.back().length, *length);
            if (!longer) return fail("the tune's times no longer count exactly");
            events_.back().length = *longer;
        } else {
            events_.push_back({note, s.start, *length, sounding, 0, 0});
        }
        last_.reset();
        return true;
    }

    // Each chosen note is looked at here once at most, whatever the slices of its key.
    void reportMoved(int key, int played) {
        std::vector<std::size_t>& waiting = unreported_[static_cast<std::size_t>(key)];
        for (const std::size_t index : waiting) {
            if (ended_[index]) continue;  // it ended before its key was heard
            const MidiNote& note = *notes_[index];
            moved_.push_back({note.start, note.track, note.channel, note.key, played});
        }
        waiting.clear();
    }

    // The keys sounding, from the highest down.
    std::vector<int> soundingKeys() const {
        std::vector<int> keys;
        for (int key = kHighestMidiKey; key >= 0; --key) {
            if (sounding_[static_cast<std::size_t>(key)] > 0) keys.push_back(key);
        }
        return keys;
    }

    bool arpeggio(const std::vector<int>& keys, const std::vector<int>& struck, Seconds from, Seconds to) {
        // The cycle begins with the highest key struck now, else the key that sounds on, else the top.
        std::size_t first = 0;
        bool first_struck = false;
        const int previous = last_ ? last_->key : kRest;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (std::find(struck.begin(), struck.end(), keys[i]) != struck.end()) {
                first = i;
                first_struck = true;
                break;
            }
        }
        if (!first_struck) {
            const auto on = std::find(keys.begin(), keys.end(), previous);
            if (on != keys.end()) first = static_cast<std::size_t>(on - keys.begin());
        }
        const Seconds slice{choice_.arpeggio_ms, kMsPerSecond};
        // The slices to come, counted before they are made: (to - from) / slice, rounded up.
        const std::optional<Seconds> span = Add(to, {-from.num, from.den});
        if (!span) return fail("the tune's times no longer count exactly");
        const Wide whole = static_cast<Wide>(span->num) * kMsPerSecond;
        const Wide per = static_cast<Wide>(span->den) * choice_.arpeggio_ms;
        if ((whole + per - 1) / per > static_cast<Wide>(kMaxVoiceEvents)) return tooMany();
        Seconds at = from;
        for (std::size_t i = 0; at < to; ++i) {
            const std::optional<Seconds> next = Add(at, slice);
            if (!next) return fail("the tune's times no longer count exactly");
            const Seconds end = *next < to ? *next : to;
            if (!emit(keys[(first + i) % keys.size()], at, end, i == 0 && first_struck, true)) return false;
            at = end;
        }
        return true;
    }

    // Walks the times where what sounds changes: the notes' starts, in their order already, and their
    // ends, sorted in place (no copy of every boundary: a file of notes that all overlap stays small).
    bool sweep() {
        std::vector<std::pair<Seconds, std::size_t>> ends;
        ends.reserve(notes_.size());
        for (std::size_t i = 0; i < notes_.size(); ++i) ends.emplace_back(notes_[i]->end, i);
        std::sort(ends.begin(), ends.end());
        ended_.assign(notes_.size(), false);
        events_.reserve(std::min(notes_.size() * 2 + 2, kMaxVoiceEvents));  // a note and a rest after each
        const Seconds first = notes_.front()->start;
        if (Seconds{0, 1} < first && !emit(kRest, {0, 1}, first, false)) return false;
        std::vector<int> struck;
        std::size_t next_start = 0;
        std::size_t next_end = 0;
        const auto next_time = [&]() -> std::optional<Seconds> {
            if (next_start < notes_.size() && notes_[next_start]->start < ends[next_end].first) {
                return notes_[next_start]->start;
            }
            return next_end < ends.size() ? std::optional<Seconds>(ends[next_end].first) : std::nullopt;
        };
        for (std::optional<Seconds> time = next_time(); time;) {
            const Seconds at = *time;
            struck.clear();
            for (; next_end < ends.size() && ends[next_end].first == at; ++next_end) {
                const std::size_t note = ends[next_end].second;
                --sounding_[static_cast<std::size_t>(notes_[note]->key)];
                ended_[note] = true;
            }
            for (; next_start < notes_.size() && notes_[next_start]->start == at; ++next_start) {
                const int key = notes_[next_start]->key;
                ++sounding_[static_cast<std::size_t>(key)];
                unreported_[static_cast<std::size_t>(key)].push_back(next_start);
                struck.push_back(key);
            }
            time = next_time();
            if (!time) break;  // every note has ended
            const Seconds to = *time;
            const std::vector<int> keys = soundingKeys();
            bool ok = true;
            if (keys.empty()) {
                ok = emit(kRest, at, to, false);
            } else if (keys.size() == 1 || choice_.chords != ChordMode::Arpeggio) {
                const int key = choice_.chords == ChordMode::Bottom ? keys.back() : keys.front();
                ok = emit(key, at, to, std::find(struck.begin(), struck.end(), key) != struck.end());
            } else {
                ok = arpeggio(keys, struck, at, to);
            }
            if (!ok) return false;
        }
        if (last_->end < end_ && !emit(kRest, last_->end, end_, false)) return false;
        return flush();
    }

    Tune build() {
        Tune tune;
        tune.events = std::move(events_);
        tune.total = end_;
        return tune;
    }

    const MidiSong& song_;
    const VoiceChoice& choice_;
    const std::function<bool(int)>& countable_;
    std::vector<const MidiNote*> notes_;
    std::array<int, kHighestMidiKey + 1> sounding_{};  // how many chosen notes hold each key
    // Chosen notes whose key has not played since they began: a move is reported once, when heard.
    std::array<std::vector<std::size_t>, kHighestMidiKey + 1> unreported_{};
    std::vector<bool> ended_;
    std::array<int, kHighestMidiKey + 1> played_{};  // 0 unknown, -1 none, else the played key + 1
    // The voice ends where the last of the tracks it plays from ends: a track of tempo changes alone
    // may end much later (abc2midi ends it at the sum of its voices' lengths).
    Seconds end_{0, 1};
    std::optional<Segment> last_;  // what plays last, still growing
    std::vector<TuneEvent> events_;
    std::vector<MovedNote> moved_;
    std::string error_;
};

}  // namespace

OneVoice ReduceToOneVoice(const MidiSong& song, const VoiceChoice& choice,
                          const std::function<bool(int note)>& countable) {
    return Reducer(song, choice, countable).run();
}

}  // namespace humtone::Module1
