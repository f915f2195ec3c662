#include "fileobject/file_kind.h"

#include <bit>

#include "streams/content_probe.h"

namespace velmora3 {
namespace {

struct ExtensionRow {
  const char* extension;
  int kind;
};

// In the order in which the extensions are tested; the first match decides.
constexpr ExtensionRow kExtensions[] = {
    {".wav", kFileWave},   {".tlt", kFileWave},   {".mp3", kFileMp3},    {".mp2", kFileMpeg},
    {".mp1", kFileMpeg},   {".mpeg", kFileMpeg},  {".ogg", kFileOgg},    {".vox", kFileVox},
    {".g721", kFileG721},  {".g723", kFileG723},  {".g726", kFileG726},  {".g7231", kFileG7231},
    {".g729", kFileG729},  {".spx", kFileSpeex},  {".mpc", kFileMpc},    {".mp+", kFileMpc},
    {".ac3", kFileAc3},    {".dts", kFileDts},    {".avi", kFileAvi},    {".pcm", kFileRaw},
    {".raw", kFileRaw},    {".dat", kFileRaw},    {".gsm", kFileRaw},    {".adpcm", kFileRaw},
    {".aiff", kFileAiff},  {".aif", kFileAiff},   {".aifc", kFileAiff},  {".au", kFileAu},
    {".mov", kFileMov},    {".3gp", kFile3gp},    {".3g2", kFile3g2},    {".mp4", kFileMp4},
    {".m4v", kFileMp4},    {".m4a", kFileM4a},    {".aac", kFileAac},    {".amr", kFileAmr},
    {".awb", kFileAmr},    {".wma", kFileWma},    {".wmv", kFileWma},    {".qcp", kFileQcelp},
    {".tmp", kFileTmp},    {".flac", kFileFlac},  {".lpcm", kFileLpcm},  {".aob", kFileAob},
    {".asf", kFileWma},
    {".opus", kFileOpus},   {".wv", kFileWavPack},
};


// The row of the name's extension; null when the table lists none.
const ExtensionRow* RowOf(std::string_view name, bool wma_enabled) {
  std::string ext = FileExtension(name);
  if (ext.empty()) return nullptr;
  for (const ExtensionRow& row : kExtensions) {
    if (ext != row.extension) continue;
    // Without the WMA component the Windows Media names fall through to raw.
    if (row.kind == kFileWma && !wma_enabled) continue;
    return &row;
  }
  return nullptr;
}

// Kinds whose content says what it is: a probe or a signature would have
// recognised it, so a file of such a name that neither did is looked at again.
bool HasSignature(int kind) {
  switch (kind) {
    case kFileWave: case kFileMp3: case kFileMpeg: case kFileOgg: case kFileMpc:
    case kFileAvi: case kFileAiff: case kFileAu: case kFileMov: case kFile3gp:
    case kFile3g2: case kFileMp4: case kFileM4a: case kFileAmr: case kFileWma:
    case kFileQcelp: case kFileFlac:
      return true;
    default:
      return false;
  }
}

}  // namespace

int FileKindFromName(std::string_view name, bool wma_enabled) {
  const ExtensionRow* row = RowOf(name, wma_enabled);
  return row ? row->kind : kFileRaw;
}

int ChooseFileKind(const std::string& path, bool wma_enabled) {
  const int kind = FileKindFromName(path, wma_enabled);
  switch (ProbeContent(path)) {
    case ProbedContent::kNone: break;
    case ProbedContent::kWave: return kFileWave;
    case ProbedContent::kMpegInWave: return kFileMp3;
    case ProbedContent::kQcelp: return kFileQcelp;
    // AU files open through the same class and so also become 23.
    case ProbedContent::kAiff: return kFileAiff;
    case ProbedContent::kQuickTime: return kFileMov;
    case ProbedContent::kFlac: return kFileFlac;
    // Windows Media whatever its name; without the component its opener
    // refuses it rather than reading it as raw bytes.
    case ProbedContent::kAsf: return kFileWma;
    case ProbedContent::kOggOpus: return kFileOpus;
    case ProbedContent::kWavPack: return kFileWavPack;
  }
  const bool listed = RowOf(path, wma_enabled) != nullptr;
  if (listed && !HasSignature(kind)) return kind;  // headerless kinds: the name decides
  switch (SniffSignature(path)) {
    // A tag in front says little: it decides only where the name says nothing.
    case Signature::kId3: return listed ? kind : kFileMp3;
    case Signature::kMpeg: return kind == kFileMp3 || kind == kFileMpeg ? kind : kFileMp3;
    case Signature::kOggVorbis: return kFileOgg;
    case Signature::kOggSpeex: return kFileSpeex;
    case Signature::kAmr: return kFileAmr;
    case Signature::kMusepack: return kFileMpc;
    case Signature::kRiffAvi: return kFileAvi;
    // A WavPack block the probe refused: a WavPack file in error.
    case Signature::kWavPack: return kFileWavPack;
    case Signature::kOggOther: return kFileUnsupported;
    case Signature::kNone: break;
  }
  return listed ? kind : 0;
}

std::uint32_t DefaultChannelMask(int channels) {
  constexpr std::uint32_t kDefaults[] = {0x1, 0x3, 0xB, 0x33, 0x37, 0x3F, 0x637, 0x63F};
  return channels >= 1 && channels <= 8 ? kDefaults[channels - 1] : 0;
}

std::uint32_t NormalizeChannelMask(int channels, std::uint32_t mask) {
  int speakers = std::popcount(mask & 0x3FFFFu);
  if (mask != 0 && speakers == channels) return mask;
  if (channels < 1 || channels > 8) return mask;
  return DefaultChannelMask(channels);
}

}  // namespace velmora3
