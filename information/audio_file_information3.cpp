#include "information/audio_file_information3.h"

#include "information/audio_info.h"

namespace velmora3 {
namespace {

// The module of the object being constructed on this thread, so that its
// AudioInfo counts in the same module lock (CreateComObject constructs with
// the default constructor).
thread_local ModuleLock* constructing_module = nullptr;

}  // namespace

HRESULT CreateAudioFileInformation3Object(IUnknown* outer, REFIID riid, void** object,
                                          ModuleLock* module) {
  constructing_module = module;
  HRESULT hr = CreateComObject<CAudioFileInformation3>(outer, riid, object, module);
  constructing_module = nullptr;
  return hr;
}

CAudioFileInformation3::CAudioFileInformation3() = default;

CAudioFileInformation3::~CAudioFileInformation3() {
  if (audio_info_) audio_info_->Release();
}

HRESULT CAudioFileInformation3::FinalConstruct() {
  // Without its view the object cannot describe anything: construction fails
  // and the host gets the status (the process is never ended from here).
  HRESULT hr = CreateAudioInfoView(record_, range_mode_, &audio_info_, constructing_module);
  if (FAILED(hr)) return hr;
  return audio_info_ ? S_OK : E_FAIL;
}

void CAudioFileInformation3::FinalRelease() {
  if (audio_info_) audio_info_->Release();
  audio_info_ = nullptr;
}

HRESULT CAudioFileInformation3::get_AudioInfo(IAudioInfo** AudioInfo) {
  if (!AudioInfo) return E_POINTER;
  *AudioInfo = audio_info_;
  if (audio_info_) audio_info_->AddRef();
  return S_OK;
}

HRESULT CAudioFileInformation3::get_VariantTypeRangeMode(LONG* value) {
  if (!value) return E_POINTER;
  *value = static_cast<LONG>(*range_mode_);
  return S_OK;
}

// The view reads the same shared value, so it follows at once.
HRESULT CAudioFileInformation3::put_VariantTypeRangeMode(LONG value) {
  *range_mode_ = value < 1 ? 1 : (value > 2 ? 2 : value);
  return S_OK;
}

// Not built yet: file measurement, tags, markers, settings and parameters.
HRESULT CAudioFileInformation3::GetAudioInformation(BSTR, VARIANT_BOOL*) { return E_NOTIMPL; }
HRESULT CAudioFileInformation3::SetAudioInformation(BSTR, VARIANT_BOOL*) { return E_NOTIMPL; }
HRESULT CAudioFileInformation3::get_mp3TagInfoVersion(SHORT*) { return E_NOTIMPL; }
HRESULT CAudioFileInformation3::put_mp3TagInfoVersion(SHORT) { return E_NOTIMPL; }
HRESULT CAudioFileInformation3::get_mp3FastAnalysis(VARIANT_BOOL*) { return E_NOTIMPL; }
HRESULT CAudioFileInformation3::put_mp3FastAnalysis(VARIANT_BOOL) { return E_NOTIMPL; }
HRESULT CAudioFileInformation3::get_wmaFormatEnabled(VARIANT_BOOL*) { return E_NOTIMPL; }
HRESULT CAudioFileInformation3::put_wmaFormatEnabled(VARIANT_BOOL) { return E_NOTIMPL; }
HRESULT CAudioFileInformation3::get_Album(BSTR*) { return E_NOTIMPL; }
HRESULT CAudioFileInformation3::put_Album(BSTR) { return E_NOTIMPL; }
HRESULT CAudioFileInformation3::get_Artist(BSTR*) { return E_NOTIMPL; }
HRESULT CAudioFileInformation3::put_Artist(BSTR) { return E_NOTIMPL; }
HRESULT CAudioFileInformation3::get_Comments(BSTR*) { return E_NOTIMPL; }
HRESULT CAudioFileInformation3::put_Comments(BSTR) { return E_NOTIMPL; }
HRESULT CAudioFileInformation3::get_Copyright(BSTR*) { return E_NOTIMPL; }
HRESULT CAudioFileInformation3::put_Copyright(BSTR) { return E_NOTIMPL; }
HRESULT CAudioFileInformation3::get_Title(BSTR*) { return E_NOTIMPL; }
HRESULT CAudioFileInformation3::put_Title(BSTR) { return E_NOTIMPL; }
HRESULT CAudioFileInformation3::get_Year(LONG*) { return E_NOTIMPL; }
HRESULT CAudioFileInformation3::put_Year(LONG) { return E_NOTIMPL; }
HRESULT CAudioFileInformation3::get_URL(BSTR*) { return E_NOTIMPL; }
HRESULT CAudioFileInformation3::put_URL(BSTR) { return E_NOTIMPL; }
HRESULT CAudioFileInformation3::get_Track(LONG*) { return E_NOTIMPL; }
HRESULT CAudioFileInformation3::put_Track(LONG) { return E_NOTIMPL; }
HRESULT CAudioFileInformation3::get_EncodedBy(BSTR*) { return E_NOTIMPL; }
HRESULT CAudioFileInformation3::put_EncodedBy(BSTR) { return E_NOTIMPL; }
HRESULT CAudioFileInformation3::get_Composer(BSTR*) { return E_NOTIMPL; }
HRESULT CAudioFileInformation3::put_Composer(BSTR) { return E_NOTIMPL; }
HRESULT CAudioFileInformation3::get_Genre(BSTR*) { return E_NOTIMPL; }
HRESULT CAudioFileInformation3::put_Genre(BSTR) { return E_NOTIMPL; }
HRESULT CAudioFileInformation3::get_OriginalArtist(BSTR*) { return E_NOTIMPL; }
HRESULT CAudioFileInformation3::put_OriginalArtist(BSTR) { return E_NOTIMPL; }
HRESULT CAudioFileInformation3::InsertMarker(LONG, LONG, BSTR, BSTR) { return E_NOTIMPL; }
HRESULT CAudioFileInformation3::DeleteMarker() { return E_NOTIMPL; }
HRESULT CAudioFileInformation3::get_MarkerCount(LONG*) { return E_NOTIMPL; }
HRESULT CAudioFileInformation3::get_MarkerNum(LONG*) { return E_NOTIMPL; }
HRESULT CAudioFileInformation3::put_MarkerNum(LONG) { return E_NOTIMPL; }
HRESULT CAudioFileInformation3::get_MarkerPosition(LONG*) { return E_NOTIMPL; }
HRESULT CAudioFileInformation3::put_MarkerPosition(LONG) { return E_NOTIMPL; }
HRESULT CAudioFileInformation3::get_MarkerLength(LONG*) { return E_NOTIMPL; }
HRESULT CAudioFileInformation3::put_MarkerLength(LONG) { return E_NOTIMPL; }
HRESULT CAudioFileInformation3::get_MarkerLabel(BSTR*) { return E_NOTIMPL; }
HRESULT CAudioFileInformation3::put_MarkerLabel(BSTR) { return E_NOTIMPL; }
HRESULT CAudioFileInformation3::get_MarkerNote(BSTR*) { return E_NOTIMPL; }
HRESULT CAudioFileInformation3::put_MarkerNote(BSTR) { return E_NOTIMPL; }
HRESULT CAudioFileInformation3::SetAddParam(BSTR, VARIANT) { return E_NOTIMPL; }
HRESULT CAudioFileInformation3::GetAddParam(BSTR, VARIANT*) { return E_NOTIMPL; }

}  // namespace velmora3
