#pragma once
// The containers a render can be written in, chosen by the file's extension, and the library
// backend that writes all but a streamed WAV. A WAV file is written by WavOutputDevice itself, to
// any target: its header is known before the first sample, so it streams into a pipe as well.

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ports/wav_output_device.h"

namespace humtone::ports {

enum class SoundContainer { Wav, Flac, OggVorbis, Opus, Mp3 };

// By the name's extension, in any case (".wav", ".FLAC"); nullopt for any other name.
std::optional<SoundContainer> ContainerForName(std::string_view name);
// For messages: "WAV", "FLAC", "Ogg Vorbis", "Opus", "MP3".
std::string_view ContainerName(SoundContainer container);
// Whether --format chooses anything in this container (WAV and FLAC); the lossy ones take floats.
bool TakesSampleFormat(SoundContainer container);
// The sample format when none is given: WAV f32, FLAC s24 (FLAC holds integers only).
WavSampleFormat DefaultSampleFormat(SoundContainer container);
// Empty when the container can hold samples of `format` (nullopt: none given) at `rate_hz`, else
// one sentence saying why not and what would do.
std::string SoundFileRefusal(SoundContainer container, std::optional<WavSampleFormat> format, int rate_hz);

// Opens a library writer on `stream`, a seekable file not yet written (the library goes back to
// fill in its header); the stream stays the caller's to close. Null, with one sentence in
// *problem, when the library refuses. A WAV file longer than 4 GiB is written as RF64 (`rf64`), the
// WAV with 64-bit sizes that SoX, FFmpeg and libsndfile read.
std::unique_ptr<SampleSink> OpenSoundFile(std::FILE* stream, SoundContainer container, WavSampleFormat format,
                                          int rate_hz, std::string* problem, bool rf64 = false);

}  // namespace humtone::ports
