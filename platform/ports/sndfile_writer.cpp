// The library backend of sound_file.h: libsndfile writes FLAC, Ogg Vorbis, Opus and MP3 (and WAV,
// should a caller want it) into a file the caller opened. Its types stay in this file.

#include <sndfile.h>

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ports/sound_file.h"

namespace humtone::ports {
namespace {

int LibraryFormat(SoundContainer container, WavSampleFormat format, bool rf64) {
    const int width = format == WavSampleFormat::Float32 ? SF_FORMAT_FLOAT
                      : format == WavSampleFormat::Int24 ? SF_FORMAT_PCM_24
                                                         : SF_FORMAT_PCM_16;
    switch (container) {
        case SoundContainer::Wav:
            return (rf64 ? SF_FORMAT_RF64 : SF_FORMAT_WAV) | width;
        case SoundContainer::Flac:
            return SF_FORMAT_FLAC | width;
        case SoundContainer::OggVorbis:
            return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
        case SoundContainer::Opus:
            return SF_FORMAT_OGG | SF_FORMAT_OPUS;
        case SoundContainer::Mp3:
            break;
    }
    return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
}

class SndfileSink : public SampleSink {
  public:
    explicit SndfileSink(SNDFILE* file) : file_(file) {}
    ~SndfileSink() override {
        if (file_ != nullptr) sf_close(file_);
    }
    SndfileSink(const SndfileSink&) = delete;
    SndfileSink& operator=(const SndfileSink&) = delete;

    bool write(const float* samples, std::size_t count) override {
        if (file_ == nullptr || !problem_.empty()) return false;
        // An integer format wraps a sample past full scale around unless clipped; the speaker's
        // overshoot at a step can pass it by a little.
        clipped_.assign(samples, samples + count);
        for (float& s : clipped_) s = std::clamp(s, -1.0f, 1.0f);
        const auto written = sf_write_float(file_, clipped_.data(), static_cast<sf_count_t>(count));
        if (written != static_cast<sf_count_t>(count)) failed();
        return problem_.empty();
    }

    bool finish() override {
        if (file_ == nullptr) return problem_.empty();
        SNDFILE* file = std::exchange(file_, nullptr);
        if (sf_close(file) != 0 && problem_.empty()) {
            problem_ = "The sound could not all be written: the file could not be completed.";
        }
        return problem_.empty();
    }

    std::string problem() const override { return problem_; }

  private:
    void failed() {
        if (!problem_.empty()) return;
        // The library says "System error : File too large." for a failed write(2): keep the reason.
        std::string why = sf_strerror(file_);
        constexpr std::string_view kSystem = "System error : ";
        if (why.starts_with(kSystem)) why.erase(0, kSystem.size());
        while (!why.empty() && why.back() == '.') why.pop_back();
        problem_ = "The sound could not all be written: " + why + ".";
    }

    SNDFILE* file_;
    std::vector<float> clipped_;
    std::string problem_;
};

}  // namespace

std::unique_ptr<SampleSink> OpenSoundFile(std::FILE* stream, SoundContainer container, WavSampleFormat format,
                                          int rate_hz, std::string* problem, bool rf64) {
    SF_INFO info{};
    info.samplerate = rate_hz;
    info.channels = 1;
    info.format = LibraryFormat(container, format, rf64);
    if (sf_format_check(&info) == 0) {
        *problem = "This libsndfile cannot write " + std::string(ContainerName(container)) + " at " +
                   std::to_string(rate_hz) + " Hz; nothing was written.";
        return nullptr;
    }
    SNDFILE* file = sf_open_fd(fileno(stream), SFM_WRITE, &info, SF_FALSE);
    if (file == nullptr) {
        *problem = std::string("The ") + std::string(ContainerName(container)) +
                   " file could not be opened: " + sf_strerror(nullptr) + "; nothing was written.";
        return nullptr;
    }
    // No PEAK chunk in a float WAV: the peak is known only at the end, and readers ignore it.
    sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    return std::make_unique<SndfileSink>(file);
}

}  // namespace humtone::ports
