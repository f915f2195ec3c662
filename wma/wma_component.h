// CWmaComponent: the WMA component of the file object. Reads the first audio
// stream of an ASF file as PCM (CWmaReader) or writes WMA 2 into a new ASF
// file (CWmaWriter); one of the two at a time. Positions and sizes given to
// and by it are bytes of the PCM it hands out.
#pragma once

#include <memory>

#include "wma/wma_classes.h"
#include "wma/wma_reader.h"
#include "wma/wma_writer.h"

namespace velmora3::wma {

// Status of a read, write or seek with no file open for it.
inline constexpr HRESULT kWmaNotOpen = static_cast<HRESULT>(0x80040380);
// Status of a file that is no Windows Media file this component reads.
inline constexpr HRESULT kWmaBadFile = static_cast<HRESULT>(0x80040381);
// Status of a create that fails: the file cannot be made, or the encoder
// refuses the selected rate, channels and bit rate.
inline constexpr HRESULT kWmaCannotCreate = static_cast<HRESULT>(0x80040382);
// Status of a block that is no PCM audio array, or that cannot be encoded.
inline constexpr HRESULT kWmaBadBlock = static_cast<HRESULT>(0x80040383);

// The PCM format a reader of `f` hands out: tag 1 for one or two channels of
// 8 or 16 bits, the extensible form (PCM sub-format, f's mask) otherwise.
WaveFormat PcmFormatOf(const WmaFigures& f);

class CWmaComponent : public ComObject<CWmaComponent, VtableOnly<IWmaComponent>, ObjectWithSite<CWmaComponent>> {
 public:
  HRESULT OpenRead(BSTR FileName) override;
  HRESULT Create(BSTR FileName) override;
  HRESULT Close() override;
  HRESULT Write(SAFEARRAY** Array) override;
  HRESULT Read(LONG Size, SAFEARRAY** Array) override;
  HRESULT Seek(VARIANT Position, LONG Origin, VARIANT* Current) override;
  HRESULT Reserved13() override { return E_NOTIMPL; }
  HRESULT Reserved14() override { return E_NOTIMPL; }
  HRESULT Reserved15() override { return E_NOTIMPL; }
  HRESULT GetInfo(IAudioInfo** Info) override;
  // Takes rate, channels and bit rate from the object's wave format
  // (GetAudioFormat); the next Create uses them.
  HRESULT SetFormat(IAudioFormatWMA* Format) override;
  HRESULT Reserved18() override { return E_NOTIMPL; }
  HRESULT Reserved19() override { return E_NOTIMPL; }
  HRESULT Reserved20() override { return E_NOTIMPL; }
  HRESULT Reserved21() override { return E_NOTIMPL; }
  HRESULT Reserved22() override { return E_NOTIMPL; }
  HRESULT SetRangeMode(LONG Mode) override;
  // The forwarded conversion parameters: none changes what this component does.
  HRESULT SetParam(BSTR Name, VARIANT Value) override;

 private:
  CWmaReader reader_;
  CWmaWriter writer_;
  int rate_ = 44100, channels_ = 2, kbps_ = 128;
  long range_mode_ = 0;
};

}  // namespace velmora3::wma
