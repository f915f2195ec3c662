/*
 * Describes audio files for the info command, as text or as one JSON array. Describe gathers a
 * Description from the file's first bytes, the library's audio figures, an MPEG frame header where
 * the format tag calls for one, and the tags and markers. WriteJson and Print render that struct
 * under the name the user typed, which for standard input differs from the path read.
 * DescribeFiles catches a Failure per file, reports it and goes on, and its count of failures
 * decides the exit status.
 */
#include <cinttypes>
#include <cstdio>
#include <memory>

#include "audio_array.h"
#include "commands.h"
#include "formats.h"
#include "host.h"
#include "information.h"
#include "json_writer.h"
#include "mpeg_frame.h"
#include "streams.h"

namespace velmora::cli {
namespace {

constexpr LONG kFirstFrameBytes = 4;  // the first frame's header

struct Description {
  Figures figures;
  std::string codec, container;
  std::optional<MpegFrame> mpeg;
  std::optional<FileInformation> information;  // none when the library cannot read it
};

struct TagName {
  long tag;
  const char* codec;
};
constexpr TagName kCodecs[] = {
    {0x0001, "pcm"},      {0xFFFE, "pcm"},       {0x0003, "pcm_float"}, {0x0002, "ms-adpcm"},
    {0x0006, "alaw"},     {0x0007, "ulaw"},      {0x0008, "dts"},       {0x2001, "dts"},
    {0x0011, "ima-adpcm"}, {0x0BC9, "ima-adpcm-qt"}, {0x0014, "g723"},  {0x0017, "vox"},
    {0x0031, "gsm"},      {0x0040, "g721"},      {0x0050, "mp2"},       {0x0055, "mp3"},
    {0x0064, "g726"},     {0x0092, "ac3"},       {0x2000, "ac3"},       {0x0136, "amr"},
    {0x0777, "g729"},     {0x0888, "mpc"},       {0x5555, "flac"},      {0x674F, "vorbis"},
    {0xA106, "aac"},      {0x00FF, "aac"},       {0x0160, "wma1"},      {0x0161, "wma"},
    {0x0162, "wma-pro"},  {0x0163, "wma-lossless"},
};

std::string CodecName(const Figures& f, const std::optional<MpegFrame>& mpeg) {
  // The frame header outranks the format tag: a stream tagged 0x50 whose first frame is layer 1 is
  // named mp1, not mp2.
  if (mpeg) return mpeg->layer == 3 ? "mp3" : mpeg->layer == 2 ? "mp2" : "mp1";
  for (const TagName& t : kCodecs)
    if (t.tag == f.format_tag) return t.codec;
  // The format text names what the table does not ("QCELP: 8000 Hz, ...").
  return f.format_string.substr(0, f.format_string.find(':'));
}

// The container from the file's first bytes, else from its name.
std::string ContainerName(const FileHead& fileHead, const std::string& shownName) {
  const unsigned char* head = fileHead.bytes;
  const std::size_t got = fileHead.size;
  std::string ext = SniffExtension(head, got);
  // The brand is in bytes 8 to 11, so 12 bytes must have been read. A brand such as 3gp4 begins
  // with 3g and becomes .3gp; one not listed here stays .mp4.
  if (ext == ".mp4" && got >= 12) {
    std::string brand(reinterpret_cast<const char*>(head + 8), 4);
    ext = brand == "M4A " ? ".m4a" : brand == "qt  " ? ".mov" : brand.rfind("3g", 0) == 0 ? ".3gp" : ".mp4";
  }
  if (ext.empty() || ext == ".mp3" || ext == ".mp2") {
    // A stream's sync word says little; the name says more where it says anything.
    if (const Container* c = ContainerForPath(shownName)) return c->name;
  }
  // The lookup takes a path, so a made-up stem goes before the extension. A sniffed .mp3 gets here
  // when the shown name has told nothing.
  if (const Container* c = ContainerForPath("x" + ext); c && !ext.empty()) return c->name;
  return "raw";
}

std::optional<MpegFrame> FirstFrame(IAudioFile3* file) {
  AudioArray block;
  if (FAILED(file->ReadFile(kFirstFrameBytes, block.out()))) return std::nullopt;
  std::vector<std::uint8_t> bytes = block.bytes();
  // The data sits at the end of the block's bytes: 50 bytes with 4 of data give offset 46. The
  // check below keeps that unsigned subtraction from wrapping.
  const std::size_t data = block.data_size();
  if (data == 0 || data > bytes.size()) return std::nullopt;
  return ParseMpegFrame(bytes.data() + (bytes.size() - data), data);
}

Description Describe(const std::string& path, const std::string& shownName, bool fast) {
  Description d;
  const FileHead head = ReadFileHead(path);
  auto file = OpenReader(path, fast, &head);
  Ref<IAudioInfo> info;
  const HRESULT described = file->get_AudioInfo(info.out());
  if (FAILED(described)) Check(described, "cannot describe " + path);
  // Taken before FirstFrame reads from the same object, so the position is not moved by that read.
  d.figures = ReadFigures(info.get());
  // Version and layer from the stream; samples and duration stay the
  // library's (which takes an encoder's Xing, Info or VBRI frame count).
  if (d.figures.format_tag == 0x50 || d.figures.format_tag == 0x55) d.mpeg = FirstFrame(file.get());
  file->CloseFile();
  d.codec = CodecName(d.figures, d.mpeg);
  d.container = ContainerName(head, shownName);
  // Tags and markers are extras: a file whose audio opens is described even
  // when its information cannot be read.
  try {
    auto fi = OpenInformation(path, 0, &head);
    d.information = ReadInformation(fi.get());
  } catch (const Failure&) {
  }
  return d;
}

// kbps over the whole stream: bytes of audio over its duration. The sizes of
// Windows Media and of WavPack read with its correction file count the PCM
// the library decodes, so there the stream's own figure stands.
long AverageBitrate(const Figures& f) {
  const bool windowsMedia = f.format_tag >= 0x0160 && f.format_tag <= 0x0163;
  // A size equal to that of the decoded PCM marks the corrected case; bits round up to whole
  // bytes, so 20-bit samples count as 3 bytes.
  const bool corrected = f.format_tag == 0x5756 && f.size == f.samples * f.channels * ((f.sample_size + 7) / 8);
  if (f.duration_ms <= 0 || f.size <= 0 || windowsMedia || corrected) return f.bitrate;
  // Bits per millisecond equal kbps, and adding half the divisor rounds to the nearest: 176400
  // bytes in 1000 ms give (1411200 + 500) / 1000 = 1411.
  return static_cast<long>((f.size * 8 + f.duration_ms / 2) / f.duration_ms);
}

// One description, its keys in byte order.
void WriteJson(const std::string& path, const Description& d, JsonWriter& w) {
  const Figures& f = d.figures;
  w.BeginObject();
  w.Key("average_bitrate"), w.Int(AverageBitrate(f));
  w.Key("bitrate"), w.Int(f.bitrate);
  w.Key("block_align"), w.Int(f.block_align);
  w.Key("channels"), w.Int(f.channels);
  w.Key("channels_mask"), w.Unsigned(f.channels_mask);
  w.Key("codec"), w.String(d.codec);
  w.Key("compress_rate"), w.Double(f.compress_rate);
  w.Key("container"), w.String(d.container);
  w.Key("duration_ms"), w.Int(f.duration_ms);
  w.Key("file"), w.String(path);
  w.Key("format_string"), w.String(f.format_string);
  w.Key("format_tag"), w.Int(f.format_tag);
  // The comma operator puts both calls under the if, so key and value are left out together when
  // there is no MPEG header.
  if (d.mpeg) w.Key("layer"), w.Int(d.mpeg->layer);
  w.Key("markers");
  // Null stands for information that could not be read.
  if (d.information) WriteMarkers(*d.information, w);
  else w.Null();
  w.Key("sample_rate"), w.Int(f.sample_rate);
  w.Key("sample_size"), w.Int(f.sample_size);
  w.Key("samples"), w.Int(f.samples);
  w.Key("size"), w.Int(f.size);
  w.Key("tags");
  if (d.information) WriteTags(*d.information, w);
  else w.Null();
  if (d.mpeg) w.Key("version"), w.String(d.mpeg->version == 1 ? "MPEG-1" : d.mpeg->version == 2 ? "MPEG-2" : "MPEG-2.5");
  w.EndObject();
}

void Print(const std::string& path, const Description& d) {
  const Figures& f = d.figures;
  std::printf("%s\n", path.c_str());
  std::printf("  format:          %s\n", f.format_string.c_str());
  std::printf("  codec:           %s in %s", d.codec.c_str(), d.container.c_str());
  // Version 25 is MPEG-2.5; the other values print as they are.
  if (d.mpeg)
    std::printf(" (MPEG-%s layer %d)", d.mpeg->version == 25 ? "2.5" : std::to_string(d.mpeg->version).c_str(),
                d.mpeg->layer);
  std::printf("\n");
  std::printf("  format tag:      0x%04lX\n", f.format_tag);
  std::printf("  sample rate:     %ld Hz\n", f.sample_rate);
  std::printf("  channels:        %ld (mask 0x%X)\n", f.channels, f.channels_mask);
  std::printf("  sample size:     %ld bits\n", f.sample_size);
  std::printf("  bitrate:         %ld kbps (average %ld)\n", f.bitrate, AverageBitrate(f));
  std::printf("  duration:        %" PRId64 " ms\n", f.duration_ms);
  std::printf("  samples:         %" PRId64 "\n", f.samples);
  std::printf("  size:            %" PRId64 " bytes\n", f.size);
  std::printf("  block align:     %ld\n", f.block_align);
  std::printf("  compress rate:   %.2f\n", f.compress_rate);
  if (d.information) {
    PrintTags(*d.information, "  ");
    PrintMarkers(*d.information, "  ");
  }
}

}  // namespace

// Returns how many entries failed. In JSON mode a failed file still gets an object, with its error
// and name, at its place in the array.
int DescribeFiles(const InfoOptions& o) {
  Apartment apartment;
  int failed = 0;
  std::string document;
  JsonWriter all(&document);
  all.BeginArray();
  std::unique_ptr<TempFile> spooled;
  for (const std::string& shown : o.files) {
    try {
      std::string path = shown;
      if (shown == "-") {
        if (spooled) throw UsageError("standard input can be read once");
        // The extension is known only once the bytes have been spooled, so they go into one
        // temporary first and are then renamed over a second that carries the extension.
        // IsWindowsMedia looks at that extension when the copy is opened.
        TempFile probe("");
        std::string ext = SpoolStdin(probe.path());
        spooled = std::make_unique<TempFile>(ext);
        if (std::rename(probe.path().c_str(), spooled->path().c_str()) != 0)
          throw Failure("cannot keep standard input");
        path = spooled->path();
      }
      // Describe finishes before WriteJson begins an object, so a Failure in it leaves the array
      // between elements, ready for the error object.
      Description d = Describe(path, shown, o.fast);
      if (o.json) WriteJson(shown, d, all);
      else Print(shown, d);
    } catch (const Failure& f) {
      std::string message = f.what();
      // "cannot open <path>" names the spooled copy of standard input.
      if (spooled) {
        // Copies the text between matches and puts a dash for each match; the tail follows after
        // the loop. "cannot open /tmp/x: reason" becomes "cannot open -: reason" when /tmp/x is
        // the copy.
        const std::string& temp = spooled->path();
        std::string named;
        std::size_t from = 0;
        for (std::size_t at; (at = message.find(temp, from)) != std::string::npos; from = at + temp.size())
          named.append(message, from, at - from).append("-");
        message = named.append(message, from, std::string::npos);
      }
      PrintError(std::string("info: ").append(message));
      if (o.json) {
        all.BeginObject();
        all.Key("error"), all.String(message);
        all.Key("file"), all.String(shown);
        all.EndObject();
      }
      ++failed;
    }
  }
  all.EndArray();
  // The JSON document is complete only once the array is closed, whereas text goes out file by
  // file.
  if (o.json) PrintJson(document);
  return failed;
}

int RunInfo(const InfoOptions& o) { return DescribeFiles(o) == 0 ? 0 : 1; }

}  // namespace velmora::cli
