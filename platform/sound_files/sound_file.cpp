/*
 * Maps a file name to a sound container and checks whether that container can hold the wanted
 * sample format and rate. The name's extension is looked up in one constant table, and the
 * container found then selects the message name, the default format and the checks. Refusals are
 * returned as ready sentences, empty meaning accepted, and the functions keep no state between
 * calls.
 */
#include "platform/sound_files/sound_file.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace humtone::ports {
namespace {

struct Extension {
    std::string_view suffix;
    SoundContainer container;
};
// Suffixes must be in lower case, since only the name's side is lowered in the comparison. None is
// the ending of another, so their order does not affect the result.
constexpr std::array kExtensions{
    Extension{".wav", SoundContainer::Wav},       Extension{".flac", SoundContainer::Flac},
    Extension{".ogg", SoundContainer::OggVorbis}, Extension{".opus", SoundContainer::Opus},
    Extension{".mp3", SoundContainer::Mp3},
};

// The rates each lossy codec takes (Opus: its own five; MP3: those of MPEG-1, -2 and 2.5 layer III).
constexpr std::array kOpusRatesHz{8000, 12000, 16000, 24000, 48000};
constexpr std::array kMp3RatesHz{8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

std::string FormatName(WavSampleFormat format) {
    switch (format) {
        case WavSampleFormat::Float32:
            return "f32";
        case WavSampleFormat::Int24:
            return "s24";
        case WavSampleFormat::Int16:
            break;
    }
    return "s16";
}

// N comes from the table's type, so the sentence follows the table when a rate is added. The five
// Opus rates give "8000, 12000, 16000, 24000 or 48000 Hz".
template <std::size_t N>
std::string RateList(const std::array<int, N>& rates) {
    std::string text;
    for (std::size_t i = 0; i < N; ++i) {
        if (i > 0) text += i + 1 == N ? " or " : ", ";
        text += std::to_string(rates[i]);
    }
    return text + " Hz";
}

}  // namespace

std::optional<SoundContainer> ContainerForName(std::string_view name) {
    for (const Extension& e : kExtensions) {
        // Requires at least one character before the suffix: a bare ".wav" is no match, and the
        // index below cannot wrap under zero.
        if (name.size() <= e.suffix.size()) continue;
        const std::string_view tail = name.substr(name.size() - e.suffix.size());
        const bool same = std::equal(tail.begin(), tail.end(), e.suffix.begin(), [](char a, char b) {
            // tolower is undefined for negative values, which a plain char above 127 may be, hence
            // the cast.
            return std::tolower(static_cast<unsigned char>(a)) == b;
        });
        // A slash right before the suffix means that the file name is the extension alone, so
        // "out/.wav" is refused like ".wav", while "out/a.wav" is a WAV.
        if (same && name[name.size() - e.suffix.size() - 1] != '/') return e.container;
    }
    return std::nullopt;
}

std::string_view ContainerName(SoundContainer container) {
    switch (container) {
        case SoundContainer::Wav:
            return "WAV";
        case SoundContainer::Flac:
            return "FLAC";
        case SoundContainer::OggVorbis:
            return "Ogg Vorbis";
        case SoundContainer::Opus:
            return "Opus";
        case SoundContainer::Mp3:
            break;
    }
    return "MP3";
}

bool TakesSampleFormat(SoundContainer container) {
    return container == SoundContainer::Wav || container == SoundContainer::Flac;
}

WavSampleFormat DefaultSampleFormat(SoundContainer container) {
    return container == SoundContainer::Flac ? WavSampleFormat::Int24 : WavSampleFormat::Float32;
}

// Checks the format before the rate and returns at the first refusal, so a request wrong in both
// hears only of the format.
std::string SoundFileRefusal(SoundContainer container, std::optional<WavSampleFormat> format, int rate_hz) {
    const std::string name(ContainerName(container));
    if (format && !TakesSampleFormat(container)) {
        // Only lossy containers get here, and "an" suits each of their names.
        return "--format=" + FormatName(*format) + ": an " + name +
               " file has no choice of sample format; leave --format out.";
    }
    if (format && container == SoundContainer::Flac && *format == WavSampleFormat::Float32) {
        return "--format=f32: a FLAC file holds whole numbers only; use --format=s24 or --format=s16.";
    }
    // Generic because the two rate tables have different array types. 44100 is in the MP3 table
    // but not in the Opus one.
    const auto takes = [rate_hz](const auto& rates) {
        return std::find(rates.begin(), rates.end(), rate_hz) != rates.end();
    };
    if (container == SoundContainer::Opus && !takes(kOpusRatesHz)) {
        return "--rate=" + std::to_string(rate_hz) + ": an Opus file takes " + RateList(kOpusRatesHz) + ".";
    }
    if (container == SoundContainer::Mp3 && !takes(kMp3RatesHz)) {
        return "--rate=" + std::to_string(rate_hz) + ": an MP3 file takes " + RateList(kMp3RatesHz) + ".";
    }
    // FLAC's frame header holds rates up to 655350 Hz, and Vorbis any: --rate's range fits both.
    return {};
}

}  // namespace humtone::ports
