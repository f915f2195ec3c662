/*
 * Puts a reader and a writer behind one COM object and translates between its byte positions and
 * the reader's sample frames. OpenRead and Create both begin with Close, so the previous file is
 * ended before a new one is tried. Write splits an audio array into wave format and data for the
 * writer; Read builds one from the reader's PCM and PcmFormatOf. SetFormat stores the values that
 * Create gives the encoder, so it has to come before Create.
 */
#include "wma/wma_component.h"

#include <algorithm>

#include "platform/codepage.h"
#include "platform/audio_array.h"
#include "wma/wma_audio_info.h"

namespace velmora3::wma {
namespace {

// The PCM sub-format identifier 00000001-0000-0010-8000-00AA00389B71 as stored.
constexpr std::uint8_t kPcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                            0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// SysStringLen gives the stored length, so the text is not cut at an embedded zero; a null name
// becomes an empty path.
std::string PathOf(BSTR name) {
  return platform::WideToUtf8(std::u16string(name ? name : u"", name ? SysStringLen(name) : 0));
}

// Widens a position variant to 64 bits. Floating-point values are cut toward zero, and a value
// VariantChangeType cannot convert counts as 0.
std::int64_t Int64Of(const VARIANT& v) {
  switch (v.vt) {
    case VT_I8: return v.llVal;
    case VT_I4: return v.lVal;
    case VT_I2: return v.iVal;
    case VT_UI1: return v.bVal;
    case VT_R8: return static_cast<std::int64_t>(v.dblVal);
    case VT_R4: return static_cast<std::int64_t>(v.fltVal);
    default: {
      VARIANT c;
      VariantInit(&c);
      std::int64_t out = 0;
      if (SUCCEEDED(VariantChangeType(&c, &v, 0, VT_I8))) out = c.llVal;
      VariantClear(&c);
      return out;
    }
  }
}

}  // namespace

// For 44100 Hz, 2 channels and 16 bits this gives a block of 2 * 16 / 8 = 4 bytes and 176,400
// bytes per second.
WaveFormat PcmFormatOf(const WmaFigures& f) {
  WaveFormat w;
  w.channels = static_cast<std::uint16_t>(f.channels);
  w.samplesPerSec = static_cast<std::uint32_t>(f.sampleRate);
  w.bitsPerSample = static_cast<std::uint16_t>(f.sampleSize);
  w.blockAlign = static_cast<std::uint16_t>(f.channels * f.sampleSize / 8);
  w.avgBytesPerSec = w.blockAlign * w.samplesPerSec;
  if (f.channels < 3 && f.sampleSize <= 16) {
    w.tag = kWaveTagPcm;
    return w;
  }
  w.tag = kWaveTagExtensible;
  std::vector<std::uint8_t> extra;
  ByteWriter x(&extra);
  // The extension is 2 + 4 + 16 = 22 bytes, in the field order the extensible wave format fixes.
  x.U16le(static_cast<std::uint16_t>(f.sampleSize));  // valid bits
  x.U32le(static_cast<std::uint32_t>(f.channelsMask));
  x.Bytes(kPcmSubFormat, sizeof kPcmSubFormat);
  w.extra = std::move(extra);
  return w;
}

HRESULT CWmaComponent::OpenRead(BSTR FileName) {
  Close();
  auto file = std::make_unique<FileSource>();
  if (!file->Open(PathOf(FileName), platform::kAccessRead)) return kWmaBadFile;
  return reader_.Open(std::move(file)) ? S_OK : kWmaBadFile;
}

HRESULT CWmaComponent::Create(BSTR FileName) {
  Close();
  auto file = std::make_unique<FileSource>();
  if (!file->Open(PathOf(FileName), platform::kAccessCreate)) return kWmaCannotCreate;
  return writer_.Open(std::move(file), rate_, channels_, kbps_) ? S_OK : kWmaCannotCreate;
}

HRESULT CWmaComponent::Close() {
  reader_.Close();
  // A written file counts as done once Finish succeeds; with nothing open, Close succeeds too.
  if (writer_.is_open() && !writer_.Finish()) return kWmaCannotCreate;
  return S_OK;
}

HRESULT CWmaComponent::Write(SAFEARRAY** Array) {
  if (!writer_.is_open()) return kWmaNotOpen;
  if (!Array || !*Array) return E_POINTER;
  ByteArrayView view(*Array);
  if (!view.valid()) return kWmaBadBlock;
  WaveFormat header;
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  if (!SplitAudioArray(view.data(), view.size(), &header, &data, &size)) return kWmaBadBlock;
  return writer_.Write(header, data, size) ? S_OK : kWmaBadBlock;
}

HRESULT CWmaComponent::Read(LONG Size, SAFEARRAY** Array) {
  if (!Array) return E_POINTER;
  *Array = nullptr;
  if (!reader_.is_open()) return kWmaNotOpen;
  std::vector<std::uint8_t> pcm;
  // A negative Size is taken as 0.
  if (!reader_.Read(std::max<LONG>(Size, 0), &pcm)) return kWmaBadFile;
  *Array = NewAudioArray(PcmFormatOf(reader_.figures()), pcm.data(), pcm.size());
  return *Array ? S_OK : E_OUTOFMEMORY;
}

HRESULT CWmaComponent::Seek(VARIANT Position, LONG Origin, VARIANT* Current) {
  if (!Current) return E_POINTER;
  const int fb = reader_.frame_bytes();
  const bool wide = Position.vt == VT_I8;
  std::int64_t bytes = Int64Of(Position);
  if (reader_.is_open() && fb > 0) {
    std::int64_t base = 0;
    if (Origin == 1) base = reader_.sample_position() * fb;
    if (Origin == 2) base = reader_.figures().size;
    // Holding the offset to half the 64-bit range leaves room to add the base without overflow.
    const std::int64_t target = std::clamp<std::int64_t>(bytes, INT64_MIN / 2, INT64_MAX / 2) + base;
    // The division rounds down to a whole frame: with 4-byte frames, byte 10 becomes sample 2,
    // which starts at byte 8. Targets before the start become 0.
    reader_.SeekToSample(std::max<std::int64_t>(target, 0) / fb);
  }
  // The answer comes from the reader after the seek, not from the target, so the caller learns
  // where the reader stands.
  const std::int64_t reached = reader_.is_open() ? reader_.sample_position() * std::max(fb, 0) : 0;
  VariantInit(Current);
  if (wide) {
    Current->vt = VT_I8;
    Current->llVal = reached;
  } else {
    Current->vt = VT_I4;
    Current->lVal = static_cast<LONG>(reached);
  }
  return reader_.is_open() ? S_OK : kWmaNotOpen;
}

// Before any file: the selected output format.
HRESULT CWmaComponent::GetInfo(IAudioInfo** Info) {
  if (writer_.is_open()) return NewWmaAudioInfo(writer_.figures(), range_mode_, Info);
  if (reader_.is_open()) return NewWmaAudioInfo(reader_.figures(), range_mode_, Info);
  WmaFigures f;
  f.sampleRate = rate_;
  f.channels = channels_;
  f.bitrate = kbps_;
  f.sampleSize = 16;
  f.formatTag = kTagWma2;
  f.channelsMask = DefaultChannelMask(channels_);
  f.formatText = Wma2Text(rate_, channels_, kbps_);
  return NewWmaAudioInfo(f, range_mode_, Info);
}

HRESULT CWmaComponent::SetFormat(IAudioFormatWMA* Format) {
  if (!Format) return E_POINTER;
  IAudioFormat* wave = nullptr;
  HRESULT hr = Format->GetAudioFormat(&wave);
  if (FAILED(hr) || !wave) return FAILED(hr) ? hr : E_POINTER;
  LONG rate = 0, channels = 0, bytes_per_second = 0;
  const bool ok = SUCCEEDED(wave->get_SampleRate(&rate)) && SUCCEEDED(wave->get_Channels(&channels)) &&
                  SUCCEEDED(wave->get_AvgBytesPerSec(&bytes_per_second));
  // Released before the check, so that both the failing and the successful paths give the
  // reference back.
  wave->Release();
  if (!ok) return E_INVALIDARG;
  // 16,000 bytes per second give 128 kbit/s. The product is formed in 64 bits so it cannot
  // overflow, and a remainder is cut.
  const int kbps = static_cast<int>(std::int64_t{bytes_per_second} * 8 / 1000);
  if (!Wma2Accepts(rate, channels, kbps)) return E_INVALIDARG;
  // Stored after all the checks, so a refused format leaves the earlier selection in place.
  rate_ = rate;
  channels_ = channels;
  kbps_ = kbps;
  return S_OK;
}

// Affects information objects made from now on; those already handed out keep the mode they were
// given.
HRESULT CWmaComponent::SetRangeMode(LONG Mode) {
  range_mode_ = Mode;
  return S_OK;
}

HRESULT CWmaComponent::SetParam(BSTR, VARIANT) { return S_OK; }

HRESULT CreateWmaComponent(IUnknown* outer, REFIID riid, void** object, ModuleLock* module) {
  if (outer) return CLASS_E_NOAGGREGATION;
  return CreateComObject<CWmaComponent>(nullptr, riid, object, module);
}

}  // namespace velmora3::wma
