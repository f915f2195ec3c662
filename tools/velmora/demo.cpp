/*
 * Tries to write a two-second stereo test tone in every output format, and in a few further
 * containers, then describes the files it wrote. For each pair of format and extension, WriteTone
 * settles the figures with SettleFormat and hands the tone in blocks to WriteAndPublish. A pair
 * that fails is reported and skipped, so the exit code is 1 only when the folder cannot be made,
 * nothing was written, or none of the written files can be described.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "audio_array.h"
#include "commands.h"
#include "convert.h"
#include "formats.h"
#include "host.h"

namespace velmora::cli {
namespace {

constexpr long kToneRate = 44100;
constexpr int kToneChannels = 2;
constexpr int kToneSeconds = 2;
constexpr LONG kBlockFrames = 4410;

// A 440 Hz tone on the left, 660 Hz on the right, at half scale.
std::vector<std::int16_t> Tone() {
  constexpr double kPi = 3.14159265358979323846;
  // Interleaved samples: 44100 * 2 * 2 = 176400 values, frame i having its left sample at 2 * i
  // and its right one at 2 * i + 1.
  std::vector<std::int16_t> pcm(static_cast<std::size_t>(kToneRate * kToneSeconds * kToneChannels));
  for (std::size_t i = 0; i < pcm.size() / kToneChannels; ++i) {
    double t = static_cast<double>(i) / kToneRate;
    pcm[2 * i] = static_cast<std::int16_t>(16383 * std::sin(2 * kPi * 440 * t));
    pcm[2 * i + 1] = static_cast<std::int16_t>(16383 * std::sin(2 * kPi * 660 * t));
  }
  return pcm;
}

struct DemoFile {
  const char* format;
  const char* extension;  // the container
};

// Every output format once, and PCM and AAC in their other containers.
std::vector<DemoFile> DemoFiles() {
  std::vector<DemoFile> files;
  for (const OutputFormat& f : OutputFormats()) files.push_back({f.name, f.extension});
  files.push_back({"pcm", ".aif"});
  files.push_back({"pcm", ".raw"});
  files.push_back({"pcm", ".aob"});
  files.push_back({"aac", ".m4a"});
  return files;
}

void WriteTone(const std::string& path, const OutputFormat& format,
               const std::vector<std::int16_t>& tone) {
  // Describes the tone as 16-bit PCM input. The zeros given to SettleFormat ask for nothing, so
  // gsm settles on its own 8000 Hz mono and mp3 keeps 44100 Hz stereo.
  Figures input;
  input.sample_rate = kToneRate;
  input.channels = kToneChannels;
  input.sample_size = 16;
  input.format_tag = 1;
  FormatSettings s = SettleFormat(format, input, 0, 0, 0);
  WriteAndPublish(
      path, [&](IAudioFile3* w) { SelectFormat(w, format, path, s); },
      [&](IAudioFile3* w) {
        // 4410 frames * 2 channels = 8820 values. The step must be a whole number of frames, or a
        // block would start on a right sample and swap the channels.
        const std::size_t step = static_cast<std::size_t>(kBlockFrames) * kToneChannels;
        for (std::size_t at = 0; at < tone.size(); at += step) {
          std::size_t end = std::min(tone.size(), at + step);
          std::vector<std::int16_t> part(tone.begin() + static_cast<std::ptrdiff_t>(at),
                                         tone.begin() + static_cast<std::ptrdiff_t>(end));
          AudioArray block;
          *block.out() = AudioArray::MakePcm(kToneRate, kToneChannels, part);
          SAFEARRAY* array = block.get();
          ClearErrorInfo();
          Check(w->WriteFile(&array), "cannot write " + path);
        }
      });
}

}  // namespace

int RunDemo(const std::string& folder) {
  // EEXIST also covers a plain file of that name; no tone can then be written under it and the run
  // ends with 1 below.
  if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    PrintError("demo: cannot create the folder " + folder);
    return 1;
  }
  std::vector<std::string> written;
  {
    Apartment apartment;
    const std::vector<std::int16_t> tone = Tone();
    for (const DemoFile& d : DemoFiles()) {
      const OutputFormat* format = &FindFormat(d.format);
      // Codec and extension together keep the names apart: tone-pcm.wav, tone-pcm.aif.
      std::string path = folder + "/tone-" + d.format + d.extension;
      try {
        WriteTone(path, *format, tone);
        written.push_back(path);
      } catch (const Failure& f) {
        PrintError(std::string("demo: skipping ") + d.format + " in " + d.extension + ": " +
                   f.what());
      }
    }
  }
  if (written.empty()) {
    PrintError("demo: the library could write none of the formats");
    return 1;
  }
  // Reading back is part of the show: a file that cannot be described yet is
  // reported on stderr, and the demo fails only when none can be.
  InfoOptions describe;
  describe.files = written;
  return DescribeFiles(describe) < static_cast<int>(written.size()) ? 0 : 1;
}

}  // namespace velmora::cli
