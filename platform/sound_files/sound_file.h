#pragma once
// The containers a render can be written in, chosen by the file's extension, and the library
// backend (libsndfile) that writes them all. A WAV's sizes are known before its first sample (the
// command is measured first), so a WAV goes out as a stream, its header first, into a pipe as well
// as into a file, with the same bytes.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/sound_files/wav_output_device.h"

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

// RIFF sizes are 32-bit: header and data together hold at most this many bytes.
inline constexpr std::int64_t kMaxWavFileBytes = 0xffffffff;

// The bytes before a WAV's first sample, as the library lays them out for a mono sound, and the bytes
// of each sample.
std::int64_t WavHeaderBytes(WavSampleFormat format);
std::int64_t WavBytesPerSample(WavSampleFormat format);
// The whole file's size for a sound of `samples` samples (a data chunk of odd length is padded).
inline std::int64_t WavFileBytes(std::int64_t samples, WavSampleFormat format) {
    const std::int64_t data_bytes = samples * WavBytesPerSample(format);
    return WavHeaderBytes(format) + data_bytes + data_bytes % 2;
}

// Opens a WAV writer for a sound of exactly `samples` samples on `stream`, which is never sought: the
// header with its true sizes goes out first, then each sample as it comes, so a pipe, a terminal and
// a file all get the same bytes, in constant memory. The sound must fit in kMaxWavFileBytes. Null,
// with one sentence in *problem, when the library refuses. finish() fails if the library's last
// word on the header differs from what was sent (the sound was not as long as announced).
std::unique_ptr<SampleSink> OpenWavStream(std::FILE* stream, WavSampleFormat format, int rate_hz,
                                          std::int64_t samples, std::string* problem);

// Opens a library writer on `stream`, a seekable file not yet written (the library goes back to
// fill in its header); the stream stays the caller's to close. Null, with one sentence in
// *problem, when the library refuses. A WAV file longer than 4 GiB is written as RF64 (`rf64`), the
// WAV with 64-bit sizes that SoX, FFmpeg and libsndfile read.
std::unique_ptr<SampleSink> OpenSoundFile(std::FILE* stream, SoundContainer container, WavSampleFormat format,
                                          int rate_hz, std::string* problem, bool rf64 = false);

}  // namespace humtone::ports
