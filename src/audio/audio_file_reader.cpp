#include "audio/audio_file_reader.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "audio/audio_errors.h"
#include "platform/error.h"

namespace zantoro {
namespace {

// Reads go through a scratch block of this many samples (whatever the channel count: a header may state up
// to 65535 channels, and a block of frames would then be gigabytes).
constexpr uint64_t kChunkSamples = 131072;
constexpr uint64_t kMaxFrames = std::numeric_limits<uint32_t>::max();

uint64_t chunkFrames(uint32_t channels) {
    return std::max<uint64_t>(kChunkSamples / std::max<uint32_t>(channels, 1), 1);
}

// The first allocation for a read: the stated frame count, but never more than the file's bytes could
// plausibly decode to (sixteen samples per byte, plus one chunk); a longer stream grows the buffer as it
// really arrives. Sixteen covers Ogg and MP3 down to about 48 kbit/s at 48 kHz stereo, so a song's stated
// length sizes its buffer once: growing it (zeroing the larger buffer, copying what was read) cost a
// compressed import a quarter to a third of its decoding time. A header claiming more than its bytes can hold
// still allocates in proportion to the file's real size.
uint64_t plausibleFrames(const AudioFileReader& reader) {
    const uint64_t channels = std::max<uint32_t>(reader.channelCount(), 1);
    const uint64_t bytes = std::min<uint64_t>(reader.fileSize(), uint64_t{1} << 56);
    return (bytes * 16 + kChunkSamples) / channels + 1;
}

uint16_t u16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t u32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

void zeroNonFinite(float* samples, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (!std::isfinite(samples[i])) samples[i] = 0.0f;
    }
}

// An open descriptor closed on scope exit.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Reads exactly `size` bytes at `offset` unless the file ends first; returns the bytes read.
std::size_t readAt(int fd, uint8_t* destination, std::size_t size, uint64_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, destination + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw posixError(errno, "Reading the audio file failed");
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

enum class SampleCoding { unsignedInt8, int16, int24, int32, float32, float64 };

struct WaveLayout {
    SampleCoding coding = SampleCoding::float32;
    uint32_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t bytesPerFrame = 0;
    uint64_t dataOffset = 0;
    uint64_t frames = 0;                   // what the file holds
    std::optional<uint64_t> statedFrames;  // what its data chunk says, when it says it
};

// Walks the RIFF chunks of a WAVE file. No value when the file is not a RIFF/WAVE file of PCM or float
// samples that this walker reads; libsndfile then judges it.
std::optional<WaveLayout> walkWaveChunks(int fd, uint64_t fileSize) {
    std::array<uint8_t, 12> riff{};
    if (fileSize < 12 || readAt(fd, riff.data(), riff.size(), 0) != riff.size()) return std::nullopt;
    if (std::memcmp(riff.data(), "RIFF", 4) != 0 || std::memcmp(riff.data() + 8, "WAVE", 4) != 0)
        return std::nullopt;

    std::optional<WaveLayout> format;
    uint64_t dataOffset = 0;
    uint64_t dataSize = 0;
    bool hasData = false;
    uint64_t statedDataSize = 0;
    uint64_t position = 12;
    while (position + 8 <= fileSize) {
        std::array<uint8_t, 8> header{};
        if (readAt(fd, header.data(), header.size(), position) != header.size()) break;
        const uint64_t size = u32(header.data() + 4);
        const uint64_t body = position + 8;
        if (std::memcmp(header.data(), "fmt ", 4) == 0) {
            if (size < 16 || size > 4096 || body + size > fileSize) return std::nullopt;
            std::vector<uint8_t> fmt(static_cast<std::size_t>(size));
            if (readAt(fd, fmt.data(), fmt.size(), body) != fmt.size()) return std::nullopt;
            uint16_t tag = u16(fmt.data());
            WaveLayout layout;
            layout.channels = u16(fmt.data() + 2);
            layout.sampleRate = u32(fmt.data() + 4);
            const uint32_t blockAlign = u16(fmt.data() + 12);
            const uint32_t bits = u16(fmt.data() + 14);
            if (tag == 0xFFFE) {
                // WAVE_FORMAT_EXTENSIBLE: the real coding is in the first two bytes of the sub-format GUID.
                static const uint8_t kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                      0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
                if (size < 40 || std::memcmp(fmt.data() + 26, kGuidTail, sizeof kGuidTail) != 0)
                    return std::nullopt;
                tag = u16(fmt.data() + 24);
            }
            if (tag == 1 && bits == 8)
                layout.coding = SampleCoding::unsignedInt8;
            else if (tag == 1 && bits == 16)
                layout.coding = SampleCoding::int16;
            else if (tag == 1 && bits == 24)
                layout.coding = SampleCoding::int24;
            else if (tag == 1 && bits == 32)
                layout.coding = SampleCoding::int32;
            else if (tag == 3 && bits == 32)
                layout.coding = SampleCoding::float32;
            else if (tag == 3 && bits == 64)
                layout.coding = SampleCoding::float64;
            else
                return std::nullopt;
            if (layout.channels == 0 || layout.sampleRate == 0) return std::nullopt;
            layout.bytesPerFrame = layout.channels * (bits / 8);
            if (blockAlign != layout.bytesPerFrame) return std::nullopt;
            format = layout;
        } else if (std::memcmp(header.data(), "data", 4) == 0) {
            hasData = true;
            dataOffset = body;
            // A size beyond the file (a header claiming gigabytes, a stream whose size was never
            // written, a truncated copy) is cut to what the file really holds.
            dataSize = std::min(size, fileSize - body);
            statedDataSize = size;
            if (format) break;
            if (body + size > fileSize) break;
        }
        position = body + size + (size & 1);
    }
    if (!format || !hasData) return std::nullopt;
    format->dataOffset = dataOffset;
    format->frames = dataSize / format->bytesPerFrame;
    // 0 and 0xFFFFFFFF are what recorders leave when they never came back to write the size.
    if (statedDataSize != 0 && statedDataSize != 0xFFFFFFFFu)
        format->statedFrames = statedDataSize / format->bytesPerFrame;
    return format;
}

class WaveChunkReader final : public AudioFileReader {
public:
    WaveChunkReader(int fd, uint64_t fileSize, WaveLayout layout)
        : fd_(fd), fileSize_(fileSize), layout_(layout) {}

    double sampleRate() const override { return layout_.sampleRate; }
    uint32_t channelCount() const override { return layout_.channels; }
    int64_t lengthFrames() const override { return static_cast<int64_t>(layout_.frames); }
    std::optional<int64_t> statedExactFrames() const override {
        if (!layout_.statedFrames) return std::nullopt;
        return static_cast<int64_t>(*layout_.statedFrames);
    }
    uint64_t fileSize() const override { return fileSize_; }
    uint64_t decodedSampleLimit() const override { return layout_.frames * layout_.channels; }

    void seek(int64_t frame) override {
        if (frame < 0 || static_cast<uint64_t>(frame) > layout_.frames)
            throw posixError(EINVAL, "Seeking in the audio file failed");
        next_ = static_cast<uint64_t>(frame);
    }

    uint64_t readInterleaved(float* destination, uint64_t frames) override {
        frames = std::min(frames, layout_.frames - next_);
        if (frames == 0) return 0;
        const std::size_t bytes = static_cast<std::size_t>(frames) * layout_.bytesPerFrame;
        const uint64_t offset = layout_.dataOffset + next_ * layout_.bytesPerFrame;
        std::size_t got;
        if (layout_.coding == SampleCoding::float32) {
            got = readAt(fd_.get(), reinterpret_cast<uint8_t*>(destination), bytes, offset);
        } else {
            raw_.resize(bytes);
            got = readAt(fd_.get(), raw_.data(), bytes, offset);
            convert(raw_.data(), destination, got / (layout_.bytesPerFrame / layout_.channels));
        }
        const uint64_t framesRead = got / layout_.bytesPerFrame;
        zeroNonFinite(destination, static_cast<std::size_t>(framesRead) * layout_.channels);
        next_ += framesRead;
        return framesRead;
    }

private:
    void convert(const uint8_t* in, float* out, std::size_t count) const {
        switch (layout_.coding) {
            case SampleCoding::unsignedInt8:
                for (std::size_t i = 0; i < count; ++i)
                    out[i] = (static_cast<float>(in[i]) - 128.0f) / 128.0f;
                break;
            case SampleCoding::int16:
                for (std::size_t i = 0; i < count; ++i) {
                    out[i] = static_cast<float>(static_cast<int16_t>(u16(in + 2 * i))) / 32768.0f;
                }
                break;
            case SampleCoding::int24:
                for (std::size_t i = 0; i < count; ++i) {
                    const uint8_t* p = in + 3 * i;
                    const int32_t v = static_cast<int32_t>((uint32_t{p[0]} << 8) | (uint32_t{p[1]} << 16) |
                                                           (uint32_t{p[2]} << 24)) >>
                                      8;
                    out[i] = static_cast<float>(v) / 8388608.0f;
                }
                break;
            case SampleCoding::int32:
                for (std::size_t i = 0; i < count; ++i) {
                    out[i] = static_cast<float>(static_cast<double>(static_cast<int32_t>(u32(in + 4 * i))) /
                                                2147483648.0);
                }
                break;
            case SampleCoding::float64:
                for (std::size_t i = 0; i < count; ++i) {
                    double v;
                    std::memcpy(&v, in + 8 * i, 8);
                    out[i] = static_cast<float>(v);
                }
                break;
            case SampleCoding::float32:
                std::memcpy(out, in, count * 4);
                break;
        }
    }

    FileDescriptor fd_;
    uint64_t fileSize_;
    WaveLayout layout_;
    uint64_t next_ = 0;
    std::vector<uint8_t> raw_;
};

Error sndFileError(SNDFILE* file) {
    return Error(audio_errors::kSndFileDomain, sf_error(file), sf_strerror(file));
}

Error malformedFileError() {
    return Error(audio_errors::kSndFileDomain, SF_ERR_MALFORMED_FILE, sf_error_number(SF_ERR_MALFORMED_FILE));
}

// The containers and codings the import offers. libsndfile knows many more (SDS, PAF, IRCAM, VOC and other
// rarely used ones), some of which grow a few bytes into megabytes of samples and print decoder errors on
// standard output; those go to FFmpeg instead.
bool acceptedFromSndFile(int format) {
    switch (format & SF_FORMAT_TYPEMASK) {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX:
        case SF_FORMAT_RF64:
        case SF_FORMAT_AIFF:
        case SF_FORMAT_CAF:
        case SF_FORMAT_FLAC:
        case SF_FORMAT_OGG:
        case SF_FORMAT_MPEG:
            break;
        default:
            return false;
    }
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_16:
        case SF_FORMAT_PCM_24:
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW:
        case SF_FORMAT_IMA_ADPCM:
        case SF_FORMAT_MS_ADPCM:
        case SF_FORMAT_GSM610:
        case SF_FORMAT_VORBIS:
        case SF_FORMAT_OPUS:
        case SF_FORMAT_ALAC_16:
        case SF_FORMAT_ALAC_20:
        case SF_FORMAT_ALAC_24:
        case SF_FORMAT_ALAC_32:
        case SF_FORMAT_MPEG_LAYER_I:
        case SF_FORMAT_MPEG_LAYER_II:
        case SF_FORMAT_MPEG_LAYER_III:
            return true;
        default:
            return false;
    }
}

// Whether the file starts like one of the formats the import offers. libsndfile prints on standard output
// while it merely opens some other formats, so the choice is made from the first bytes, before it looks.
bool startsLikeAnOfferedFormat(int fd, uint64_t fileSize) {
    std::array<uint8_t, 12> head{};
    if (readAt(fd, head.data(), head.size(), 0) < 4) return false;
    const auto is = [&](const char* magic, std::size_t at = 0) {
        return std::memcmp(head.data() + at, magic, std::strlen(magic)) == 0;
    };
    const auto mpegSync = [](const uint8_t* p) { return p[0] == 0xFF && (p[1] & 0xE0) == 0xE0; };
    if (is("RIFF") || is("RIFX") || is("RF64") || is("BW64") || is("FORM") || is("caff") || is("fLaC") ||
        is("OggS") || mpegSync(head.data())) {
        return true;
    }
    if (is("ID3") && fileSize >= 10) {
        // An ID3v2 tag (its size in 7-bit bytes) before FLAC or MPEG audio.
        const uint64_t tag = 10 + ((uint64_t{head[6]} & 0x7F) << 21 | (uint64_t{head[7]} & 0x7F) << 14 |
                                   (uint64_t{head[8]} & 0x7F) << 7 | (uint64_t{head[9]} & 0x7F));
        std::array<uint8_t, 4> after{};
        if (readAt(fd, after.data(), after.size(), tag) < after.size()) return false;
        return std::memcmp(after.data(), "fLaC", 4) == 0 || mpegSync(after.data());
    }
    return false;
}

// Samples a file of this size can hold: uncompressed and ADPCM-like codings at most a few per byte,
// compressed ones (even digital silence, the best case) well under 4096 per byte; plus one read's worth
// for a tiny file.
// Containers whose headers count the frames (FLAC's stream info included); MP3 and Ogg lengths are
// estimates.
bool statesExactLength(int format) {
    switch (format & SF_FORMAT_TYPEMASK) {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX:
        case SF_FORMAT_RF64:
        case SF_FORMAT_AIFF:
        case SF_FORMAT_CAF:
        case SF_FORMAT_FLAC:
            break;
        default:
            return false;
    }
    const int coding = format & SF_FORMAT_SUBMASK;
    return coding != SF_FORMAT_MPEG_LAYER_I && coding != SF_FORMAT_MPEG_LAYER_II &&
           coding != SF_FORMAT_MPEG_LAYER_III;
}

uint64_t sndFileSampleLimit(int format, uint64_t fileSize) {
    const bool compressed = (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC ||
                            (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG ||
                            (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG ||
                            ((format & SF_FORMAT_SUBMASK) >= SF_FORMAT_ALAC_16 &&
                             (format & SF_FORMAT_SUBMASK) <= SF_FORMAT_ALAC_32) ||
                            (format & SF_FORMAT_SUBMASK) == SF_FORMAT_MPEG_LAYER_I ||
                            (format & SF_FORMAT_SUBMASK) == SF_FORMAT_MPEG_LAYER_II ||
                            (format & SF_FORMAT_SUBMASK) == SF_FORMAT_MPEG_LAYER_III;
    const uint64_t perByte = compressed ? 4096 : 16;
    return std::min<uint64_t>(fileSize, uint64_t{1} << 40) * perByte + kChunkSamples;
}

class SndFileReader final : public AudioFileReader {
public:
    SndFileReader(int fd, SNDFILE* file, const SF_INFO& info, uint64_t fileSize)
        : fd_(fd), file_(file), info_(info), fileSize_(fileSize) {}
    ~SndFileReader() override { sf_close(file_); }

    double sampleRate() const override { return info_.samplerate; }
    uint32_t channelCount() const override { return static_cast<uint32_t>(info_.channels); }
    int64_t lengthFrames() const override { return info_.frames; }
    std::optional<int64_t> statedExactFrames() const override {
        if (info_.frames <= 0 || !statesExactLength(info_.format)) return std::nullopt;
        return info_.frames;
    }
    uint64_t fileSize() const override { return fileSize_; }
    uint64_t decodedSampleLimit() const override { return sndFileSampleLimit(info_.format, fileSize_); }

    void seek(int64_t frame) override {
        if (sf_seek(file_, frame, SEEK_SET) < 0) throw sndFileError(file_);
    }

    uint64_t readInterleaved(float* destination, uint64_t frames) override {
        const sf_count_t got = sf_readf_float(file_, destination, static_cast<sf_count_t>(frames));
        if (got < 0) throw sndFileError(file_);
        if (got == 0 && sf_error(file_) != SF_ERR_NO_ERROR) throw sndFileError(file_);
        zeroNonFinite(destination, static_cast<std::size_t>(got) * channelCount());
        return static_cast<uint64_t>(got);
    }

private:
    FileDescriptor fd_;  // outlives file_: members are destroyed after the destructor body
    SNDFILE* file_;
    SF_INFO info_;
    uint64_t fileSize_;
};

void deinterleave(const float* interleaved, uint64_t frames, PcmBuffer& buffer, uint64_t atFrame) {
    const uint32_t channels = buffer.channelCount();
    for (uint32_t c = 0; c < channels; ++c) {
        float* out = buffer.channelData(c) + atFrame;
        const float* in = interleaved + c;
        for (uint64_t f = 0; f < frames; ++f) out[f] = in[f * channels];
    }
}

std::optional<PcmBuffer> grow(const PcmBuffer& buffer, uint64_t filled, uint64_t capacity) {
    auto bigger =
        PcmBuffer::allocate(buffer.sampleRate(), buffer.channelCount(), static_cast<uint32_t>(capacity));
    if (!bigger) return std::nullopt;
    for (uint32_t c = 0; c < buffer.channelCount(); ++c) {
        std::memcpy(bigger->channelData(c), buffer.channelData(c),
                    sizeof(float) * static_cast<std::size_t>(filled));
    }
    return bigger;
}

}  // namespace

std::unique_ptr<AudioFileReader> AudioFileReader::open(const std::filesystem::path& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) throw posixError(errno, path.string());
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) throw posixError(errno, path.string());
    // A FIFO or device could block or never end; only regular files are audio files.
    if (!S_ISREG(info.st_mode)) throw posixError(S_ISDIR(info.st_mode) ? EISDIR : EINVAL, path.string());
    const uint64_t fileSize = static_cast<uint64_t>(info.st_size);

    std::unique_ptr<AudioFileReader> reader;
    if (auto layout = walkWaveChunks(fd.get(), fileSize)) {
        reader = std::make_unique<WaveChunkReader>(fd.release(), fileSize, *layout);
    } else {
        if (!startsLikeAnOfferedFormat(fd.get(), fileSize)) {
            throw Error(audio_errors::kSndFileDomain, SF_ERR_UNRECOGNISED_FORMAT,
                        sf_error_number(SF_ERR_UNRECOGNISED_FORMAT));
        }
        SF_INFO sfInfo{};
        SNDFILE* file = sf_open_fd(fd.get(), SFM_READ, &sfInfo, SF_FALSE);
        if (!file) throw sndFileError(nullptr);
        if (!acceptedFromSndFile(sfInfo.format)) {
            sf_close(file);
            throw Error(audio_errors::kSndFileDomain, SF_ERR_UNRECOGNISED_FORMAT,
                        sf_error_number(SF_ERR_UNRECOGNISED_FORMAT));
        }
        if (sfInfo.channels <= 0 || sfInfo.samplerate <= 0) sfInfo = SF_INFO{};
        reader = std::make_unique<SndFileReader>(fd.release(), file, sfInfo, fileSize);
    }
    // Every clip read must be storable again as a canonical float32 WAV (at most 16383 channels, a byte
    // rate within 32 bits); a header stating more is malformed, not a clip that fails at its first save.
    const uint64_t channels = reader->channelCount();
    const uint64_t rate = static_cast<uint64_t>(reader->sampleRate());
    if (channels == 0 || channels > 16383 || rate == 0 ||
        channels * rate * 4 > std::numeric_limits<uint32_t>::max()) {
        throw malformedFileError();
    }
    return reader;
}

std::optional<PcmBuffer> readRemainingFrames(AudioFileReader& reader) {
    const uint32_t channels = reader.channelCount();
    const int64_t stated = std::max<int64_t>(reader.lengthFrames(), 1);
    uint64_t capacity =
        std::min<uint64_t>({static_cast<uint64_t>(stated), plausibleFrames(reader), kMaxFrames});
    auto buffer = PcmBuffer::allocate(reader.sampleRate(), channels, static_cast<uint32_t>(capacity));
    if (!buffer) return std::nullopt;

    const uint64_t chunk = chunkFrames(channels);
    std::vector<float> scratch(static_cast<std::size_t>(chunk) * channels);
    const uint64_t limit = reader.decodedSampleLimit();
    uint64_t filled = 0;
    while (true) {
        const uint64_t got = reader.readInterleaved(scratch.data(), chunk);
        if (got == 0) break;
        if ((filled + got) * channels > limit) throw malformedFileError();
        if (filled + got > capacity) {
            if (filled + got > kMaxFrames) return std::nullopt;
            const uint64_t newCapacity = std::min(std::max(capacity * 2, filled + got), kMaxFrames);
            auto bigger = grow(*buffer, filled, newCapacity);
            if (!bigger) return std::nullopt;
            buffer = std::move(bigger);
            capacity = newCapacity;
        }
        deinterleave(scratch.data(), got, *buffer, filled);
        filled += got;
    }
    if (filled < capacity) {
        // Hand back a buffer of exactly the frames decoded, so a short file does not pin its header's size.
        if (filled * 2 < capacity) {
            auto exact = grow(*buffer, filled, std::max<uint64_t>(filled, 1));
            if (exact) buffer = std::move(exact);
        }
    }
    buffer->setFrameLength(static_cast<uint32_t>(filled));
    return buffer;
}

std::optional<PcmBuffer> readFrames(AudioFileReader& reader, uint32_t frames) {
    const uint32_t channels = reader.channelCount();
    // As for whole reads: a compressed file's stated length does not size the first allocation.
    uint64_t capacity = std::max<uint64_t>(std::min<uint64_t>(frames, plausibleFrames(reader)), 1);
    auto buffer = PcmBuffer::allocate(reader.sampleRate(), channels, static_cast<uint32_t>(capacity));
    if (!buffer) return std::nullopt;
    const uint64_t chunk = chunkFrames(channels);
    std::vector<float> scratch(static_cast<std::size_t>(chunk) * channels);
    uint64_t filled = 0;
    const uint64_t limit = reader.decodedSampleLimit();
    while (filled < frames) {
        const uint64_t want = std::min<uint64_t>(chunk, frames - filled);
        const uint64_t got = reader.readInterleaved(scratch.data(), want);
        if (got == 0) break;
        if ((filled + got) * channels > limit) throw malformedFileError();
        if (filled + got > capacity) {
            const uint64_t newCapacity = std::min<uint64_t>(std::max(capacity * 2, filled + got), frames);
            auto bigger = grow(*buffer, filled, newCapacity);
            if (!bigger) return std::nullopt;
            buffer = std::move(bigger);
            capacity = newCapacity;
        }
        deinterleave(scratch.data(), got, *buffer, filled);
        filled += got;
    }
    buffer->setFrameLength(static_cast<uint32_t>(filled));
    return buffer;
}

}  // namespace zantoro
