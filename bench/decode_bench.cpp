// Decoding to 16-bit PCM through the host API (OpenFile, ReadFileSample in
// blocks of 16384 frames, CloseFile) beside the physical reference: libavcodec's
// decoder fed by its parser, with the conversion to interleaved s16 through
// libswresample, writing nothing. Both do the same work on the same files, so
// the ratio of their times is what the library adds to the codec.
//   decode_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
// The files (10-minute 44.1 kHz stereo pink noise with a tone; MP3 by lame at
// 128 kbit/s, ADTS AAC by ffmpeg at 128 kbit/s) are made once in
// $VELMORA3_BENCH_DIR (default: the working folder).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <velmora3/helpers.h>
#include <velmora3/velmora3.h>

#include "bench_files.h"

namespace {

using velmora3::bench::BenchDir;
using velmora3::bench::Exists;

// The file of `kind` ("mp3" or "aac"), made on first use.
std::string File(const std::string& kind) {
  const std::string dir = BenchDir();
  const std::string wav = dir + "/ten.wav";
  if (!Exists(wav))
    std::system(("sox -n -r 44100 -c 2 -b 16 '" + wav +
                 "' synth 600 pinknoise vol 0.3 synth 600 sine amod 440 0.3")
                    .c_str());
  const std::string path = dir + "/ten." + kind;
  if (!Exists(path)) {
    if (kind == "mp3")
      std::system(("lame --quiet -b 128 '" + wav + "' '" + path + "'").c_str());
    else
      std::system(("ffmpeg -nostdin -loglevel error -y -i '" + wav +
                   "' -c:a aac -b:a 128k -f adts '" + path + "'")
                      .c_str());
  }
  return path;
}

// The reference loop: 64 KiB reads, av_parser_parse2, send/receive, swr_convert
// to interleaved s16 into one reused buffer. Returns the frames decoded.
std::int64_t AvDecode(const std::string& path, AVCodecID id) {
  const AVCodec* codec = avcodec_find_decoder(id);
  AVCodecParserContext* parser = av_parser_init(id);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  avcodec_open2(ctx, codec, nullptr);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  SwrContext* swr = nullptr;
  std::vector<std::uint8_t> out;
  std::int64_t frames = 0;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  std::vector<std::uint8_t> in(65536 + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  auto receive = [&] {
    while (avcodec_receive_frame(ctx, frame) >= 0) {
      if (!swr) {
        swr_alloc_set_opts2(&swr, &frame->ch_layout, AV_SAMPLE_FMT_S16, frame->sample_rate, &frame->ch_layout,
                            static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
        swr_init(swr);
      }
      const int room = swr_get_out_samples(swr, frame->nb_samples);
      out.resize(static_cast<std::size_t>(room) * 2 * frame->ch_layout.nb_channels);
      std::uint8_t* dst = out.data();
      frames += swr_convert(swr, &dst, room, const_cast<const std::uint8_t**>(frame->extended_data),
                            frame->nb_samples);
      benchmark::DoNotOptimize(out.data());
    }
  };
  for (bool end = false; !end;) {
    std::size_t got = std::fread(in.data(), 1, 65536, f);
    end = got == 0;
    const std::uint8_t* data = in.data();
    do {
      int used = av_parser_parse2(parser, ctx, &pkt->data, &pkt->size, data, static_cast<int>(got),
                                  AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
      data += used;
      got -= static_cast<std::size_t>(used);
      if (pkt->size && avcodec_send_packet(ctx, pkt) >= 0) receive();
    } while (got > 0);
  }
  avcodec_send_packet(ctx, nullptr);
  receive();
  std::fclose(f);
  swr_free(&swr);
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  av_parser_close(parser);
  return frames;
}

void BM_AvDecodeLoop(benchmark::State& state, const char* kind, AVCodecID id) {
  const std::string path = File(kind);
  std::int64_t frames = 0;
  for (auto _ : state) frames = AvDecode(path, id);
  state.counters["frames"] = static_cast<double>(frames);
}

// Opens `path`, reads it whole with ReadFileSample(16384) and closes it;
// returns the frames read.
std::int64_t ReadSamples(IAudioFile3* file, BSTR name) {
  if (FAILED(file->OpenFile(name))) return -1;
  std::int64_t bytes = 0;
  for (;;) {
    SAFEARRAY* block = nullptr;
    if (FAILED(file->ReadFileSample(16384, &block)) || !block) break;
    Velmora3AudioArray view;
    const ULONG data = Velmora3ParseAudioArray(block, &view) ? view.data_size : 0;
    SafeArrayDestroy(block);
    if (data == 0) break;
    bytes += data;
  }
  file->CloseFile();
  return bytes / 4;
}

void BM_ReadFileSample(benchmark::State& state, const char* kind) {
  const std::string path = File(kind);
  CoInitialize(nullptr);
  IAudioFile3* file = nullptr;
  if (FAILED(CoCreateInstance(CLSID_AudioFile3, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioFile3,
                              reinterpret_cast<void**>(&file)))) {
    state.SkipWithError("no AudioFile3");
    return;
  }
  std::u16string wide(path.begin(), path.end());
  BSTR name = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  std::int64_t frames = 0;
  for (auto _ : state) frames = ReadSamples(file, name);
  if (frames < 0) state.SkipWithError("cannot open");
  state.counters["frames"] = static_cast<double>(frames);
  SysFreeString(name);
  file->Release();
  CoUninitialize();
}

BENCHMARK_CAPTURE(BM_AvDecodeLoop, mp3, "mp3", AV_CODEC_ID_MP3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadFileSample, mp3, "mp3")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AvDecodeLoop, aac, "aac", AV_CODEC_ID_AAC)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadFileSample, aac, "aac")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
