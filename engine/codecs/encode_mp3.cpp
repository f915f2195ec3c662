// MPEG layer-3 encoding with LAME: constant, variable and average bit rates,
// presets and the IAudioFormatMP3 settings; the VBR information frame is
// written into the finished file.
#include <fcntl.h>
#include <lame/lame.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/codecs/encode.h"
#include "support/byte_writer.h"

namespace velmora3::engine {
namespace {

// VbrCodingMethod: 0 constant bit rate, 1 VBR (rh), 2 ABR, 3 VBR (mtrh),
// 4 the library's default VBR.
vbr_mode VbrMode(long method) {
  switch (method) {
    case 1: return vbr_rh;
    case 2: return vbr_abr;
    case 3: return vbr_mtrh;
    case 4: return vbr_default;
    // Numbers outside 1 to 4, negative ones included, end up here as constant bit rate, so a bad
    // setting is not an error.
    default: return vbr_off;
  }
}

// Open configures the LAME handle, Encode feeds it whole PCM frames and Flush drains it.
// FinishFile then asks the same handle for the information frame, so the handle has to outlive
// Flush and is closed in the destructor.
class Mp3Encoder : public Encoder {
 public:
  ~Mp3Encoder() override {
    if (lame_) lame_close(lame_);
  }

  // An early return leaves lame_ set, and the destructor closes it. The setters must come before
  // lame_init_params, which checks the combination and fixes the values that are read back after
  // it.
  HRESULT Open(const EncoderRequest& r) {
    lame_ = lame_init();
    if (!lame_) return E_OUTOFMEMORY;
    long rate = RequestRate(r, 44100);
    channels_ = static_cast<int>(std::clamp<long>(RequestChannels(r, 2), 1, 2));
    lame_set_num_channels(lame_, channels_);
    lame_set_in_samplerate(lame_, static_cast<int>(rate));
    // Input and output rates are set alike, so LAME is not asked to resample.
    lame_set_out_samplerate(lame_, static_cast<int>(rate));
    long kbps = RequestKbps(r, "Bitrate", 128);
    long method = Setting(r, "VbrCodingMethod", 0);
    long preset = Setting(r, "Preset", 0);
    long alt = Setting(r, "AltPreset", 0);
    // A preset changes many parameters at once, so it is applied before the individual settings.
    // Those that follow replace what it chose. Preset wins over AltPreset when both are positive.
    if (preset > 0) lame_set_preset(lame_, static_cast<int>(preset));
    else if (alt > 0) lame_set_preset(lame_, static_cast<int>(alt));
    vbr_mode mode = VbrMode(method);
    lame_set_VBR(lame_, mode);
    if (mode == vbr_off) {
      if (kbps > 0) lame_set_brate(lame_, static_cast<int>(kbps));
    } else if (mode == vbr_abr) {
      // The average rate falls back from AbrBitrate to Bitrate and then to 128, and is held within
      // 8 to 320 kbit/s.
      long abr = RequestKbps(r, "AbrBitrate", kbps > 0 ? kbps : 128);
      lame_set_VBR_mean_bitrate_kbps(lame_, static_cast<int>(std::clamp<long>(abr, 8, 320)));
    } else {
      // LAME's scale runs from 0, the best quality, to 9, the smallest output. VbrBitrate acts
      // here as a lower limit, and zero leaves that limit unset.
      lame_set_VBR_quality(lame_, static_cast<float>(std::clamp<long>(Setting(r, "VbrQuality", 4), 0, 9)));
      long minRate = RequestKbps(r, "VbrBitrate", 0);
      if (minRate > 0) lame_set_VBR_min_bitrate_kbps(lame_, static_cast<int>(minRate));
    }
    long stereo = Setting(r, "TypeStereo", -1);
    // One channel forces MONO whatever TypeStereo says. For two channels the values 0 to 2 match
    // LAME's own enum; 3 would be MONO and is left out.
    if (channels_ == 1) lame_set_mode(lame_, MONO);
    else if (stereo >= 0 && stereo <= 2) lame_set_mode(lame_, static_cast<MPEG_mode>(stereo));
    long quality = Setting(r, "EncoderQuality", -1);
    if (quality >= 0 && quality <= 9) lame_set_quality(lame_, static_cast<int>(quality));
    // The setting turns the reservoir on while LAME's call turns it off, hence the inversion. The
    // Has test leaves LAME's default alone when the setting is absent.
    if (r.settings.Has("BitReservoir")) lame_set_disable_reservoir(lame_, Setting(r, "BitReservoir", 1) ? 0 : 1);
    if (r.settings.Has("Emphasis")) lame_set_emphasis(lame_, static_cast<int>(std::clamp<long>(Setting(r, "Emphasis", 0), 0, 3)));
    if (Setting(r, "StrictISOCompliance", 0)) lame_set_strict_ISO(lame_, 1);
    if (Setting(r, "StrictlyEnforceMinBitrate", 0)) lame_set_VBR_hard_min(lame_, 1);
    if (Setting(r, "ErrorProtection", 0)) lame_set_error_protection(lame_, 1);
    if (r.settings.Has("ShortBlocks") && !Setting(r, "ShortBlocks", 1)) lame_set_no_short_blocks(lame_, 1);
    long ath = Setting(r, "ATHControlMode", -1);
    if (ath >= 0 && ath <= 5) lame_set_ATHtype(lame_, static_cast<int>(ath));
    long lp = Setting(r, "LowPassFrequency", 0);
    if (lp > 0) lame_set_lowpassfreq(lame_, static_cast<int>(lp));
    long lpw = Setting(r, "LowPassWidth", 0);
    if (lpw > 0) lame_set_lowpasswidth(lame_, static_cast<int>(lpw));
    long hp = Setting(r, "HighPassFrequency", 0);
    if (hp > 0) lame_set_highpassfreq(lame_, static_cast<int>(hp));
    long hpw = Setting(r, "HighPassWidth", 0);
    if (hpw > 0) lame_set_highpasswidth(lame_, static_cast<int>(hpw));
    // The information frame is always reserved so that peers know the exact
    // length; it is filled in by FinishFile.
    lame_set_bWriteVbrTag(lame_, Setting(r, "WritingVBRHeader", 1) ? 1 : 0);
    // LAME would otherwise add ID3 tags to the stream by itself.
    lame_set_write_id3tag_automatic(lame_, 0);
    if (lame_init_params(lame_) < 0) return kEncoderBadParameters;
    rate_ = lame_get_out_samplerate(lame_);

    // A caller's MP3 format is the starting point, so fields not assigned below, such as a 12-byte
    // extra block, survive.
    output_ = r.output.tag == kWaveTagMpegLayer3 ? r.output : WaveFormat{};
    output_.tag = kWaveTagMpegLayer3;
    output_.channels = static_cast<std::uint16_t>(channels_);
    output_.samplesPerSec = static_cast<std::uint32_t>(rate_);
    // True VBR has no single rate and yields 0. In that case avgBytesPerSec keeps the value from
    // the starting format.
    int brate = lame_get_VBR(lame_) == vbr_off ? lame_get_brate(lame_)
                : lame_get_VBR(lame_) == vbr_abr ? lame_get_VBR_mean_bitrate_kbps(lame_)
                                                 : 0;
    // One kbit/s is 125 bytes per second, so 128 kbit/s gives 16000.
    if (brate > 0) output_.avgBytesPerSec = static_cast<std::uint32_t>(brate * 125);
    output_.blockAlign = 1;
    output_.bitsPerSample = 0;
    if (output_.extra.size() != 12) {
      // MPEGLAYER3WAVEFORMAT: id, flags, block size, frames per block, codec delay.
      output_.extra.clear();
      ByteWriter w(&output_.extra);
      int frameSamples = rate_ >= 32000 ? 1152 : 576;
      w.U16le(1);  // MPEGLAYER3_ID_MPEG
      w.U32le(2);  // MPEGLAYER3_FLAG_PADDING_OFF
      // The block size is the unpadded frame length. 128 kbit/s at 44100 Hz gives 18432000 / 44100
      // = 417 bytes; 64 kbit/s at 22050 Hz also gives 417, halved to 208 because such frames hold
      // 576 samples.
      w.U16le(static_cast<std::uint16_t>(brate > 0 ? 144 * brate * 1000 / rate_ * (frameSamples / 1152.0) : 0));
      w.U16le(1);
      w.U16le(1393);
    }
    return S_OK;
  }

  WaveFormat InputFormat() const override {
    return WaveFormat::Pcm(static_cast<std::uint32_t>(rate_), static_cast<std::uint16_t>(channels_), 16);
  }
  WaveFormat OutputFormat() const override { return output_; }
  std::int64_t Samples() const override { return samples_; }
  // LAME's own delay and the 529 frames of the standard decoder's synthesis.
  std::int64_t Delay() const override { return lame_ ? lame_get_encoder_delay(lame_) + 529 : 0; }

  // Input may be cut anywhere, even inside a sample. With two channels a frame is 4 bytes, so 10
  // bytes code two frames and leave 2 bytes in pending_ for the next call.
  HRESULT Encode(const std::uint8_t* pcm, std::size_t size, std::vector<std::uint8_t>& out) override {
    if (size && !pcm) return E_POINTER;
    pending_.insert(pending_.end(), pcm, pcm + size);
    const std::size_t frameBytes = static_cast<std::size_t>(channels_) * 2;
    std::size_t frames = pending_.size() / frameBytes;
    // Working in pieces of 8192 frames bounds the sample and output buffers however large the
    // input is.
    const std::size_t chunk = 8192;
    std::size_t done = 0;
    while (done < frames) {
      std::size_t n = std::min(chunk, frames - done);
      samples_in_.resize(n * channels_);
      // The copy moves raw bytes into properly aligned shorts; reading them through a cast pointer
      // would break the aliasing rules.
      std::memcpy(samples_in_.data(), pending_.data() + done * frameBytes, n * frameBytes);
      HRESULT hr = EncodeSamples(n, out);
      if (FAILED(hr)) return hr;
      done += n;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(frames * frameBytes));
    return S_OK;
  }

  // Bytes of an incomplete frame are dropped. LAME still holds buffered samples, and its interface
  // asks for at least 7200 bytes of room to drain them.
  HRESULT Flush(std::vector<std::uint8_t>& out) override {
    pending_.clear();
    std::uint8_t buf[7200];
    int n = lame_encode_flush(lame_, buf, sizeof buf);
    if (n < 0) return kEncoderFailed;
    out.insert(out.end(), buf, buf + n);
    flushed_ = true;
    return S_OK;
  }

  // This has to run after Flush, since the information frame describes the whole stream. S_FALSE
  // means that no frame was written and the file stays as it was; kEncoderFailed means that
  // reading or writing it went wrong.
  HRESULT FinishFile(const std::string& path) override {
    if (!lame_get_bWriteVbrTag(lame_)) return S_FALSE;
    std::vector<std::uint8_t> tag(2880);
    std::size_t n = lame_get_lametag_frame(lame_, tag.data(), tag.size());
    // LAME returns 0 when it has no tag, and the size it needs when the buffer is too small, so a
    // larger n means that nothing was copied.
    if (n == 0 || n > tag.size()) return S_FALSE;
    tag.resize(n);
    // The reserved frame is the first frame LAME produced: find it by its
    // "Xing"/"Info" marker near the start of the file and overwrite it in place.
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return kEncoderFailed;
    std::vector<std::uint8_t> head(1 << 20);
    // The search covers the first 1 MiB at most, which leaves room for data in front of the audio.
    ssize_t got = ::pread(fd, head.data(), head.size(), 0);
    if (got <= 0) {
      ::close(fd);
      return kEncoderFailed;
    }
    head.resize(static_cast<std::size_t>(got));
    std::size_t at = FindTagFrame(head, tag);
    if (at == std::string::npos) {
      ::close(fd);
      return S_FALSE;
    }
    ssize_t put = ::pwrite(fd, tag.data(), tag.size(), static_cast<off_t>(at));
    // A close can be where a delayed write error shows (NFS, a full disk).
    const bool closed = ::close(fd) == 0;
    if (put != static_cast<ssize_t>(tag.size()) || !closed) return kEncoderFailed;
    return S_OK;
  }

 private:
  HRESULT EncodeSamples(std::size_t n, std::vector<std::uint8_t>& out) {
    // LAME's worst case is 1.25 times the sample count plus 7200 bytes: a full piece of 8192
    // frames needs 10240 + 7200 = 17440.
    coded_.resize(n * 5 / 4 + 7200);
    int rc = channels_ == 1
                 ? lame_encode_buffer(lame_, samples_in_.data(), nullptr, static_cast<int>(n), coded_.data(),
                                      static_cast<int>(coded_.size()))
                 : lame_encode_buffer_interleaved(lame_, samples_in_.data(), static_cast<int>(n), coded_.data(),
                                                  static_cast<int>(coded_.size()));
    if (rc < 0) return kEncoderFailed;
    out.insert(out.end(), coded_.data(), coded_.data() + rc);
    samples_ += static_cast<std::int64_t>(n);
    return S_OK;
  }

  // The offset of the frame that the tag frame replaces: LAME reserves it as
  // the stream's first frame, with the tag frame's header and silence where
  // the "Xing"/"Info" marker goes.
  static std::size_t FindTagFrame(const std::vector<std::uint8_t>& head, const std::vector<std::uint8_t>& tag) {
    std::size_t markerAt = std::string::npos;
    // The marker follows the 4-byte header and the side information, whose length depends on MPEG
    // version and channel mode. It is therefore looked up in the finished tag; in MPEG-1 stereo it
    // sits at 4 + 32 = 36.
    for (std::size_t i = 4; i + 4 <= tag.size() && i < 64; ++i)
      if (!std::memcmp(&tag[i], "Xing", 4) || !std::memcmp(&tag[i], "Info", 4)) {
        markerAt = i;
        break;
      }
    if (markerAt == std::string::npos || tag.size() < 4) return std::string::npos;
    static const std::uint8_t zeros[4] = {0, 0, 0, 0};
    // The bound keeps the whole tag inside head, so neither the marker comparison nor the later
    // overwrite runs past the data read.
    for (std::size_t at = 0; at + tag.size() <= head.size(); ++at) {
      // Three bytes cover sync, version, layer, bit rate and sample rate. The fourth, with the
      // channel mode bits, is not compared.
      if (std::memcmp(&head[at], tag.data(), 3) != 0) continue;
      const std::uint8_t* m = &head[at + markerAt];
      if (!std::memcmp(m, zeros, 4) || !std::memcmp(m, "Xing", 4) || !std::memcmp(m, "Info", 4)) return at;
    }
    return std::string::npos;
  }

  lame_global_flags* lame_ = nullptr;
  int channels_ = 2;
  int rate_ = 44100;
  bool flushed_ = false;
  std::vector<std::uint8_t> pending_;
  std::vector<short> samples_in_;
  std::vector<unsigned char> coded_;
  // Counts sample frames, not single samples, and grows after LAME has accepted them.
  std::int64_t samples_ = 0;
  WaveFormat output_;
};

}  // namespace

std::unique_ptr<Encoder> MakeMp3Encoder(const EncoderRequest& request, HRESULT* status) {
  return OpenEncoder<Mp3Encoder>(request, status);
}

}  // namespace velmora3::engine
