// Eight threads decoding at once through the host API, each with its own
// objects (as the threading model allows): every thread gets what one thread
// alone gets. scripts/test runs this test in a ThreadSanitizer build too, which
// reports any data race between the threads.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <velmora3/velmora3.h>

#include "host/audio_file3_fixtures.h"

namespace velmora3::test {
namespace {

struct Decoded {
  LONGLONG frames = -1;
  VARIANT_BOOL examined = 0;
  std::string failure;  // what failed, for the test's message
};

// Opens, decodes to the end and examines `path` with objects of its own.
Decoded DecodeOnce(const std::string& path) {
  Decoded d;
  Ref<IAudioFile3> file;
  if (HRESULT hr = NewAudioFile(&file); hr != S_OK) {
    d.failure = "create " + std::to_string(hr);
    return d;
  }
  Bstr name(path);
  if (HRESULT hr = file->OpenFile(name.get()); hr != S_OK) {
    d.failure = "open " + std::to_string(hr) + " " + LastErrorText();
    return d;
  }
  d.frames = DecodedFrames(file.get());
  file->CloseFile();
  Ref<IAudioFileInformation3> info;
  if (CoCreateInstance(CLSID_AudioFileInformation3, nullptr, CLSCTX_INPROC_SERVER,
                       IID_IAudioFileInformation3, info.void_out()) == S_OK)
    info->GetAudioInformation(name.get(), &d.examined);
  return d;
}

TEST(ThreadedHost, EightThreadsDecodeAsOneDoes) {
  ComScope com;
  TempDir dir;
  std::vector<std::string> paths;
  WaveFile w;
  w.header = Header{1, 2, 48000, 24, 0};  // read as 16-bit: the reading engine converts
  w.data = PcmBytes(48000 * 6 / 2);
  paths.push_back(dir.File("tone.wav"));
  WriteAll(paths.back(), w.Bytes());
  if (HavePeer("ffmpeg")) {
    for (const char* leaf : {"tone.mp3", "tone.ogg", "tone.flac"}) {
      const std::string path = dir.File(leaf);
      if (RunCommand("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=d=0.5 '" + path + "'") == 0)
        paths.push_back(path);
    }
  }
  std::vector<Decoded> alone;
  for (const std::string& p : paths) {
    alone.push_back(DecodeOnce(p));
    ASSERT_GT(alone.back().frames, 0) << p;
  }

  constexpr int kThreads = 8;
  constexpr int kRounds = 3;
  std::atomic<int> mismatches{0};
  std::mutex report_mutex;
  std::string report;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      CoInitialize(nullptr);
      for (int round = 0; round < kRounds; ++round) {
        const std::size_t i = static_cast<std::size_t>(t + round) % paths.size();
        const Decoded d = DecodeOnce(paths[i]);
        if (d.frames != alone[i].frames || d.examined != alone[i].examined) {
          ++mismatches;
          std::lock_guard<std::mutex> lock(report_mutex);
          report += paths[i] + ": " + std::to_string(d.frames) + " frames, examined " +
                    std::to_string(d.examined) + " " + d.failure + "; ";
        }
      }
      CoUninitialize();
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0) << report;
}

}  // namespace
}  // namespace velmora3::test
