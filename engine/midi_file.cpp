#include "engine/midi_file.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace humtone::Module1 {
namespace {

__extension__ typedef __int128 Wide;

constexpr std::string_view kHeaderId = "MThd";
constexpr std::string_view kTrackId = "MTrk";
constexpr std::size_t kChunkHeaderBytes = 8;
constexpr std::uint32_t kHeaderDataBytes = 6;
constexpr std::int64_t kDefaultTempoUs = 500'000;  // a quarter note a half second: 120 per minute
constexpr std::int64_t kMicrosecondsPerSecond = 1'000'000;
constexpr int kMaxQuantityBytes = 4;  // a variable-length quantity holds at most 28 bits
// No file within kMaxMidiSeconds reaches this tick: the shortest tick is 1 µs over 32767 ticks per
// quarter note, and 2^52 of those are 38 hours. Checking each sum against it keeps ticks and their
// products with a tempo (below 2^24) far inside 128 bits.
constexpr std::int64_t kMaxTick = std::int64_t{1} << 52;
// 30 drop-frame time code runs at 30000 / 1001 frames a second.
constexpr std::int64_t kDropFrameNum = 30000;
constexpr std::int64_t kDropFrameDen = 1001;

enum : std::uint8_t {
    kNoteOff = 0x80,
    kNoteOn = 0x90,
    kProgramChange = 0xC0,
    kChannelPressure = 0xD0,
    kSystemExclusive = 0xF0,
    kEscape = 0xF7,
    kMeta = 0xFF,
    kMetaEndOfTrack = 0x2F,
    kMetaTempo = 0x51,
};

std::string Hex(unsigned value) {
    std::array<char, 8> text{};
    std::snprintf(text.data(), text.size(), "0x%02X", value);
    return text.data();
}

// A note as it is read: its ticks, until the tempo map gives it seconds.
struct TickNote {
    std::int64_t start = 0;
    std::int64_t end = 0;
    int key = 0;
    int channel = 0;  // 0..15 in the file
    int track = 0;    // 0-based
};

struct TempoChange {
    std::int64_t tick = 0;
    std::int64_t us_per_quarter = 0;
    int track = 0;
    std::size_t order = 0;  // within its track
};

// A key of one channel within one track: how many note-ons hold it, and since when it sounds.
struct HeldKey {
    int holds = 0;
    std::int64_t since = 0;
};

// Every key of every channel, shared by the tracks in turn: each track leaves it as it found it,
// so that a file of many tracks costs no more than its events.
struct Keyboard {
    std::array<std::array<HeldKey, kHighestMidiKey + 1>, kMidiChannels> keys{};
    std::vector<std::pair<int, int>> touched;  // (channel, key) struck in the current track
};

struct Failure {
    MidiError error;
};

class TrackReader {
  public:
    TrackReader(std::string_view file, std::size_t begin, std::size_t end, int track, Keyboard& keyboard)
        : file_(file), pos_(begin), end_(end), track_(track), keyboard_(keyboard) {}

    // Reads the track's events, its notes into `notes` and its tempo changes into `tempi`, and gives
    // the tick it ends on; or says where it went wrong.
    std::optional<Failure> run(std::vector<TickNote>& notes, std::vector<TempoChange>& tempi,
                               std::int64_t& end_tick) {
        std::uint8_t status = 0;  // the running status: 0 until a channel event sets it
        std::size_t order = 0;
        while (pos_ < end_) {
            std::int64_t delta = 0;
            if (auto f = quantity(delta)) return f;
            tick_ += delta;
            if (tick_ > kMaxTick) return fail(pos_, "the track lasts longer than " + Hours());
            if (pos_ >= end_) return fail(pos_, "the track ends inside an event");
            const std::size_t event_at = pos_;
            std::uint8_t byte = at(pos_);
            if (byte < 0x80) {
                // Running status: the data begins at once, under the last channel event's status.
                if (status == 0) {
                    return fail(event_at, "a data byte (" + Hex(byte) + ") where an event's status belongs");
                }
                byte = status;
            } else {
                ++pos_;
            }
            if (byte == kMeta) {
                bool ended = false;
                if (auto f = meta(tempi, order, ended)) return f;
                if (ended) break;
                continue;
            }
            if (byte == kSystemExclusive || byte == kEscape) {
                std::int64_t length = 0;
                if (auto f = quantity(length)) return f;
                if (auto f = skip(length, "a system exclusive event")) return f;
                continue;
            }
            if (byte >= 0xF0) {
                return fail(event_at, "a status byte (" + Hex(byte) + ") that has no place in a MIDI file");
            }
            status = byte;
            if (auto f = channelEvent(byte, notes)) return f;
        }
        // Keys still held sound until the track's end.
        for (const auto& [channel, key] : keyboard_.touched) {
            HeldKey& held = keyboard_.keys[static_cast<std::size_t>(channel)][static_cast<std::size_t>(key)];
            if (held.holds > 0) close(held, key, channel, notes);
            held = {};
        }
        keyboard_.touched.clear();
        end_tick = tick_;
        return std::nullopt;
    }

  private:
    std::uint8_t at(std::size_t i) const { return static_cast<std::uint8_t>(file_[i]); }

    std::optional<Failure> fail(std::size_t offset, std::string what) const {
        return Failure{{offset, "track " + std::to_string(track_ + 1) + ": " + std::move(what)}};
    }

    static std::string Hours() { return std::to_string(kMaxMidiSeconds / 3600) + " hours"; }

    std::optional<Failure> quantity(std::int64_t& value) {
        value = 0;
        for (int i = 0; i < kMaxQuantityBytes; ++i) {
            if (pos_ >= end_) return fail(pos_, "the track ends inside a number");
            const std::uint8_t byte = at(pos_++);
            value = (value << 7) | (byte & 0x7F);
            if ((byte & 0x80) == 0) return std::nullopt;
        }
        return fail(pos_ - 1, "a number longer than 4 bytes");
    }

    std::optional<Failure> skip(std::int64_t length, const char* what) {
        if (length > static_cast<std::int64_t>(end_ - pos_)) {
            return fail(pos_, std::string(what) + " of " + std::to_string(length) +
                                  " bytes runs past the track's end");
        }
        pos_ += static_cast<std::size_t>(length);
        return std::nullopt;
    }

    std::optional<Failure> meta(std::vector<TempoChange>& tempi, std::size_t& order, bool& ended) {
        if (pos_ >= end_) return fail(pos_, "the track ends inside a meta event");
        const std::uint8_t type = at(pos_++);
        std::int64_t length = 0;
        if (auto f = quantity(length)) return f;
        const std::size_t data = pos_;
        if (auto f = skip(length, "a meta event")) return f;
        if (type == kMetaEndOfTrack) {
            ended = true;  // whatever follows in the chunk is not part of the track
        } else if (type == kMetaTempo) {
            if (length != 3) {
                return fail(data, "a tempo change of " + std::to_string(length) + " bytes (it has 3)");
            }
            const std::int64_t us =
                std::int64_t{at(data)} << 16 | std::int64_t{at(data + 1)} << 8 | at(data + 2);
            if (us == 0) return fail(data, "a tempo of 0 microseconds per quarter note");
            tempi.push_back({tick_, us, track_, order++});
        }
        return std::nullopt;
    }

    std::optional<Failure> channelEvent(std::uint8_t status, std::vector<TickNote>& notes) {
        const std::uint8_t kind = status & 0xF0;
        const int channel = status & 0x0F;
        const int data_bytes = kind == kProgramChange || kind == kChannelPressure ? 1 : 2;
        std::array<std::uint8_t, 2> data{};
        for (int i = 0; i < data_bytes; ++i) {
            if (pos_ >= end_) return fail(pos_, "the track ends inside an event");
            data[static_cast<std::size_t>(i)] = at(pos_);
            if (data[static_cast<std::size_t>(i)] >= 0x80) {
                return fail(pos_, "a status byte (" + Hex(data[static_cast<std::size_t>(i)]) +
                                      ") where event " + Hex(status) + " has its data");
            }
            ++pos_;
        }
        if (kind != kNoteOn && kind != kNoteOff) return std::nullopt;
        const int key = data[0];
        HeldKey& held = keyboard_.keys[static_cast<std::size_t>(channel)][static_cast<std::size_t>(key)];
        if (kind == kNoteOn && data[1] != 0) {
            // Struck again while it sounds: the sounding note ends here and a new one begins.
            if (held.holds > 0) {
                close(held, key, channel, notes);
            } else {
                keyboard_.touched.emplace_back(channel, key);
            }
            ++held.holds;
            held.since = tick_;
        } else if (held.holds > 0 && --held.holds == 0) {
            close(held, key, channel, notes);
        }
        return std::nullopt;
    }

    // Ends the key's sounding note now; a note of no length is no note.
    void close(HeldKey& held, int key, int channel, std::vector<TickNote>& notes) const {
        if (tick_ > held.since) notes.push_back({held.since, tick_, key, channel, track_});
        held.since = tick_;
    }

    std::string_view file_;
    std::size_t pos_;
    std::size_t end_;
    int track_;
    std::int64_t tick_ = 0;
    Keyboard& keyboard_;
};

// Seconds of a tick: under a metrical division, the tempo map's sum of ticks times microseconds per
// quarter note, over ticks per quarter note times a million; under an SMPTE division, ticks over
// frames a second times ticks per frame.
class TempoMap {
  public:
    TempoMap(const MidiSong& song, std::vector<TempoChange> changes) : song_(song) {
        std::stable_sort(changes.begin(), changes.end(), [](const TempoChange& a, const TempoChange& b) {
            if (a.tick != b.tick) return a.tick < b.tick;
            if (a.track != b.track) return a.track < b.track;
            return a.order < b.order;
        });
        // Each segment starts at a change, with the sum of microseconds times ticks up to there.
        segments_.push_back({0, kDefaultTempoUs, 0});
        for (const TempoChange& change : changes) {
            Segment& last = segments_.back();
            if (change.tick == last.tick) {
                last.us_per_quarter = change.us_per_quarter;  // the later of two at one tick wins
                continue;
            }
            const Wide sum = last.sum + static_cast<Wide>(change.tick - last.tick) * last.us_per_quarter;
            segments_.push_back({change.tick, change.us_per_quarter, sum});
        }
    }

    // Nothing when the time lies beyond kMaxMidiSeconds.
    std::optional<Seconds> at(std::int64_t tick) const {
        Wide num = 0;
        Wide den = 0;
        if (song_.ticks_per_quarter > 0) {
            const auto after = std::upper_bound(segments_.begin(), segments_.end(), tick,
                                                [](std::int64_t t, const Segment& s) { return t < s.tick; });
            const Segment& s = *(after - 1);
            num = s.sum + static_cast<Wide>(tick - s.tick) * s.us_per_quarter;
            den = static_cast<Wide>(song_.ticks_per_quarter) * kMicrosecondsPerSecond;
        } else if (song_.smpte_fps == 29) {
            num = static_cast<Wide>(tick) * kDropFrameDen;
            den = static_cast<Wide>(song_.ticks_per_frame) * kDropFrameNum;
        } else {
            num = tick;
            den = static_cast<Wide>(song_.ticks_per_frame) * song_.smpte_fps;
        }
        if (num > den * kMaxMidiSeconds) return std::nullopt;
        return Ratio(static_cast<std::int64_t>(num), static_cast<std::int64_t>(den));
    }

  private:
    struct Segment {
        std::int64_t tick;
        std::int64_t us_per_quarter;
        Wide sum;  // microseconds times ticks before `tick`
    };
    const MidiSong& song_;
    std::vector<Segment> segments_;
};

std::uint32_t Big32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
}

std::uint16_t Big16(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) << 8 |
                                      static_cast<std::uint8_t>(bytes[at + 1]));
}

MidiRead Refuse(std::size_t offset, std::string what) {
    return {std::nullopt, {offset, std::move(what)}};
}

}  // namespace

bool LooksLikeMidiFile(std::string_view bytes) {
    return bytes.substr(0, kHeaderId.size()) == kHeaderId;
}

MidiRead ReadMidiFile(std::string_view bytes) {
    if (!LooksLikeMidiFile(bytes)) return Refuse(0, "not a standard MIDI file: it does not begin with MThd");
    if (bytes.size() > kMaxMidiFileBytes) {
        return Refuse(kMaxMidiFileBytes, "the file is larger than the " +
                                             std::to_string(kMaxMidiFileBytes / 1024 / 1024) +
                                             " MiB a MIDI file may be");
    }
    if (bytes.size() < kChunkHeaderBytes + kHeaderDataBytes) {
        return Refuse(bytes.size(), "the file ends inside its header");
    }
    const std::uint32_t header_length = Big32(bytes, 4);
    if (header_length < kHeaderDataBytes) {
        return Refuse(4, "a header of " + std::to_string(header_length) + " bytes (it has at least 6)");
    }
    if (header_length > bytes.size() - kChunkHeaderBytes) {
        return Refuse(bytes.size(), "the file ends inside its header");
    }
    MidiSong song;
    song.format = Big16(bytes, 8);
    const int tracks = Big16(bytes, 10);
    const std::uint16_t division = Big16(bytes, 12);
    if (song.format == 2) {
        return Refuse(8,
                      "format 2 (songs of one track each, one after the other) is not played; format 0 "
                      "and 1 are");
    }
    if (song.format > 2)
        return Refuse(8, "format " + std::to_string(song.format) + " is no MIDI file format");
    if (tracks == 0) return Refuse(10, "the header says the file has no tracks");
    if ((division & 0x8000) == 0) {
        song.ticks_per_quarter = division;
        if (division == 0) return Refuse(12, "a division of 0 ticks per quarter note");
    } else {
        // The high byte is minus the frames a second, the low byte the ticks in a frame.
        song.smpte_fps = -static_cast<int>(static_cast<std::int8_t>(division >> 8));
        song.ticks_per_frame = division & 0xFF;
        if (song.smpte_fps != 24 && song.smpte_fps != 25 && song.smpte_fps != 29 && song.smpte_fps != 30) {
            return Refuse(12, "an SMPTE division of " + std::to_string(song.smpte_fps) +
                                  " frames a second (it is 24, 25, 29 or 30)");
        }
        if (song.ticks_per_frame == 0) return Refuse(13, "an SMPTE division of 0 ticks per frame");
    }

    std::vector<TickNote> notes;
    std::vector<TempoChange> tempi;
    std::vector<std::int64_t> track_ends;
    Keyboard keyboard;
    std::size_t pos = kChunkHeaderBytes + header_length;
    while (song.tracks < tracks) {
        if (bytes.size() - pos < kChunkHeaderBytes) {
            return Refuse(bytes.size(), "the file ends before track " + std::to_string(song.tracks + 1) +
                                            " of the " + std::to_string(tracks) + " its header promises");
        }
        const std::string_view id = bytes.substr(pos, 4);
        const std::uint32_t length = Big32(bytes, pos + 4);
        const std::size_t data = pos + kChunkHeaderBytes;
        if (length > bytes.size() - data) {
            if (id != kTrackId) {
                return Refuse(pos, "the file ends inside a chunk, before track " +
                                       std::to_string(song.tracks + 1) + " of " + std::to_string(tracks));
            }
            return Refuse(bytes.size(), "track " + std::to_string(song.tracks + 1) + " holds " +
                                            std::to_string(length) + " bytes, but the file ends after " +
                                            std::to_string(bytes.size() - data));
        }
        pos = data + length;
        if (id != kTrackId) continue;  // a chunk of a kind this reader does not know is skipped
        std::int64_t end_tick = 0;
        TrackReader reader(bytes, data, pos, song.tracks, keyboard);
        if (auto failure = reader.run(notes, tempi, end_tick)) return {std::nullopt, failure->error};
        track_ends.push_back(end_tick);
        ++song.tracks;
    }

    song.tempo_changes = static_cast<int>(tempi.size());
    const TempoMap map(song, std::move(tempi));
    const std::int64_t last_tick = *std::max_element(track_ends.begin(), track_ends.end());
    const std::optional<Seconds> length = map.at(last_tick);
    if (!length) {
        return Refuse(bytes.size(),
                      "the file lasts longer than " + std::to_string(kMaxMidiSeconds / 3600) + " hours");
    }
    song.length = *length;
    // Every track ends, and every note within its track, no later than the file: each time below fits.
    for (const std::int64_t end : track_ends) song.track_lengths.push_back(*map.at(end));
    song.notes.reserve(notes.size());
    std::stable_sort(notes.begin(), notes.end(), [](const TickNote& a, const TickNote& b) {
        if (a.start != b.start) return a.start < b.start;
        return a.track < b.track;
    });
    for (const TickNote& n : notes) {
        song.notes.push_back({n.key, n.channel + 1, n.track + 1, *map.at(n.start), *map.at(n.end)});
    }
    return {std::move(song), {}};
}

std::string DescribeMidiError(const MidiError& error) {
    return "byte " + std::to_string(error.offset) + ": " + error.what;
}

}  // namespace humtone::Module1
