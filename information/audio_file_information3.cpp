/*
 * Measures a sound file into a stream record, reads its tags and markers, and writes the held tags
 * and markers back to a file. The kind chosen for a path selects an InfoKindRow, whose functions
 * do the measuring, tag reading and tag writing; this class keeps the state between them.
 * GetAudioInformation starts by emptying that state, so tags and markers meant for writing must be
 * set after it and before SetAudioInformation. The record and the range mode are shared with the
 * AudioInfo view, which therefore shows new figures without being told.
 */
#include "information/audio_file_information3.h"

#include <optional>

#include "containers/audio_error.h"
#include "information/audio_info.h"
#include "information/format_text.h"
#include "information/info_file_kind.h"
#include "information/info_kinds.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/file_rewrite.h"
#include "platform/windows_media.h"

namespace velmora3 {
namespace {

// The module of the object being constructed on this thread, so that its
// AudioInfo counts in the same module lock (CreateComObject constructs with
// the default constructor).
thread_local ModuleLock* constructing_module = nullptr;

}  // namespace

HRESULT CreateAudioFileInformation3Object(IUnknown* outer, REFIID riid, void** object,
                                          ModuleLock* module) {
  // Read by FinalConstruct, which has no module parameter of its own. It is set only for the
  // length of the creation call, and being thread-local it cannot mix with a creation on another
  // thread.
  constructing_module = module;
  HRESULT hr = CreateComObject<CAudioFileInformation3>(outer, riid, object, module);
  constructing_module = nullptr;
  return hr;
}

CAudioFileInformation3::CAudioFileInformation3() = default;

// FinalRelease may already have run by now; it empties both pointers, so a second run does
// nothing.
CAudioFileInformation3::~CAudioFileInformation3() { FinalRelease(); }

HRESULT CAudioFileInformation3::FinalConstruct() {
  // Without its view the object cannot describe anything: construction fails
  // and the host gets the status (the process is never ended from here).
  HRESULT hr = CreateAudioInfoView(record_, range_mode_, &audio_info_, constructing_module);
  if (FAILED(hr)) return hr;
  // A success that delivered no view still counts as a failed construction.
  return audio_info_ ? S_OK : E_FAIL;
}

void CAudioFileInformation3::FinalRelease() {
  wma_.Reset();
  // Gives up only this object's reference. A client that holds the view keeps it alive, together
  // with the shared record.
  if (audio_info_) audio_info_->Release();
  audio_info_ = nullptr;
}

HRESULT CAudioFileInformation3::get_AudioInfo(IAudioInfo** AudioInfo) {
  if (!AudioInfo) return E_POINTER;
  *AudioInfo = audio_info_;
  // The caller gets a reference of its own and must release it.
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

namespace {

std::string PathOf(BSTR name) { return platform::WideToUtf8(name); }

// The failure of a call with its message on the calling thread, naming this
// class and its interface.
HRESULT ReportInfoError(int code, const std::string& reason = {}) {
  return ReportAudioErrorFor(code, IID_IAudioFileInformation3, u"Velmora3.AudioFileInformation3", reason);
}

}  // namespace

// The record is cleared in place and not replaced by a new one, because the AudioInfo view holds a
// share of this very object. The type figures, the examined path and the list of shortened fields
// are not touched here.
void CAudioFileInformation3::Reset() {
  tags_.Clear();
  rec().Clear();
  markers_.ClearMarkers();
  pts_start_ = pts_end_ = 0;
}

// There are three outcomes: a measurer error becomes a failure status with a message; an unknown
// kind or a file that could not be measured gives S_OK with *measured false; otherwise the tags
// are read and *measured is true. The time stamps and type figures are stored only in the last
// case.
HRESULT CAudioFileInformation3::Examine(const std::string& path, int kind, bool* measured) {
  *measured = false;
  const InfoKindRow* row = FindInfoKind(kind);
  if (!row) return S_OK;
  InfoExamination exam{path, fast_analysis_ != VARIANT_FALSE, rec(), tags_};
  exam.wma = wma_.get();
  const Measured result = row->measure(exam);
  if (result.error != kAudioOk) return ReportInfoError(result.error, platform::ReadFailureReason(path));
  if (!result.ok) return S_OK;
  // A kind without a tag reader is still measured; its tags stay as the measurer left them.
  if (row->read_tags) row->read_tags(tag_settings(), path, tags_, markers_);
  pts_start_ = exam.pts_start;
  pts_end_ = exam.pts_end;
  type_multimedia_ = exam.type_multimedia;
  // Zero means the measurer named no type of its own, so the kind it was called with is reported.
  type_extension_ = exam.type_extension != 0 ? exam.type_extension : kind;
  *measured = true;
  return S_OK;
}

HRESULT CAudioFileInformation3::GetAudioInformation(BSTR FileName, VARIANT_BOOL* Result) {
  if (Result) *Result = 0;
  Reset();
  const std::string path = PathOf(FileName);
  // The probes, the measurer and the tag readers read the file through one open.
  platform::SharedReadScope reads(path);
  const int kind = ChooseInfoFileType(path, static_cast<bool>(wma_), false);
  // Stored before measuring, so "MarkersKept" answers for this file even when the measurement
  // fails.
  examined_path_ = path;
  type_multimedia_ = 1;
  bool measured = false;
  HRESULT hr = Examine(path, kind, &measured);
  // An unmeasured file is no failed call: the status is S_OK and only Result, still 0, tells the
  // host.
  if (FAILED(hr) || !measured) return hr;
  AudioInfoRecord& r = rec();
  r.FormatString = BuildFormatText(r, false);
  // 441000 frames at 44100 per second give 10000 ms. With a rate of 0 there is nothing to divide
  // by, and the duration the record already has stays.
  if (r.SampleRate != 0) r.Duration = static_cast<double>(r.Samples) * 1000.0 / r.SampleRate;
  if (Result) *Result = 1;
  return S_OK;
}

HRESULT CAudioFileInformation3::SetAudioInformation(BSTR FileName, VARIANT_BOOL* Result) {
  if (Result) *Result = 0;
  // tag_settings() hands the writer a pointer to this list; emptying it first keeps
  // "TagsShortened" to the fields of this write.
  shortened_.clear();
  const std::string path = PathOf(FileName);
  const InfoKindRow* row = FindInfoKind(ChooseInfoFileType(path, static_cast<bool>(wma_), true));
  // A kind that has no tag writer ends here with S_OK and Result 0, before the file's attribute is
  // touched.
  if (!row || !row->write_tags) return S_OK;
  const bool read_only = platform::IsReadOnly(path);
  // A read-only file is made writable for the write. Only the failure path below sets the
  // attribute again; after a success the file stays writable.
  if (read_only) platform::SetReadOnly(path, false);
  // Must come before the write, so that the reason read after a failure is not left over from an
  // earlier rewrite on this thread.
  platform::ResetRewriteStatus();
  if (row->write_tags(tag_settings(), path, tags_, markers_)) {
    if (Result) *Result = 1;
    return S_OK;
  }
  // A failed write leaves the file as it was, its attribute included. The
  // result stays S_OK with Result 0; the thread's error description says
  // why, for a host that asks.
  const std::string reason = platform::DescribeRewrite(platform::LastRewriteStatus());
  if (read_only) platform::SetReadOnly(path, true);
  ReportInfoError(kAudioFileAccess, reason);
  return S_OK;
}

HRESULT CAudioFileInformation3::get_mp3TagInfoVersion(SHORT* value) {
  if (!value) return E_POINTER;
  *value = tag_version_;
  return S_OK;
}

HRESULT CAudioFileInformation3::put_mp3TagInfoVersion(SHORT value) {
  // Out-of-range values are clamped, not refused: 0 becomes 1 and 5 becomes 2.
  tag_version_ = value < 1 ? SHORT{1} : (value > 2 ? SHORT{2} : value);
  return S_OK;
}

HRESULT CAudioFileInformation3::get_mp3FastAnalysis(VARIANT_BOOL* value) {
  if (!value) return E_POINTER;
  *value = fast_analysis_;
  return S_OK;
}

HRESULT CAudioFileInformation3::put_mp3FastAnalysis(VARIANT_BOOL value) {
  fast_analysis_ = value;
  return S_OK;
}

// 1 (not -1) while the component is held.
HRESULT CAudioFileInformation3::get_wmaFormatEnabled(VARIANT_BOOL* value) {
  if (!value) return E_POINTER;
  *value = wma_ ? 1 : 0;
  return S_OK;
}

// True takes the component when the Windows Media module loads; false lets it
// go. Without it ".wma" files count as raw files.
HRESULT CAudioFileInformation3::put_wmaFormatEnabled(VARIANT_BOOL value) {
  if (!value) {
    wma_.Reset();
    return S_OK;
  }
  // S_OK does not mean the component was taken. A host has to read the property back to learn
  // that.
  if (wma_ || !platform::WindowsMediaRuntimeAvailable()) return S_OK;
  if (SUCCEEDED(CoCreateInstance(CLSID_WmaInfoComponent, nullptr, CLSCTX_ALL, IID_IWmaInfoComponent,
                                 wma_.OutVoid())) &&
      wma_) {
    wma_->SetRangeMode(static_cast<LONG>(*range_mode_));
  } else {
    wma_.Reset();
  }
  return S_OK;
}

// The length is passed along, so zeros inside the text survive. An empty field gives an empty
// string, never null, which is why null can only mean that memory ran out. The caller frees the
// string.
HRESULT CAudioFileInformation3::GetText(const std::u16string& field, BSTR* value) {
  if (!value) return E_POINTER;
  *value = SysAllocStringLen(field.data(), static_cast<UINT>(field.size()));
  return *value ? S_OK : E_OUTOFMEMORY;
}

// Null leaves the field as it is; an empty, non-null string clears it.
void CAudioFileInformation3::PutText(std::u16string& field, BSTR value) {
  if (value) field.assign(value, SysStringLen(value));
}

// Name has to be both the interface's property and the AudioTags member, as it is pasted into the
// method names and used as the field.
#define V3_TAG_TEXT(Name)                                                                    \
  HRESULT CAudioFileInformation3::get_##Name(BSTR* value) { return GetText(tags_.Name, value); } \
  HRESULT CAudioFileInformation3::put_##Name(BSTR value) {                                   \
    PutText(tags_.Name, value);                                                              \
    return S_OK;                                                                             \
  }
V3_TAG_TEXT(Album)
V3_TAG_TEXT(Artist)
V3_TAG_TEXT(Comments)
V3_TAG_TEXT(Copyright)
V3_TAG_TEXT(Title)
V3_TAG_TEXT(URL)
V3_TAG_TEXT(EncodedBy)
V3_TAG_TEXT(Composer)
V3_TAG_TEXT(Genre)
V3_TAG_TEXT(OriginalArtist)
#undef V3_TAG_TEXT

HRESULT CAudioFileInformation3::get_Year(LONG* value) {
  if (!value) return E_POINTER;
  *value = tags_.Year;
  return S_OK;
}

HRESULT CAudioFileInformation3::put_Year(LONG value) {
  tags_.Year = value;
  return S_OK;
}

HRESULT CAudioFileInformation3::get_Track(LONG* value) {
  if (!value) return E_POINTER;
  *value = tags_.Track;
  return S_OK;
}

HRESULT CAudioFileInformation3::put_Track(LONG value) {
  // A zero is dropped though the call succeeds, so an earlier track number stays. put_Year has no
  // such exception.
  if (value != 0) tags_.Track = value;
  return S_OK;
}

namespace {
// Keeps null apart from empty, unlike PutText, where null means no change.
std::optional<std::u16string> OptionalText(BSTR value) {
  if (!value) return std::nullopt;
  return std::u16string(value, SysStringLen(value));
}
}  // namespace

HRESULT CAudioFileInformation3::InsertMarker(LONG Position, LONG Length, BSTR Label, BSTR Note) {
  // A null label or note is absent (no chunk is written for it); an empty
  // one is present.
  markers_.InsertMarker(Position, Length, OptionalText(Label), OptionalText(Note));
  return S_OK;
}

HRESULT CAudioFileInformation3::DeleteMarker() {
  markers_.DeleteCurrentMarker();
  return S_OK;
}

HRESULT CAudioFileInformation3::get_MarkerCount(LONG* value) {
  if (!value) return E_POINTER;
  *value = markers_.count();
  return S_OK;
}

HRESULT CAudioFileInformation3::get_MarkerNum(LONG* value) {
  if (!value) return E_POINTER;
  *value = markers_.current_number();
  return S_OK;
}

HRESULT CAudioFileInformation3::put_MarkerNum(LONG value) {
  // The other marker properties take no number, so they work on the marker selected here.
  markers_.SelectMarker(value);
  return S_OK;
}

HRESULT CAudioFileInformation3::get_MarkerPosition(LONG* value) {
  if (!value) return E_POINTER;
  *value = markers_.position();
  return S_OK;
}

HRESULT CAudioFileInformation3::put_MarkerPosition(LONG value) {
  markers_.set_position(value);
  return S_OK;
}

HRESULT CAudioFileInformation3::get_MarkerLength(LONG* value) {
  if (!value) return E_POINTER;
  *value = markers_.length();
  return S_OK;
}

HRESULT CAudioFileInformation3::put_MarkerLength(LONG value) {
  markers_.set_length(value);
  return S_OK;
}

HRESULT CAudioFileInformation3::get_MarkerLabel(BSTR* value) { return GetText(markers_.label(), value); }

HRESULT CAudioFileInformation3::put_MarkerLabel(BSTR value) {
  markers_.set_label(OptionalText(value));
  return S_OK;
}

HRESULT CAudioFileInformation3::get_MarkerNote(BSTR* value) { return GetText(markers_.note(), value); }

HRESULT CAudioFileInformation3::put_MarkerNote(BSTR value) {
  markers_.set_note(OptionalText(value));
  return S_OK;
}

// Names are compared exactly; an unknown name leaves the result untouched.
HRESULT CAudioFileInformation3::SetAddParam(BSTR ParamName, VARIANT ParamValue) {
  const std::string name = platform::WideToUtf8(ParamName);
  if (name == "TagPolicy") {
    // 0 or 1; another value, or one that is no number, leaves the policy.
    VARIANT number;
    VariantInit(&number);
    // The text "1" converts and is accepted; a boolean true converts to -1 and is ignored.
    if (SUCCEEDED(VariantChangeType(&number, &ParamValue, 0, VT_I4)) && number.vt == VT_I4 &&
        (number.lVal == 0 || number.lVal == 1)) {
      tag_policy_ = number.lVal;
    }
    VariantClear(&number);
    return S_OK;
  }
  // Without a marker there is nothing to hold the text, so the call succeeds and does nothing.
  if (name != "Marker_Text" || markers_.empty()) return S_OK;
  // A value of another type is taken as its text; one without text is ignored.
  VARIANT text;
  VariantInit(&text);
  if (SUCCEEDED(VariantChangeType(&text, &ParamValue, 0, VT_BSTR)) && text.vt == VT_BSTR) {
    markers_.set_text(text.bstrVal ? std::u16string(text.bstrVal, SysStringLen(text.bstrVal))
                                   : std::u16string());
  }
  VariantClear(&text);
  return S_OK;
}

// An unknown name returns S_OK with *ParamValue unchanged. For a known name the old content is
// freed first, so the caller must pass an initialised VARIANT.
HRESULT CAudioFileInformation3::GetAddParam(BSTR ParamName, VARIANT* ParamValue) {
  if (!ParamValue) return E_POINTER;
  const std::string name = platform::WideToUtf8(ParamName);
  auto set_i4 = [ParamValue](std::int32_t v) {
    VariantClear(ParamValue);
    ParamValue->vt = VT_I4;
    ParamValue->lVal = v;
  };
  // Always VT_I8: VariantTypeRangeMode has no effect on the time stamps.
  auto set_i8 = [ParamValue](std::int64_t v) {
    VariantClear(ParamValue);
    ParamValue->vt = VT_I8;
    ParamValue->llVal = v;
  };
  if (name == "Marker_Text") {
    std::u16string text = markers_.text();
    VariantClear(ParamValue);
    ParamValue->vt = VT_BSTR;
    ParamValue->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  } else if (name == "TagPolicy") {
    set_i4(tag_policy_);
  } else if (name == "TagsShortened") {
    // Two shortened fields "Title" and "Album" read as "Title,Album"; with none the text is empty.
    std::u16string list;
    for (const std::string& field : shortened_) {
      if (!list.empty()) list += u",";
      list += platform::Utf8ToWide(field);
    }
    VariantClear(ParamValue);
    ParamValue->vt = VT_BSTR;
    ParamValue->bstrVal = SysAllocStringLen(list.data(), static_cast<UINT>(list.size()));
  } else if (name == "TypeExtension") {
    set_i4(type_extension_);
  } else if (name == "MarkersKept") {
    // The kind as a write chooses it (MPEG audio in WAVE is written as WAVE).
    const InfoKindRow* row =
        examined_path_.empty() ? nullptr : FindInfoKind(ChooseInfoFileType(examined_path_, static_cast<bool>(wma_), true));
    VariantClear(ParamValue);
    ParamValue->vt = VT_BOOL;
    // False before a file has been examined. The kind is chosen again at each query with the
    // present WMA setting, so the answer can change between calls.
    ParamValue->boolVal = row && row->write_tags && row->keeps_markers ? VARIANT_TRUE : VARIANT_FALSE;
  } else if (name == "TypeMultimedia") {
    set_i4(type_multimedia_);
  } else if (name == "PTS_start") {
    set_i8(pts_start_);
  } else if (name == "PTS_end") {
    set_i8(pts_end_);
  }
  return S_OK;
}

}  // namespace velmora3
