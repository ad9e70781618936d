// The library backend of sound_file.h: libsndfile writes every container, WAV included. Its types
// stay in this file.

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/sound_files/sound_file.h"
#include "platform/system/shared_library.h"

namespace humtone::ports {
namespace {

// libsndfile, loaded when the first file is written: with its codecs (FLAC, Vorbis, Opus, MP3) it is
// eight libraries, which a program that only sounds the speaker would load and relocate at every
// start for nothing (about 2.5 ms of a tone's way to the speaker).
class Sndfile {
  public:
    static const Sndfile& Get() {
        // Never unloaded: a sink may still be closing while the program's statics are destroyed.
        static const Sndfile* const library = new Sndfile;
        return *library;
    }
    Sndfile(const Sndfile&) = delete;
    Sndfile& operator=(const Sndfile&) = delete;

    // Empty when loaded; otherwise why not, as a clause.
    const std::string& problem() const { return problem_; }

    decltype(&sf_open_virtual) open_virtual = nullptr;
    decltype(&sf_format_check) format_check = nullptr;
    decltype(&sf_command) command = nullptr;
    decltype(&sf_seek) seek = nullptr;
    decltype(&sf_write_float) write_float = nullptr;
    decltype(&sf_write_short) write_short = nullptr;
    decltype(&sf_write_int) write_int = nullptr;
    decltype(&sf_close) close = nullptr;
    decltype(&sf_error) error = nullptr;
    decltype(&sf_error_number) error_number = nullptr;

  private:
    Sndfile() {
        if (!library_.loaded()) {
            problem_ = "libsndfile could not be loaded (" + library_.problem() + ")";
            return;
        }
        const bool found = library_.find(open_virtual, "sf_open_virtual") &&
                           library_.find(format_check, "sf_format_check") &&
                           library_.find(command, "sf_command") && library_.find(seek, "sf_seek") &&
                           library_.find(write_float, "sf_write_float") &&
                           library_.find(write_short, "sf_write_short") &&
                           library_.find(write_int, "sf_write_int") && library_.find(close, "sf_close") &&
                           library_.find(error, "sf_error") && library_.find(error_number, "sf_error_number");
        if (!found) problem_ = "the libsndfile found lacks a function Humtone writes with";
    }

    platform::SharedLibrary library_{"libsndfile.so.1"};
    std::string problem_;
};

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

std::uint32_t Le32(const std::vector<unsigned char>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

void PutLe32(std::vector<unsigned char>& b, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

// libsndfile gives an IEEE-float WAV a 16-byte fmt chunk, without the cbSize field that every format
// but PCM is to carry (SoX warns "wave header missing extended part of fmt chunk"). With the PEAK
// chunk turned off the header keeps a padding chunk in its place, so the field is made from two of
// its bytes: the fmt chunk grows to 18 bytes (cbSize 0, no extension), the padding shrinks by two,
// and every size and offset in the header stays as the library counts it. Any other layout is left
// as it is.
void CompleteFloatFormatChunk(std::vector<unsigned char>& h) {
    constexpr std::size_t kFmtAt = 12, kFmtBody = kFmtAt + 8;
    constexpr std::uint16_t kWaveIeeeFloat = 3;
    if (h.size() < kFmtBody + 16 || std::memcmp(&h[kFmtAt], "fmt ", 4) != 0 || Le32(h, kFmtAt + 4) != 16 ||
        (h[kFmtBody] | h[kFmtBody + 1] << 8) != kWaveIeeeFloat) {
        return;
    }
    // The chunks after fmt, up to the data chunk: one of them must be the padding, with room.
    std::size_t at = kFmtBody + 16;
    while (at + 8 <= h.size() && std::memcmp(&h[at], "PAD ", 4) != 0) at += 8 + Le32(h, at + 4);
    if (at + 8 > h.size() || Le32(h, at + 4) < 2 || at + 8 + Le32(h, at + 4) > h.size()) return;
    const std::uint32_t pad = Le32(h, at + 4);
    std::vector<unsigned char> out(h.begin(), h.begin() + kFmtBody + 16);
    PutLe32(out, kFmtAt + 4, 18);
    out.resize(out.size() + 2, 0);  // cbSize
    out.insert(out.end(), h.begin() + kFmtBody + 16, h.begin() + static_cast<std::ptrdiff_t>(at) + 8);
    PutLe32(out, out.size() - 4, pad - 2);
    out.insert(out.end(), h.begin() + static_cast<std::ptrdiff_t>(at + 8 + 2), h.end());
    h = std::move(out);
}

// The library's file, seen through virtual I/O. The library writes a WAV's header at the start, its
// samples after it in order, and comes back at the end to fill in the sizes (libsndfile 1.2 sizes
// the data chunk by the samples written so far, and pads an odd one with a byte). A stream cannot
// wait for that, so a dry run comes first: the library writes the header of a sound of the same
// length onto a file that keeps nothing but that header (one sample at the end makes the length).
// The stream then holds back the library's first headers, sends the dry run's in their place before
// the first sample, passes the samples straight through, and checks that the header the library
// ends with is the one it sent. The stream is never sought.
class HeaderFirstStream {
  public:
    // A dry run: keeps the header, throws away everything else.
    HeaderFirstStream() = default;
    // A stream to `out` that sends `header`, the dry run's, and then `total_bytes` in all.
    HeaderFirstStream(std::FILE* out, std::vector<unsigned char> header, sf_count_t total_bytes)
        : out_(out), dry_(false), sent_header_(std::move(header)), total_bytes_(total_bytes) {
        CompleteFloatFormatChunk(sent_header_);
    }

    static SF_VIRTUAL_IO Io() {
        SF_VIRTUAL_IO io{};
        io.get_filelen = [](void* self) { return static_cast<HeaderFirstStream*>(self)->high_water_; };
        io.seek = [](sf_count_t offset, int whence, void* self) {
            return static_cast<HeaderFirstStream*>(self)->seek(offset, whence);
        };
        io.read = [](void*, sf_count_t, void*) { return sf_count_t{0}; };
        io.write = [](const void* ptr, sf_count_t count, void* self) {
            return static_cast<HeaderFirstStream*>(self)->write(static_cast<const unsigned char*>(ptr),
                                                                count);
        };
        io.tell = [](void* self) { return static_cast<HeaderFirstStream*>(self)->position_; };
        return io;
    }

    // The library's latest header, and the file's length (a dry run's results).
    const std::vector<unsigned char>& header() const { return header_; }
    sf_count_t length() const { return high_water_; }

    // After the library has closed the file: sends the header if no sample has (a sound of none),
    // and checks that all was sent and the library's last header is the one sent.
    void finish() {
        if (!released_) release();
        std::vector<unsigned char> last = header_;
        CompleteFloatFormatChunk(last);
        if (last != sent_header_) fail("the library's WAV header came out other than the one sent first");
        if (problem_.empty() && sent_ != total_bytes_) {
            fail("the sound came out other than measured, and the WAV stream's header does not fit it");
        }
    }
    const std::string& problem() const { return problem_; }

  private:
    sf_count_t seek(sf_count_t offset, int whence) {
        const sf_count_t base = whence == SEEK_CUR ? position_ : whence == SEEK_END ? high_water_ : 0;
        if (base + offset < 0) return -1;
        position_ = base + offset;
        return position_;
    }

    sf_count_t write(const unsigned char* bytes, sf_count_t count) {
        if (position_ == 0) {
            header_.assign(bytes, bytes + count);  // the library writes its header whole, from the start
        } else if (!dry_) {
            // The first write past the header is the first sample's.
            if (!released_ && position_ == static_cast<sf_count_t>(header_.size())) release();
            if (!released_ || position_ != sent_) {
                fail("the library went back into a WAV stream");
                return 0;
            }
            if (!send(bytes, count)) return 0;
        }
        position_ += count;
        high_water_ = std::max(high_water_, position_);
        return count;
    }

    void release() {
        released_ = true;
        if (header_.size() != sent_header_.size()) {
            fail("the library laid out the WAV header other than in its dry run");
            return;
        }
        send(sent_header_.data(), static_cast<sf_count_t>(sent_header_.size()));
    }

    bool send(const unsigned char* bytes, sf_count_t count) {
        const auto n = static_cast<std::size_t>(count);
        if (out_ != nullptr && std::fwrite(bytes, 1, n, out_) != n) {
            fail(std::strerror(errno));
            return false;
        }
        sent_ += count;
        startWriteback();
        return true;
    }

    // A file is synced to disk before it replaces its target, and that waits for every byte still
    // in memory. So the disk is set to work as the sound is written, a megabyte at a time,
    // while the render goes on, and the sync at the end waits only for the last of them. (Only a
    // regular file takes it; a pipe or a device says no, and nothing changes for them.)
    void startWriteback() {
        constexpr sf_count_t kWritebackBytes = 1 << 20;
        if (out_ == nullptr || sent_ - written_back_ < kWritebackBytes || writeback_refused_) return;
        if (std::fflush(out_) != 0) return;  // the error comes back at the next write or the end
        if (::sync_file_range(::fileno(out_), written_back_, sent_ - written_back_, SYNC_FILE_RANGE_WRITE) !=
            0)
            writeback_refused_ = true;
        written_back_ = sent_;
    }

    void fail(const std::string& why) {
        if (problem_.empty()) problem_ = "The sound could not all be written: " + why + ".";
    }

    std::FILE* out_ = nullptr;
    bool dry_ = true;
    std::vector<unsigned char> sent_header_;  // the dry run's, completed
    sf_count_t total_bytes_ = 0;
    sf_count_t position_ = 0;
    sf_count_t high_water_ = 0;
    std::vector<unsigned char> header_;  // the library's latest
    bool released_ = false;
    sf_count_t sent_ = 0;          // bytes sent so far
    sf_count_t written_back_ = 0;  // bytes the disk was told to take
    bool writeback_refused_ = false;
    std::string problem_;
};

// Why the library failed, as a clause. Only the library's own error numbers are looked up: a
// codec's -1 reaches sf_error now and then, and the library answers a number it does not know with
// a line on standard output ("Not a valid error number (-1).") and a text that blames itself.
std::string LibraryProblem(SNDFILE* file) {
    const int number = Sndfile::Get().error(file);
    if (number <= 0) return "the encoder failed";
    std::string why = Sndfile::Get().error_number(number);
    for (const std::string_view prefix : {"System error : ", "Error : "}) {
        if (why.starts_with(prefix)) why.erase(0, prefix.size());
    }
    while (!why.empty() && why.back() == '.') why.pop_back();
    return why.empty() ? "the encoder failed" : why;
}

// The file under a library writer, written by this program rather than by the library: every
// write is checked here. libsndfile's MP3 and Opus writers drop a failed write on its way and
// close the file as if it were whole, and its Ogg and FLAC writers report one in words that do not
// name the cause. So the first failure is kept here, with the system's own reason (the disk is
// full, the file size limit, ...), and fails the render whatever the library says; no byte is
// written after it.
class CheckedFileIo {
  public:
    explicit CheckedFileIo(int fd) : fd_(fd) {}

    static SF_VIRTUAL_IO Io() {
        SF_VIRTUAL_IO io{};
        io.get_filelen = [](void* self) { return static_cast<CheckedFileIo*>(self)->length(); };
        io.seek = [](sf_count_t offset, int whence, void* self) {
            return static_cast<CheckedFileIo*>(self)->seek(offset, whence);
        };
        io.read = [](void* ptr, sf_count_t count, void* self) {
            return static_cast<CheckedFileIo*>(self)->read(static_cast<unsigned char*>(ptr), count);
        };
        io.write = [](const void* ptr, sf_count_t count, void* self) {
            return static_cast<CheckedFileIo*>(self)->write(static_cast<const unsigned char*>(ptr), count);
        };
        io.tell = [](void* self) { return static_cast<CheckedFileIo*>(self)->seek(0, SEEK_CUR); };
        return io;
    }

    // The errno of the first call that failed; 0 while none has.
    int error() const { return error_; }

  private:
    sf_count_t write(const unsigned char* bytes, sf_count_t count) {
        sf_count_t done = 0;
        while (error_ == 0 && done < count) {
            const ssize_t n = ::write(fd_, bytes + done, static_cast<std::size_t>(count - done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                failed(n < 0 ? errno : EIO);
                break;
            }
            done += n;
        }
        return done;
    }

    sf_count_t read(unsigned char* bytes, sf_count_t count) {
        sf_count_t done = 0;
        while (done < count) {
            const ssize_t n = ::read(fd_, bytes + done, static_cast<std::size_t>(count - done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) failed(errno);
            if (n <= 0) break;
            done += n;
        }
        return done;
    }

    sf_count_t seek(sf_count_t offset, int whence) {
        const off_t at = ::lseek(fd_, offset, whence);
        if (at < 0) failed(errno);
        return at;
    }

    sf_count_t length() {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) {
            failed(errno);
            return -1;
        }
        return st.st_size;
    }

    void failed(int error) {
        if (error_ == 0) error_ = error != 0 ? error : EIO;
    }

    int fd_;
    int error_ = 0;
};

// How the samples reach the library.
enum class Samples {
    // As floats, clipped: the library converts them for the codec.
    Clipped,
    // As a WAV holds them: floats unchanged, integers rounded from the float at full scale 32767
    // (or 8388607), clipped, so that a WAV, an RF64 and a stream of one sound agree to the bit.
    AsWav,
};

class SndfileSink : public SampleSink {
  public:
    // A WAV stream, through its header-first I/O to `out`.
    SndfileSink(SNDFILE* file, WavSampleFormat format, std::unique_ptr<HeaderFirstStream> stream,
                std::FILE* out)
        : file_(file), samples_(Samples::AsWav), format_(format), stream_(std::move(stream)), out_(out) {}
    // A file the library may seek in, through checked I/O.
    SndfileSink(SNDFILE* file, Samples samples, WavSampleFormat format,
                std::unique_ptr<CheckedFileIo> file_io)
        : file_(file), samples_(samples), format_(format), file_io_(std::move(file_io)) {}
    ~SndfileSink() override {
        if (file_ != nullptr) Sndfile::Get().close(file_);
    }
    SndfileSink(const SndfileSink&) = delete;
    SndfileSink& operator=(const SndfileSink&) = delete;

    bool write(const float* samples, std::size_t count) override {
        if (file_ == nullptr || !problem_.empty()) return false;
        const auto n = static_cast<sf_count_t>(count);
        sf_count_t written = 0;
        if (samples_ == Samples::AsWav && format_ == WavSampleFormat::Float32) {
            written = Sndfile::Get().write_float(file_, samples, n);
        } else if (samples_ == Samples::AsWav && format_ == WavSampleFormat::Int16) {
            shorts_.resize(count);
            for (std::size_t i = 0; i < count; ++i) {
                shorts_[i] = static_cast<short>(std::lrint(std::clamp(samples[i], -1.0f, 1.0f) * 32767.0f));
            }
            written = Sndfile::Get().write_short(file_, shorts_.data(), n);
        } else if (samples_ == Samples::AsWav) {
            // The library takes 24-bit samples in the top bits of an int.
            ints_.resize(count);
            for (std::size_t i = 0; i < count; ++i) {
                const double clamped = std::clamp(static_cast<double>(samples[i]), -1.0, 1.0);
                ints_[i] = static_cast<int>(std::lrint(clamped * 8388607.0)) * 256;
            }
            written = Sndfile::Get().write_int(file_, ints_.data(), n);
        } else {
            // An integer format wraps a sample past full scale around unless clipped; the speaker's
            // overshoot at a step can pass it by a little.
            clipped_.assign(samples, samples + count);
            for (float& s : clipped_) s = std::clamp(s, -1.0f, 1.0f);
            written = Sndfile::Get().write_float(file_, clipped_.data(), n);
        }
        // A failed write the library let pass still fails the sound, at once.
        if (written != n || (file_io_ && file_io_->error() != 0)) failed();
        return problem_.empty();
    }

    bool finish() override {
        if (file_ == nullptr) return problem_.empty();
        SNDFILE* file = std::exchange(file_, nullptr);
        // The library's last word (its final pages, frames or sizes) before the file is let go.
        const int library_error = Sndfile::Get().error(file);
        std::string library_problem = library_error != 0 ? LibraryProblem(file) : std::string();
        const int closed = Sndfile::Get().close(file);
        if (stream_) {
            stream_->finish();
            if (problem_.empty()) problem_ = stream_->problem();
            // A write that failed while the buffer was handed on early leaves its mark on the stream.
            if (problem_.empty() && out_ != nullptr && (std::fflush(out_) != 0 || std::ferror(out_) != 0)) {
                fail(errno != 0 ? std::strerror(errno) : "the stream reported a write error");
            }
        }
        if (file_io_ && file_io_->error() != 0) fail(std::strerror(file_io_->error()));
        if (closed != 0 && library_problem.empty()) library_problem = "the file could not be completed";
        if (!library_problem.empty()) fail(library_problem);
        return problem_.empty();
    }

    std::string problem() const override { return problem_; }

  private:
    // The first failure's reason wins: the file's own (a failed write) over the library's.
    void failed() {
        if (!problem_.empty()) return;
        if (stream_ && !stream_->problem().empty()) {
            problem_ = stream_->problem();
        } else if (file_io_ && file_io_->error() != 0) {
            fail(std::strerror(file_io_->error()));
        } else {
            fail(LibraryProblem(file_));
        }
    }
    void fail(const std::string& why) {
        if (problem_.empty()) problem_ = "The sound could not all be written: " + why + ".";
    }

    SNDFILE* file_;
    Samples samples_;
    WavSampleFormat format_;
    std::unique_ptr<HeaderFirstStream> stream_;  // a WAV stream's I/O, which the library uses until closed
    std::FILE* out_ = nullptr;                   // the stream's target, flushed at the end
    std::unique_ptr<CheckedFileIo> file_io_;     // a file's I/O, which the library uses until closed
    std::vector<float> clipped_;
    std::vector<short> shorts_;
    std::vector<int> ints_;
    std::string problem_;
};

SF_INFO MonoInfo(SoundContainer container, WavSampleFormat format, int rate_hz, bool rf64) {
    SF_INFO info{};
    info.samplerate = rate_hz;
    info.channels = 1;
    info.format = LibraryFormat(container, format, rf64);
    return info;
}

// Opens a WAV on virtual I/O.
SNDFILE* OpenVirtualWav(HeaderFirstStream& stream, WavSampleFormat format, int rate_hz) {
    if (!Sndfile::Get().problem().empty()) return nullptr;
    SF_VIRTUAL_IO io = HeaderFirstStream::Io();
    SF_INFO info = MonoInfo(SoundContainer::Wav, format, rate_hz, false);
    SNDFILE* file = Sndfile::Get().open_virtual(&io, SFM_WRITE, &info, &stream);
    // No PEAK chunk: the peak is known only at the end, when a stream's header has long been sent.
    if (file != nullptr) Sndfile::Get().command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    return file;
}

// The dry run: the library's header for a WAV of `samples` samples, and the whole file's length.
struct DryRun {
    std::vector<unsigned char> header;
    sf_count_t length = 0;
};
std::optional<DryRun> HeaderFor(WavSampleFormat format, int rate_hz, std::int64_t samples) {
    HeaderFirstStream dry;
    SNDFILE* file = OpenVirtualWav(dry, format, rate_hz);
    if (file == nullptr) return std::nullopt;
    bool made = true;
    if (samples > 0) {
        const float silence = 0.0f;
        made = Sndfile::Get().seek(file, samples - 1, SEEK_SET) == samples - 1 &&
               Sndfile::Get().write_float(file, &silence, 1) == 1;
    }
    made = Sndfile::Get().close(file) == 0 && made;
    if (!made) return std::nullopt;
    return DryRun{dry.header(), dry.length()};
}

}  // namespace

std::int64_t WavBytesPerSample(WavSampleFormat format) {
    switch (format) {
        case WavSampleFormat::Float32:
            return 4;
        case WavSampleFormat::Int24:
            return 3;
        case WavSampleFormat::Int16:
            break;
    }
    return 2;
}

std::int64_t WavHeaderBytes(WavSampleFormat format) {
    // The layout depends on the format alone: asked of the library once.
    static const std::array<std::int64_t, 3> kBytes = [] {
        std::array<std::int64_t, 3> bytes{};
        for (const auto f : {WavSampleFormat::Float32, WavSampleFormat::Int16, WavSampleFormat::Int24}) {
            const auto dry = HeaderFor(f, kDefaultWavRateHz, 0);
            bytes[static_cast<std::size_t>(f)] = dry ? static_cast<std::int64_t>(dry->header.size()) : 0;
        }
        return bytes;
    }();
    return kBytes[static_cast<std::size_t>(format)];
}

std::unique_ptr<SampleSink> OpenWavStream(std::FILE* stream, WavSampleFormat format, int rate_hz,
                                          std::int64_t samples, std::string* problem) {
    if (const std::string& why = Sndfile::Get().problem(); !why.empty()) {
        *problem = "The WAV file could not be opened: " + why + "; nothing was written.";
        return nullptr;
    }
    const auto dry = HeaderFor(format, rate_hz, samples);
    auto io = dry ? std::make_unique<HeaderFirstStream>(stream, dry->header, dry->length) : nullptr;
    SNDFILE* file = io ? OpenVirtualWav(*io, format, rate_hz) : nullptr;
    if (file == nullptr) {
        *problem = "The WAV file could not be opened: " + LibraryProblem(nullptr) + "; nothing was written.";
        return nullptr;
    }
    return std::make_unique<SndfileSink>(file, format, std::move(io), stream);
}

std::unique_ptr<SampleSink> OpenSoundFile(std::FILE* stream, SoundContainer container, WavSampleFormat format,
                                          int rate_hz, std::string* problem, bool rf64) {
    if (const std::string& why = Sndfile::Get().problem(); !why.empty()) {
        *problem = "The " + std::string(ContainerName(container)) + " file could not be opened: " + why +
                   "; nothing was written.";
        return nullptr;
    }
    SF_INFO info = MonoInfo(container, format, rate_hz, rf64);
    if (Sndfile::Get().format_check(&info) == 0) {
        *problem = "This libsndfile cannot write " + std::string(ContainerName(container)) + " at " +
                   std::to_string(rate_hz) + " Hz; nothing was written.";
        return nullptr;
    }
    auto file_io = std::make_unique<CheckedFileIo>(fileno(stream));
    SF_VIRTUAL_IO io = CheckedFileIo::Io();
    SNDFILE* file = Sndfile::Get().open_virtual(&io, SFM_WRITE, &info, file_io.get());
    if (file == nullptr) {
        // The header is written as the file opens: a full disk shows here first.
        const std::string why =
            file_io->error() != 0 ? std::strerror(file_io->error()) : LibraryProblem(nullptr);
        *problem = "The " + std::string(ContainerName(container)) + " file could not be opened: " + why +
                   "; nothing was written.";
        return nullptr;
    }
    const Samples samples = container == SoundContainer::Wav ? Samples::AsWav : Samples::Clipped;
    // No PEAK chunk in a float WAV: the peak is known only at the end, and readers ignore it.
    if (container == SoundContainer::Wav)
        Sndfile::Get().command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    return std::make_unique<SndfileSink>(file, samples, format, std::move(file_io));
}

}  // namespace humtone::ports
