#pragma once
// Standard MIDI files, format 0 and 1: the reader, a pure function of the file's bytes. It gives every
// note with its start and end in exact seconds, from the file's whole tempo map (or its SMPTE
// division), so that a tune read from a file is timed as exactly as one written in the PLAY language.
//
// The reader is our own. Debian's two libraries for the format were tried on the files this one is
// tested with: libsmf 1.3 refuses every SMPTE division ("no support for that yet") and aborts on an
// assertion when a track's length runs past the file's end; portsmf reads a 25 fps file's 25 ms note
// as 0.25 ms and crashes (a null read) on a tempo change of no bytes. Both give times as doubles.
// The format is small; what it needs here is to be exact and to refuse a bad file safely.
//
// What it reads: every division (ticks per quarter note, and 24, 25, 29.97 (the -29 of 30 drop-frame)
// and 30 frames per second times ticks per frame); tempo changes in any track, applying to all;
// running status, also across meta and system exclusive events (as files in the wild need); a
// note-on of velocity 0 as a note-off; a key struck again while it sounds as a new note from there
// on, which sounds until its last note-off; a note never ended, until its track's end. Meta, system
// exclusive and unknown chunks are skipped by their lengths. Memory grows with the file's size
// only; a file larger than kMaxMidiFileBytes, or whose end would lie beyond kMaxMidiSeconds, is
// refused.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/tune.h"

namespace humtone::Module1 {

inline constexpr int kMidiChannels = 16;
inline constexpr int kPercussionChannel = 10;  // channels are counted 1..16, as people name them
inline constexpr int kHighestMidiKey = 127;
// Larger than MIDI files of songs are (those of whole orchestral works are a few hundred KiB); it
// bounds what a file costs to read and reduce: about 80 MB at worst (an arpeggio of overlapping notes
// takes more, up to some 130 MB).
inline constexpr std::size_t kMaxMidiFileBytes = 2 * 1024 * 1024;
// Longer than any song: a file that says otherwise is broken or hostile, and a waiting speaker is
// no way to find that out. It also keeps every exact time far inside 64 bits.
inline constexpr std::int64_t kMaxMidiSeconds = 24 * 60 * 60;

struct MidiNote {
    int key = 0;      // 0..127; 60 is middle C, 69 the A of 440 Hz
    int channel = 1;  // 1..16
    int track = 1;    // 1.. in the file's order of track chunks
    Seconds start;    // from the start of the file
    Seconds end;      // later than start
};

struct MidiSong {
    int format = 0;
    int tracks = 0;
    int ticks_per_quarter = 0;  // the division: ticks per quarter note, or 0 for an SMPTE division
    int smpte_fps = 0;          // 24, 25, 29 (30 drop-frame: 29.97 frames a second) or 30
    int ticks_per_frame = 0;
    int tempo_changes = 0;               // Set Tempo events, over all tracks
    std::vector<MidiNote> notes;         // by start; at the same start in the file's order of tracks
    Seconds length;                      // the latest end of a track, no earlier than the last note's end
    std::vector<Seconds> track_lengths;  // each track's end (its End of Track), by track
};

struct MidiError {
    std::size_t offset = 0;  // the byte where the file went wrong (its size when it ended too soon)
    std::string what;
};

struct MidiRead {
    std::optional<MidiSong> song;  // empty on an error
    MidiError error;
};

// True when the bytes begin as a standard MIDI file does ("MThd").
bool LooksLikeMidiFile(std::string_view bytes);

// Reads the whole file; never throws.
MidiRead ReadMidiFile(std::string_view bytes);

// "byte 1234: the file ends inside track 2".
std::string DescribeMidiError(const MidiError& error);

}  // namespace humtone::Module1
