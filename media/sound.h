#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/file.h"
#include "platform/vorbis_decoder.h"

// Sound sources: files turned into interleaved little-endian PCM (8-bit
// unsigned or 16-bit signed) for the sound player. A file whose name without
// extension ends in "_a" is an intro: the file of the same name with "_b" in
// its place (its companion) follows it within the same reads, and only the
// companion repeats when the sound is rewound after the intro has ended.
namespace quenlow {

class ISound {
public:
    virtual ~ISound() = default;
    // Takes an open file. True on failure.
    virtual bool Open(std::shared_ptr<CFile> stream) = 0;
    // Reads the whole file into memory so that decoding no longer touches it.
    virtual void Preload() = 0;
    // Fills up to bytes of PCM: the bytes written, 0 at the end, -1 on an
    // error, -2 when nothing is available yet.
    virtual std::int32_t Read(void* buffer, std::uint32_t bytes) = 0;
    // Back to the start of the repeating part.
    virtual void Rewind() = 0;
    virtual std::uint32_t GetSampleRate() = 0;
    virtual std::uint16_t GetBitsPerSample() = 0;
    virtual std::uint16_t GetChannels() = 0;
    // Bytes of PCM in this source alone, and in its companion (0 without).
    virtual std::uint64_t GetDataSize() = 0;
    virtual std::uint64_t GetCompanionDataSize() = 0;
};

class ISoundLoader {
public:
    virtual ~ISoundLoader() = default;
    // Replaces the list by the extensions handled, without the dot.
    virtual void GetExtensions(std::vector<std::string>& extensions) = 0;
    // Makes a source open on the stream. True on failure (result empty).
    virtual bool Load(std::shared_ptr<ISound>& result, std::shared_ptr<CFile> stream) = 0;
};

// The part that WAVE and Vorbis sources share: the companion.
class CSoundSource : public ISound {
public:
    std::uint64_t GetCompanionDataSize() override { return companion_ ? companion_->GetDataSize() : 0; }
    const std::shared_ptr<ISound>& GetCompanion() const { return companion_; }

    // The companion's name for a stream path ("" when it has none):
    // bgm01_a.ogg gives bgm01_b.ogg.
    static std::string CompanionName(const std::string& path);

protected:
    // Opens the companion of the stream with a fresh source from make. One
    // with another channel count or sample size is refused; a missing one is
    // no error.
    void OpenCompanion(CFile& stream, std::shared_ptr<ISound> (*make)());

    std::shared_ptr<ISound> companion_;
    bool inCompanion_ = false;
};

// RIFF WAVE with PCM samples: 1 or 2 channels, 8 or 16 bits.
class CWave : public CSoundSource {
public:
    bool Open(std::shared_ptr<CFile> stream) override;
    void Preload() override {}
    std::int32_t Read(void* buffer, std::uint32_t bytes) override;
    void Rewind() override;
    std::uint32_t GetSampleRate() override { return sampleRate_; }
    std::uint16_t GetBitsPerSample() override { return bitsPerSample_; }
    std::uint16_t GetChannels() override { return channels_; }
    std::uint64_t GetDataSize() override { return dataSize_; }

private:
    bool ReadHeaders(CFile& stream);

    std::shared_ptr<CFile> stream_;
    bool opened_ = false;
    std::uint32_t sampleRate_ = 0;
    std::uint16_t bitsPerSample_ = 0;
    std::uint16_t channels_ = 0;
    std::uint32_t dataSize_ = 0;
    std::int64_t dataStart_ = 0;
    std::uint32_t readPosition_ = 0;
};

// Ogg Vorbis, decoded to 16-bit samples.
class CVorbis : public CSoundSource {
public:
    CVorbis();
    ~CVorbis() override;
    CVorbis(const CVorbis&) = delete;
    CVorbis& operator=(const CVorbis&) = delete;

    bool Open(std::shared_ptr<CFile> stream) override;
    void Preload() override;
    std::int32_t Read(void* buffer, std::uint32_t bytes) override;
    void Rewind() override;
    std::uint32_t GetSampleRate() override { return sampleRate_; }
    std::uint16_t GetBitsPerSample() override { return 16; }
    std::uint16_t GetChannels() override { return channels_; }
    std::uint64_t GetDataSize() override { return dataSize_; }

    bool IsPreloaded() const { return memory_ != nullptr; }

    // What the decoder reads through: the file, or after Preload the copy in
    // memory. source is the CVorbis.
    static std::size_t ReadCallback(void* buffer, std::size_t size, std::size_t count, void* source);
    static int SeekCallback(void* source, std::int64_t offset, int origin);
    static int CloseCallback(void* source);
    static long TellCallback(void* source);

private:
    // Restarts the decoder from the start of the file or its memory copy.
    void Restart();

    static const platform::VorbisCallbacks kCallbacks;

    std::shared_ptr<CFile> stream_;
    std::shared_ptr<std::vector<std::uint8_t>> memory_;
    std::uint64_t memoryPosition_ = 0;
    std::uint32_t sampleRate_ = 0;
    std::uint16_t channels_ = 0;
    std::uint64_t dataSize_ = 0;
    std::unique_ptr<platform::IVorbisDecoder> decoder_;
};

class CWaveLoader : public ISoundLoader {
public:
    void GetExtensions(std::vector<std::string>& extensions) override;
    bool Load(std::shared_ptr<ISound>& result, std::shared_ptr<CFile> stream) override;
};

class CVorbisLoader : public ISoundLoader {
public:
    void GetExtensions(std::vector<std::string>& extensions) override;
    bool Load(std::shared_ptr<ISound>& result, std::shared_ptr<CFile> stream) override;
};

// The loaders in order, opening sounds by name through a file factory (so
// from loose files and pack archives alike).
class CSoundLoaders : public ISoundLoader {
public:
    explicit CSoundLoaders(std::shared_ptr<CFileFactory> factory);

    // Leaves the list unchanged.
    void GetExtensions(std::vector<std::string>& extensions) override {}
    // The first loader (in order) that opens the stream.
    bool Load(std::shared_ptr<ISound>& result, std::shared_ptr<CFile> stream) override { return LoadStream(result, stream); }
    bool LoadStream(std::shared_ptr<ISound>& result, std::shared_ptr<CFile> stream);
    void Add(std::shared_ptr<ISoundLoader> loader);
    // Opens the name: by the loader of its extension (exact case), then by
    // every loader, then as the name plus each loader's extensions in turn.
    // True when no source could be made.
    bool Load(std::shared_ptr<ISound>& result, const std::string& name);

    const std::vector<std::shared_ptr<ISoundLoader>>& GetLoaders() const { return loaders_; }

private:
    std::shared_ptr<CFileFactory> factory_;
    std::vector<std::shared_ptr<ISoundLoader>> loaders_;
};

}  // namespace quenlow
