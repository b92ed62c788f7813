// Movies: Theora decoding of a 1280 x 720 file through the platform's decoder
// (the calls CTheora's thread makes), with and without the conversion to
// ARGB, against ffmpeg's own single-threaded decode of the same file in the
// same run; and the conversion of one 1280 x 720 frame against a memcpy of
// its bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/file.h"
#include "media/yuv_to_argb.h"
#include "platform/theora.h"
#include "support/test_util.h"

using namespace quenlow;

namespace {

// Sizes of the generated movie; kFrames also sets ffmpeg's frame count and the frames-per-second
// figure of the ffmpeg benchmark.
constexpr int kWidth = 1280, kHeight = 720;
constexpr int kFrames = 90;

// Makes the test movie once per process: the static lambda runs on the first call and writes 90
// frames of ffmpeg's testsrc2 pattern as Theora, with a keyframe every 30 frames, into a temporary
// folder that is static too and lives until exit.
const std::string& MoviePath() {
    static test::TempDir dir;
    static const std::string path = [] {
        const std::string p = dir / "bench.ogv";
        test::RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30 -frames:v " +
                         std::to_string(kFrames) + " -c:v libtheora -q:v 7 -g 30 " + test::ShellQuote(p));
        return p;
    }();
    return path;
}

// Every packet of the file, after its three headers.
struct Movie {
    platform::TheoraHeaders headers;
    std::vector<std::vector<unsigned char>> packets;
    std::vector<std::int64_t> granules;
};

// Reads the file in 64 KiB chunks through the Ogg sync, opens the stream on the first page's
// serial number, hands the first three packets to the headers and keeps every later packet with
// its granule position; a nonzero result from Open gives null.
std::unique_ptr<Movie> ReadMovie() {
    auto movie = std::make_unique<Movie>();
    CFile file;
    if (file.Open(MoviePath().c_str())) return nullptr;
    platform::OggSync sync;
    std::unique_ptr<platform::OggStream> stream;
    int headers = 0;
    for (;;) {
        char* buffer = sync.Buffer(65536);
        const std::int32_t got = file.Read(buffer, 65536);
        if (got <= 0) break;
        sync.Wrote(got);
        platform::OggPage page;
        while (sync.PageOut(page) == 1) {
            if (!stream) stream = std::make_unique<platform::OggStream>(page.SerialNumber());
            stream->PageIn(page);
            platform::OggPacket packet;
            while (stream->PacketOut(packet) == 1) {
                if (headers < 3) {
                    movie->headers.HeaderIn(packet);
                    ++headers;
                    continue;
                }
                movie->packets.emplace_back(packet.data, packet.data + packet.bytes);
                movie->granules.push_back(packet.granulePosition);
            }
        }
    }
    return movie;
}

// Each iteration makes a new decoder from the headers and decodes every stored packet in order, so
// the timing covers the whole movie from its start; with convert set, each decoded picture is also
// turned into ARGB in one reused buffer.
void Decode(benchmark::State& state, bool convert) {
    std::unique_ptr<Movie> movie = ReadMovie();
    if (!movie || movie->packets.empty()) {
        state.SkipWithError("no movie (ffmpeg missing?)");
        return;
    }
    const platform::TheoraInfo info = movie->headers.GetInfo();
    // One ARGB picture at 4 bytes a pixel: 1280 x 720 x 4 = 3,686,400 bytes.
    std::vector<std::uint8_t> argb(std::size_t(info.pictureWidth) * info.pictureHeight * 4);
    std::int64_t frames = 0;
    for (auto _ : state) {
        std::unique_ptr<platform::TheoraDecoder> decoder = platform::TheoraDecoder::Create(movie->headers);
        for (std::size_t i = 0; i < movie->packets.size(); ++i) {
            platform::OggPacket packet;
            packet.data = movie->packets[i].data();
            packet.bytes = long(movie->packets[i].size());
            packet.granulePosition = movie->granules[i];
            // A negative granule position is passed over, leaving the decoder with its last one.
            if (packet.granulePosition >= 0) decoder->SetGranulePosition(packet.granulePosition);
            decoder->Decode(packet);
            // Counts every packet over all iterations; the rate counter divides it by the elapsed
            // time to give frames per second.
            ++frames;
            if (!convert) continue;
            platform::YCbCrPicture planes;
            decoder->GetPicture(planes);
            for (std::uint32_t y = 0; y < info.pictureHeight; ++y) {
                YuvRow row;
                row.y = planes[0].data + std::int64_t(y) * planes[0].stride;
                // Each chroma row serves two picture rows: rows 6 and 7 both read row 3 of the Cb
                // and Cr planes.
                row.u = planes[1].data + std::int64_t(y >> 1) * planes[1].stride;
                row.v = planes[2].data + std::int64_t(y >> 1) * planes[2].stride;
                ConvertYuvRow(row, argb.data() + std::size_t(y) * info.pictureWidth * 4, int(info.pictureWidth));
            }
        }
        benchmark::DoNotOptimize(argb.data());
    }
    state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}

void BM_TheoraDecode720p(benchmark::State& state) { Decode(state, false); }
void BM_TheoraDecodeAndConvert720p(benchmark::State& state) { Decode(state, true); }

// ffmpeg's own decode of the same file on one thread; its user time gives the
// frames per second it reaches.
void BM_FfmpegTheoraDecode720p(benchmark::State& state) {
    // Output goes to the null muxer so only decoding is measured, and grep keeps only ffmpeg's
    // user-time line.
    const std::string command = "ffmpeg -nostdin -benchmark -threads 1 -i " + test::ShellQuote(MoviePath()) +
                                " -f null - 2>&1 | grep 'bench: utime'";
    double seconds = 0;
    for (auto _ : state) {
        std::string output;
        test::RunCommand(command, &output);
        double user = 0;
        const std::size_t at = output.find("utime=");
        // The figure follows the six characters of utime= and ends in s; with no such line the
        // benchmark stops with an error.
        if (at == std::string::npos || std::sscanf(output.c_str() + at + 6, "%lfs", &user) != 1) {
            state.SkipWithError("no ffmpeg figure");
            return;
        }
        seconds += user;
    }
    // Frames decoded over total user time: 3 runs of 90 frames taking 0.9 s in all give 300 fps.
    state.counters["fps"] = double(kFrames) * double(state.iterations()) / seconds;
}

// Fills a plane with bytes derived from each index and the seed, so the converters get varied,
// repeatable input and the three planes differ.
std::vector<std::uint8_t> Plane(std::size_t size, unsigned seed) {
    std::vector<std::uint8_t> plane(size);
    for (std::size_t i = 0; i < size; ++i) plane[i] = std::uint8_t((i * 2654435761u + seed) >> 13);
    return plane;
}

// Converts one synthetic 4:2:0 frame row by row with the given row function; the chroma planes are
// 640 x 360 and each chroma row serves two luma rows.
void Convert(benchmark::State& state, void (*row)(const YuvRow&, std::uint8_t*, int)) {
    const std::vector<std::uint8_t> y = Plane(std::size_t(kWidth) * kHeight, 1);
    const std::vector<std::uint8_t> u = Plane(std::size_t(kWidth / 2) * (kHeight / 2), 2);
    const std::vector<std::uint8_t> v = Plane(std::size_t(kWidth / 2) * (kHeight / 2), 3);
    std::vector<std::uint8_t> out(std::size_t(kWidth) * kHeight * 4);
    for (auto _ : state) {
        for (int line = 0; line < kHeight; ++line) {
            YuvRow r;
            r.y = y.data() + std::size_t(line) * kWidth;
            r.u = u.data() + std::size_t(line / 2) * (kWidth / 2);
            r.v = v.data() + std::size_t(line / 2) * (kWidth / 2);
            row(r, out.data() + std::size_t(line) * kWidth * 4, kWidth);
        }
        benchmark::DoNotOptimize(out.data());
    }
    // Counts output bytes, 3,686,400 per frame, the same measure the memcpy baseline reports.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kWidth * kHeight * 4);
}

void BM_YuvToArgbSse2_720p(benchmark::State& state) { Convert(state, ConvertYuvRowSse2); }
void BM_YuvToArgbTable_720p(benchmark::State& state) { Convert(state, ConvertYuvRowTable); }

// Copies as many bytes as one ARGB frame, a memory-bandwidth reference for the two converters.
void BM_MemcpyArgb720p(benchmark::State& state) {
    const std::vector<std::uint8_t> in = Plane(std::size_t(kWidth) * kHeight * 4, 4);
    std::vector<std::uint8_t> out(in.size());
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), in.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(in.size()));
}

}  // namespace

BENCHMARK(BM_TheoraDecode720p)->Unit(benchmark::kMillisecond);
// Each iteration starts a whole ffmpeg process, so the run is held to three.
BENCHMARK(BM_FfmpegTheoraDecode720p)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TheoraDecodeAndConvert720p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YuvToArgbSse2_720p)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_YuvToArgbTable_720p)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpyArgb720p)->Unit(benchmark::kMicrosecond);
