// The AudioFileInformation3 class: measures a file and exchanges its tags and
// markers. It owns its stream record and shows it through its own AudioInfo.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <velmora3/velmora3.h>

#include "information/audio_info_record.h"
#include "information/cue_list.h"
#include "information/info_kinds.h"
#include "outside/wma_info_component.h"
#include "platform/com_base.h"
#include "platform/com_ptr.h"
#include "support/audio_tags.h"

namespace velmora3 {

// Creation for the class object of server/.
HRESULT CreateAudioFileInformation3Object(IUnknown* outer, REFIID riid, void** object,
                                          ModuleLock* module);

class CAudioFileInformation3
    : public ComObject<CAudioFileInformation3, Dual<IAudioFileInformation3>,
                       SupportErrorInfo<IAudioFileInformation3>,
                       ObjectWithSite<CAudioFileInformation3>> {
 public:
  CAudioFileInformation3();
  ~CAudioFileInformation3() override;

  // Creates the AudioInfo view on this object's record.
  HRESULT FinalConstruct();
  void FinalRelease();

  HRESULT GetAudioInformation(BSTR FileName, VARIANT_BOOL* Result) override;
  HRESULT SetAudioInformation(BSTR FileName, VARIANT_BOOL* Result) override;
  HRESULT get_AudioInfo(IAudioInfo** AudioInfo) override;
  HRESULT get_mp3TagInfoVersion(SHORT* value) override;
  HRESULT put_mp3TagInfoVersion(SHORT value) override;
  HRESULT get_mp3FastAnalysis(VARIANT_BOOL* value) override;
  HRESULT put_mp3FastAnalysis(VARIANT_BOOL value) override;
  HRESULT get_wmaFormatEnabled(VARIANT_BOOL* value) override;
  HRESULT put_wmaFormatEnabled(VARIANT_BOOL value) override;
  HRESULT get_Album(BSTR* value) override;
  HRESULT put_Album(BSTR value) override;
  HRESULT get_Artist(BSTR* value) override;
  HRESULT put_Artist(BSTR value) override;
  HRESULT get_Comments(BSTR* value) override;
  HRESULT put_Comments(BSTR value) override;
  HRESULT get_Copyright(BSTR* value) override;
  HRESULT put_Copyright(BSTR value) override;
  HRESULT get_Title(BSTR* value) override;
  HRESULT put_Title(BSTR value) override;
  HRESULT get_Year(LONG* value) override;
  HRESULT put_Year(LONG value) override;
  HRESULT get_URL(BSTR* value) override;
  HRESULT put_URL(BSTR value) override;
  HRESULT get_Track(LONG* value) override;
  HRESULT put_Track(LONG value) override;
  HRESULT get_EncodedBy(BSTR* value) override;
  HRESULT put_EncodedBy(BSTR value) override;
  HRESULT get_Composer(BSTR* value) override;
  HRESULT put_Composer(BSTR value) override;
  HRESULT get_Genre(BSTR* value) override;
  HRESULT put_Genre(BSTR value) override;
  HRESULT get_OriginalArtist(BSTR* value) override;
  HRESULT put_OriginalArtist(BSTR value) override;
  HRESULT InsertMarker(LONG Position, LONG Length, BSTR Label, BSTR Note) override;
  HRESULT DeleteMarker() override;
  HRESULT get_MarkerCount(LONG* value) override;
  HRESULT get_MarkerNum(LONG* value) override;
  HRESULT put_MarkerNum(LONG value) override;
  HRESULT get_MarkerPosition(LONG* value) override;
  HRESULT put_MarkerPosition(LONG value) override;
  HRESULT get_MarkerLength(LONG* value) override;
  HRESULT put_MarkerLength(LONG value) override;
  HRESULT get_MarkerLabel(BSTR* value) override;
  HRESULT put_MarkerLabel(BSTR value) override;
  HRESULT get_MarkerNote(BSTR* value) override;
  HRESULT put_MarkerNote(BSTR value) override;
  HRESULT get_VariantTypeRangeMode(LONG* value) override;
  HRESULT put_VariantTypeRangeMode(LONG value) override;
  HRESULT SetAddParam(BSTR ParamName, VARIANT ParamValue) override;
  HRESULT GetAddParam(BSTR ParamName, VARIANT* ParamValue) override;

 private:
  AudioInfoRecord& rec() { return *record_; }
  // Empties the tags, the record, the markers and the time stamps.
  void Reset();
  // Measures `path` as `kind` and reads its tags and markers. Returns the
  // status of the call; *measured tells whether the file was read.
  HRESULT Examine(const std::string& path, int kind, bool* measured);
  TagSettings tag_settings() { return TagSettings{tag_version_, tag_policy_ == 1, &shortened_, wma_.get()}; }
  HRESULT GetText(const std::u16string& field, BSTR* value);
  static void PutText(std::u16string& field, BSTR value);

  // Shared with the AudioInfo view, which may outlive this object.
  std::shared_ptr<AudioInfoRecord> record_ = std::make_shared<AudioInfoRecord>();
  std::shared_ptr<long> range_mode_ = std::make_shared<long>(2);  // 1 VT_I4, 2 VT_I8
  IAudioInfo* audio_info_ = nullptr;
  // The WMA information component, held only while wmaFormatEnabled is true.
  ComPtr<IWmaInfoComponent> wma_;
  AudioTags tags_;
  CCueList markers_;
  std::int64_t pts_start_ = 0;  // DVD-Audio presentation time stamps
  std::int64_t pts_end_ = 0;
  SHORT tag_version_ = 1;          // mp3TagInfoVersion: 1 ID3v1, 2 ID3v2
  std::int32_t tag_policy_ = 0;    // "TagPolicy": 0 mp3TagInfoVersion decides, 1 as peers
  std::vector<std::string> shortened_;  // "TagsShortened": fields the last write cut
  VARIANT_BOOL fast_analysis_ = VARIANT_TRUE;
  std::int32_t type_extension_ = 0;   // InfoFileType of the last examined file
  std::string examined_path_;         // the last examined file, for "MarkersKept"
  std::int32_t type_multimedia_ = 0;  // 1 audio only, 2 with video
};

}  // namespace velmora3
