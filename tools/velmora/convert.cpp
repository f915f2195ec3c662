#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "audio_array.h"
#include "cleanup.h"
#include "commands.h"
#include "convert.h"
#include "formats.h"
#include "host.h"
#include "information.h"
#include "progress.h"
#include "streams.h"

namespace velmora::cli {
namespace {

constexpr LONG kBlockFrames = 16384;  // frames asked of each ReadFileSample

bool IsPcmTag(long tag) { return tag == 1 || tag == 0xFFFE; }

// True when `path` names something other than a regular file (a device such
// as /dev/null, a pipe): such an output is written in place, because renaming
// a finished file over it would replace the device node itself.
bool IsSpecialFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

// Puts the file's bytes on the disk; false when the system reports that some
// of them could not be written.
bool SyncFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

// Makes a rename into the folder of `path` durable. Best effort: some file
// systems cannot sync a folder, and the file itself is already complete.
void SyncFolderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::string Leaf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Stem(const std::string& path) {
  std::string leaf = Leaf(path);
  std::size_t dot = leaf.rfind('.');
  return dot == std::string::npos || dot == 0 ? leaf : leaf.substr(0, dot);
}

// The extension written for an output named only by --format (standard
// output, --to-dir): a container name's own, else the codec's default.
std::string ExtensionForFormat(const std::string& name, const OutputFormat& format) {
  if (const Container* c = FindContainerByName(name)) {
    std::string exts = c->extensions;
    return exts.substr(0, exts.find(' '));
  }
  return format.extension;
}

struct Job {
  std::string input, output;
};

// The settled plan of one command: every job and what they share.
struct Plan {
  std::vector<Job> jobs;
  const OutputFormat* format = nullptr;  // nullptr: each output's extension chooses
  std::string stream_extension;          // the container written for "-"
};

Plan MakePlan(const ConvertOptions& o) {
  Plan p;
  if (!o.format.empty()) p.format = &FindFormat(o.format);
  const std::string named = p.format ? ExtensionForFormat(o.format, *p.format) : "";
  if (o.to_dir.empty()) {
    if (o.files.size() != 2)
      throw UsageError("give IN OUT, or IN... --to-dir DIR (" + std::to_string(o.files.size()) +
                       " names given)");
    p.jobs.push_back({o.files[0], o.files[1]});
  } else {
    if (!p.format) throw UsageError("--to-dir needs --format to name the kind to write");
    struct stat st;
    if (::stat(o.to_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      throw UsageError("--to-dir " + o.to_dir + " is not a folder");
    for (const std::string& in : o.files) {
      if (in == "-") throw UsageError("standard input cannot be converted with --to-dir");
      std::string out = o.to_dir + "/" + Stem(in) + named;
      for (const Job& j : p.jobs)
        if (j.output == out) throw UsageError(j.input + " and " + in + " would both write " + out);
      p.jobs.push_back({in, out});
    }
  }
  int stdinUsers = 0;
  for (const Job& j : p.jobs) {
    stdinUsers += j.input == "-";
    if (j.output == "-") {
      if (!p.format) throw UsageError("standard output needs --format");
      p.stream_extension = named;
    }
    const OutputFormat* f = p.format ? p.format : FormatForPath(j.output);
    if (!f) {
      if (const Container* c = ContainerForPath(j.output); c && !*c->codecs)
        throw UsageError(j.output + ": " + c->description + " files can be read but not written");
      throw UsageError("cannot tell the format from the name " + j.output + "; give --format");
    }
    CheckContainer(*f, j.output == "-" ? "-" + named : j.output);
  }
  if (stdinUsers > 1) throw UsageError("standard input can be read once");
  return p;
}

struct Cut {
  std::int64_t start = 0;
  std::optional<std::int64_t> end;  // exclusive, in frames
};

Cut MakeCut(const ConvertOptions& o, long rate) {
  Cut c;
  if (!o.start.empty()) c.start = ParsePosition(o.start, rate, "--start");
  if (!o.end.empty()) c.end = ParsePosition(o.end, rate, "--end");
  if (!o.duration.empty()) c.end = c.start + ParsePosition(o.duration, rate, "--duration");
  if (c.end && *c.end <= c.start) throw UsageError("the cut ends before it starts");
  return c;
}

// One conversion; `index` is its slot in the progress line.
void Convert(const ConvertOptions& o, const Plan& plan, const Job& job, const std::string& inPath,
             std::size_t index, Progress& progress) {
  const OutputFormat& format = plan.format ? *plan.format : *FormatForPath(job.output);
  auto reader = OpenReader(inPath, o.fast);
  Ref<IAudioInfo> info;
  Check(reader->get_AudioInfo(info.out()), "cannot describe " + job.input);
  const Figures input = ReadFigures(info.get());

  FormatSettings s = SettleFormat(format, input, o.rate, o.channels, o.bits);
  s.bitrate = o.bitrate;
  s.quality = o.quality;
  s.mode = o.mode;
  std::unique_ptr<TempFile> stream;
  std::string target = job.output;
  if (job.output == "-") {
    stream = std::make_unique<TempFile>(plan.stream_extension);
    target = stream->path();
  }
  CheckOutput(format, target, s, o.bitrate > 0, o.channels > 0);
  const Cut cut = MakeCut(o, input.sample_rate > 0 ? input.sample_rate : 1);

  std::optional<FileInformation> tags;
  if (!o.no_tags) {
    try {
      auto fi = OpenInformation(inPath);
      tags = ReadInformation(fi.get());
    } catch (const Failure&) {
      // A file whose information cannot be read has no tags to carry.
    }
  }

  const std::int64_t wanted = cut.end ? *cut.end - cut.start : input.samples - cut.start;
  std::int64_t read = 0, written = 0;
  WriteAndPublish(
      target, [&](IAudioFile3* w) { SelectFormat(w, format, target, s); },
      [&](IAudioFile3* w) {
        while (!cut.end || read < *cut.end) {
          AudioArray block;
          ClearErrorInfo();
          Check(reader->ReadFileSample(kBlockFrames, block.out()), "cannot read " + job.input);
          const std::size_t align = block.block_align();
          if (block.data_size() == 0 || align == 0) break;
          const auto frames = static_cast<std::int64_t>(block.data_size() / align);
          const std::int64_t from = std::max<std::int64_t>(cut.start - read, 0);
          const std::int64_t to =
              cut.end ? std::min<std::int64_t>(*cut.end - read, frames) : frames;
          read += frames;
          if (from >= to) continue;
          AudioArray part;
          SAFEARRAY* array = block.get();
          if (from > 0 || to < frames) {
            *part.out() = block.Slice(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
            array = part.get();
          }
          ClearErrorInfo();
          Check(w->WriteFile(&array), "cannot write " + job.output);
          written += to - from;
          double fraction = wanted > 0 ? static_cast<double>(written) / static_cast<double>(wanted) : 0;
          progress.Update(index, std::min(fraction, 0.999),
                          input.sample_rate > 0 ? written * 1000 / input.sample_rate : 0);
        }
        if (written == 0 && cut.start > 0)
          throw Failure("--start is past the end of " + job.input);
        // An output without a sample would pass for a converted file.
        if (written == 0) throw Failure(job.input + " holds no audio to decode");
      });
  reader->CloseFile();
  if (tags && HasTags(*tags)) {
    try {
      CopyTags(*tags, target);
    } catch (const Failure& f) {
      PrintError(std::string("convert: ") + job.output + ": tags not kept: " + f.what());
    }
  }
  progress.Update(index, 1.0, input.sample_rate > 0 ? written * 1000 / input.sample_rate : 0);
  if (stream) CopyToStdout(target);
}

}  // namespace

std::string TemporaryNameFor(const std::string& path) {
  std::size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  // The leaf keeps its extension, which chooses the container.
  return folder + ".velmora-" + std::to_string(getpid()) + "-" + Leaf(path);
}

void WriteAndPublish(const std::string& path, const std::function<void(IAudioFile3*)>& select,
                     const std::function<void(IAudioFile3*)>& feed) {
  Bstr::FileName(path);  // a name the library can take, before anything is made
  auto writer = Create<IAudioFile3>(CLSID_AudioFile3, IID_IAudioFile3, "the file object");
  select(writer.get());
  const bool inPlace = IsSpecialFile(path);
  const std::string target = inPlace ? path : TemporaryNameFor(path);
  // Registered before the file exists, so that no stop can leave it behind.
  std::optional<Temporary> temporary;
  if (!inPlace) temporary.emplace(target);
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
  // Closing completes the file (the encoder's last frames, sizes, the movie
  // header): a failure there leaves a file that only looks finished.
  ClearErrorInfo();
  hr = writer->CloseFile();
  if (FAILED(hr)) {
    discard();
    Check(hr, "cannot write " + path);
  }
  if (inPlace) return;
  Publishing step;
  // The content reaches the disk before its name does, so a crash leaves the
  // old file or the new one, never a new name over missing bytes.
  if (!SyncFile(target) || std::rename(target.c_str(), path.c_str()) != 0) {
    discard();
    throw Failure("cannot write " + path);
  }
  temporary->Forget();
  SyncFolderOf(path);
}

FormatSettings SettleFormat(const OutputFormat& format, const Figures& input, long rate,
                            long channels, long bits) {
  FormatSettings s;
  s.rate = rate > 0 ? rate : (format.rate > 0 ? format.rate : NearestRate(format, input.sample_rate));
  s.channels = channels > 0 ? channels
               : format.channels > 0 ? format.channels
                                     : std::min(input.channels, format.max_channels);
  const bool pcmInput = IsPcmTag(input.format_tag) && input.sample_size > 0;
  // PCM keeps its sample size, up to the 32 bits the writers take (a 64-bit
  // float source would otherwise fall back to the writer's stereo default).
  s.bits = bits > 0 ? bits : (pcmInput ? std::min(input.sample_size, 32L) : 16);
  if (s.rate <= 0) s.rate = 44100;
  if (s.channels <= 0) s.channels = std::min(2L, format.max_channels);
  return s;
}

std::int64_t ParsePosition(const std::string& text, long rate, const char* option) {
  auto bad = [&] {
    return UsageError(std::string(option) + " '" + text +
                      "' is not seconds, [[h:]m:]s or a sample count such as 44100s");
  };
  if (text.empty()) throw bad();
  if (text.back() == 's') {
    const std::string digits = text.substr(0, text.size() - 1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) throw bad();
    try {
      return std::stoll(digits);
    } catch (const std::exception&) {
      throw bad();
    }
  }
  double seconds = 0;
  std::size_t at = 0;
  int parts = 0;
  while (at <= text.size()) {
    std::size_t colon = text.find(':', at);
    std::string part = text.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
    if (part.empty() || part.find_first_not_of("0123456789.") != std::string::npos) throw bad();
    char* end = nullptr;
    double v = std::strtod(part.c_str(), &end);
    if (*end != '\0' || ++parts > 3) throw bad();
    seconds = seconds * 60 + v;
    if (colon == std::string::npos) break;
    at = colon + 1;
  }
  if (!std::isfinite(seconds) || seconds > 1e9) throw bad();
  return static_cast<std::int64_t>(std::llround(seconds * rate));
}

int RunConvert(const ConvertOptions& o) {
  try {
    const Plan plan = MakePlan(o);
    MakeCut(o, 48000);  // the cut's syntax, before any file is opened
    Apartment apartment;
    std::unique_ptr<TempFile> spooled;
    std::string stdinPath;
    for (const Job& j : plan.jobs) {
      if (j.input != "-") continue;
      // The kind of file shows only in its bytes: they choose the extension.
      TempFile probe("");
      std::string ext = SpoolStdin(probe.path());
      spooled = std::make_unique<TempFile>(ext);
      if (std::rename(probe.path().c_str(), spooled->path().c_str()) != 0)
        throw Failure("cannot keep standard input in " + spooled->path());
      stdinPath = spooled->path();
    }
    Progress progress(isatty(STDERR_FILENO) == 1, plan.jobs.size());
    std::atomic<std::size_t> next{0};
    std::atomic<int> failed{0}, misused{0};
    auto work = [&] {
      // One apartment and one set of objects per thread.
      Apartment threadApartment;
      for (std::size_t i; (i = next++) < plan.jobs.size();) {
        const Job& j = plan.jobs[i];
        try {
          Convert(o, plan, j, j.input == "-" ? stdinPath : j.input, i, progress);
        } catch (const UsageError& f) {
          PrintError(std::string("convert: ") + f.what());
          ++misused;
        } catch (const Failure& f) {
          PrintError(std::string("convert: ") + f.what());
          ++failed;
        }
      }
    };
    const std::size_t threads =
        std::min<std::size_t>(static_cast<std::size_t>(std::max(o.jobs, 1)), plan.jobs.size());
    if (threads <= 1) {
      work();
    } else {
      std::vector<std::thread> pool;
      for (std::size_t t = 0; t < threads; ++t) pool.emplace_back(work);
      for (std::thread& t : pool) t.join();
    }
    progress.Done();
    return misused ? 2 : failed ? 1 : 0;
  } catch (const UsageError& f) {
    PrintError(std::string("convert: ") + f.what());
    return 2;
  } catch (const Failure& f) {
    PrintError(std::string("convert: ") + f.what());
    return 1;
  }
}

}  // namespace velmora::cli
