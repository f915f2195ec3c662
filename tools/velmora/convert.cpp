#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "audio_array.h"
#include "commands.h"
#include "convert.h"
#include "formats.h"
#include "host.h"

namespace velmora::cli {
namespace {

constexpr LONG kBlockFrames = 16384;  // frames asked of each ReadFileSample

bool IsPcmTag(long tag) { return tag == 1 || tag == 0xFFFE; }

// A bar on stderr, redrawn only when the shown percentage changes.
class Progress {
 public:
  explicit Progress(bool enabled) : enabled_(enabled) {}
  ~Progress() { Done(); }
  void Show(std::int64_t done, std::int64_t total) {
    if (!enabled_ || total <= 0) return;
    int percent = static_cast<int>(done >= total ? 100 : done * 100 / total);
    if (percent == shown_) return;
    shown_ = percent;
    constexpr int kWidth = 40;
    std::string bar(static_cast<std::size_t>(percent * kWidth / 100), '#');
    bar.resize(kWidth, ' ');
    std::fprintf(stderr, "\r[%s] %3d%%", bar.c_str(), percent);
  }
  void Done() {
    if (enabled_ && shown_ >= 0) std::fputc('\n', stderr);
    shown_ = -1;
  }

 private:
  bool enabled_;
  int shown_ = -1;
};

}  // namespace

std::string TemporaryNameFor(const std::string& path) {
  std::size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  // The leaf keeps its extension, which chooses the container.
  return folder + ".velmora-" + std::to_string(getpid()) + "-" + leaf;
}

// True when `path` names something other than a regular file (a device such
// as /dev/null, a pipe): such an output is written in place, because renaming
// a finished file over it would replace the device node itself.
bool IsSpecialFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

void WriteAndPublish(const std::string& path, const std::function<void(IAudioFile3*)>& select,
                     const std::function<void(IAudioFile3*)>& feed) {
  Bstr::FileName(path);  // a name the library can take, before anything is made
  auto writer = Create<IAudioFile3>(CLSID_AudioFile3, IID_IAudioFile3, "the file object");
  select(writer.get());
  const bool inPlace = IsSpecialFile(path);
  const std::string target = inPlace ? path : TemporaryNameFor(path);
  auto discard = [&] {
    if (!inPlace) std::remove(target.c_str());
  };
  Bstr name = Bstr::FileName(target);
  ClearErrorInfo();
  HRESULT hr = writer->CreateFile(name.get(), 1000);
  if (FAILED(hr)) {
    discard();
    Check(hr, "cannot create " + path);
  }
  try {
    feed(writer.get());
  } catch (...) {
    writer->CloseFile();
    discard();
    throw;
  }
  writer->CloseFile();
  if (!inPlace && std::rename(target.c_str(), path.c_str()) != 0) {
    discard();
    throw Failure("cannot write " + path);
  }
}

FormatSettings SettleFormat(const OutputFormat& format, const Figures& input, long rate,
                            long channels, long bits) {
  FormatSettings s;
  s.rate = rate > 0 ? rate : (format.rate > 0 ? format.rate : input.sample_rate);
  s.channels = channels > 0 ? channels : (format.channels > 0 ? format.channels : input.channels);
  const bool pcmInput = IsPcmTag(input.format_tag) && input.sample_size > 0;
  s.bits = bits > 0 ? bits : (pcmInput ? input.sample_size : 16);
  if (s.rate <= 0) s.rate = 44100;
  if (s.channels <= 0) s.channels = 2;
  return s;
}

int RunConvert(const ConvertOptions& o) {
  try {
    const OutputFormat* format = o.format.empty() ? FormatForPath(o.output) : FindFormat(o.format);
    if (!format) {
      if (!o.format.empty()) throw Failure("unknown format '" + o.format + "'");
      throw Failure("cannot tell the format from the name " + o.output + "; give --format");
    }
    Apartment apartment;
    auto reader = Create<IAudioFile3>(CLSID_AudioFile3, IID_IAudioFile3, "the file object");
    Bstr inName = Bstr::FileName(o.input);
    ClearErrorInfo();
    Check(reader->OpenFile(inName.get()), "cannot open " + o.input);
    Ref<IAudioInfo> info;
    Check(reader->get_AudioInfo(info.out()), "cannot describe " + o.input);
    const Figures input = ReadFigures(info.get());

    FormatSettings s = SettleFormat(*format, input, o.rate, o.channels, o.bits);
    s.bitrate = o.bitrate;
    s.quality = o.quality;
    s.mode = o.mode;

    Progress progress(isatty(STDERR_FILENO) == 1);
    WriteAndPublish(
        o.output, [&](IAudioFile3* w) { SelectFormat(w, *format, o.output, s); },
        [&](IAudioFile3* w) {
          for (;;) {
            AudioArray block;
            ClearErrorInfo();
            Check(reader->ReadFileSample(kBlockFrames, block.out()), "cannot read " + o.input);
            if (block.data_size() == 0) break;
            ClearErrorInfo();
            SAFEARRAY* array = block.get();
            Check(w->WriteFile(&array), "cannot write " + o.output);
            Figures now = ReadFigures(info.get());
            progress.Show(now.position, now.size);
          }
        });
    progress.Done();
    reader->CloseFile();
    return 0;
  } catch (const Failure& f) {
    PrintError(std::string("convert: ") + f.what());
    return 1;
  }
}

}  // namespace velmora::cli
