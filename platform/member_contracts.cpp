// The one-line contract of every member of the dual interfaces, and a summary
// of each interface: the help strings proper that type information hands out
// beside the short "method Name" / "property Name" text
// (ITypeInfo::GetDocumentation2). They say what docs/api.md says of each member,
// word for word; tests/host/helpers_test.cpp holds the two together.
#include <cstddef>

#include "platform/dispatch_desc.h"

namespace velmora3::platform {
namespace {

// Both accessors of a property share one contract, keyed by their common id.
struct Contract {
  // Unique only within one interface: 0x1 is OpenFile in IAudioFile3 but SampleRate in IAudioInfo.
  // A lookup must therefore settle the interface before it compares ids.
  DISPID id;
  // Points at a string literal, so nothing owns or frees it. Long texts are written as adjacent
  // literals that the compiler joins without adding anything, which is why each piece ends with
  // its own space where a word break falls.
  const OLECHAR* text;
};

// Ties one interface to its summary and its contract rows. It holds pointers only, so whatever it
// refers to must have static storage.
struct InterfaceContracts {
  // Compared through the pointer, by value. The descriptor passed to Find may therefore refer to a
  // different copy of the same IID and still match.
  const IID* iid;
  const OLECHAR* summary;
  const Contract* contracts;
  // The rows have no end marker, so this count is the only bound on the search in MemberContract.
  std::size_t count;
};

// The rows follow the order of the member table, with 0x9 and 0xA ahead of 0x6, but the lookup
// goes by id and does not depend on it. A member without a row still compiles and simply has no
// contract text. As an example of the ReadFileMs rule, 20 ms at 44100 Hz is 20 x 44100 / 1000 =
// 882 frames.
constexpr Contract kAudioFile3Contracts[] = {
    {0x1, u"Opens FileName (UTF-16; opened as UTF-8) for reading and measures it into AudioInfo; "
          u"closes what was open first. Fails with V3_E_FILE_ACCESS or V3_E_FILE_FORMAT (and the "
          u"container's own statuses) and leaves Status 0."},
    {0x2, u"Creates FileName for writing, the container chosen by the extension; ReConvertFormat "
          u"0 stores the arrays' own format, 1000 (V3_CREATE_CONVERT) converts to the format "
          u"chosen by SetFormat..., 2000 also forces RIFF WAVE. Status becomes 3."},
    {0x3, u"Finishes a created file (flushes the engine, completes headers) or closes a read "
          u"one; Status becomes 0 either way. S_OK, or the status of the first step of finishing "
          u"that failed (a full disk: \"File access error.\"): the file is then incomplete."},
    {0x4, u"Writes one audio array (header, extra, data; the caller keeps ownership). Without "
          u"conversion the first array's header becomes the file's format."},
    {0x5, u"Returns in *Array a new audio array with at most Size bytes of the stored data (the "
          u"caller frees it with SafeArrayDestroy); an empty array when nothing is open."},
    {0x9, u"Returns in *Array a new audio array with at most Sample frames of PCM, decoded and "
          u"converted by the engine; the header alone when the source is exhausted. The caller "
          u"frees it."},
    {0xA, u"ReadFileSample for Time milliseconds (Time x SampleRate / 1000, rounded)."},
    {0x6, u"Moves to Position bytes of stored data from Origin (1 current, 2 end, 3 start of "
          u"data); *CurrentPosition receives the position reached (VT_I4 or VT_I8). Always S_OK."},
    {0x7, u"Moves to Time milliseconds from Origin; *CurrentTime receives the time reached in "
          u"ms. Always S_OK."},
    {0x8, u"Moves to sample frame Sample from Origin; *CurrentSample receives the frame reached. "
          u"Always S_OK."},
    {0x13, u"0 nothing open, 1 open for reading, 2 open for reading and writing, 3 created for "
          u"writing (V3_STATUS_...)."},
    {0x14, u"The stream description of the open or created file: a new reference the caller "
          u"releases; it stays live as the object changes."},
    {0x15, u"Selects the output format from a format object (IAudioFormat, IAudioFormatMP3, "
          u"IAudioFormatAAC, IAudioFormatFLAC or IAudioFormatOpus); other objects are accepted and "
          u"ignored."},
    {0x16, u"Selects PCM output: rate in Hz, channels, bits per sample (8, 16, 24, 32), channel "
          u"mask (0: the default for the count)."},
    {0x17, u"Selects GSM 6.10 output (mono) at SampleRate Hz."},
    {0x18, u"Selects Microsoft ADPCM output."},
    {0x19, u"Selects IMA ADPCM output; Platform 1 QuickTime blocks (V3_IMA_QUICKTIME), 2 "
          u"Microsoft blocks (V3_IMA_MICROSOFT)."},
    {0x1A, u"Selects A-law output."},
    {0x1B, u"Selects u-law output."},
    {0x1C, u"Selects the DSP kind; nothing encodes it here, so a converting CreateFile then fails "
          u"with V3_E_ENGINE_NO_ENCODER."},
    {0x1D, u"Selects Ogg Vorbis output: bit rates in kbps (0: unset), Quality 0..10 or -1 for "
          u"bit-rate mode."},
    {0x1E, u"Selects G.721 ADPCM output (remembered for .g721 files)."},
    {0x1F, u"Selects G.723 ADPCM output; SampleSize 3 or 5 bits per sample."},
    {0x20, u"Selects G.726 ADPCM output; SampleSize 2 to 5 bits per sample."},
    {0x21, u"Selects G.729 output (remembered for .g729 files)."},
    {0x22, u"Selects Dialogic ADPCM output (remembered for .vox files)."},
    {0x23, u"Selects MPEG layer 2 output: rate in Hz, Bitrate in kbps, channels."},
    {0x24, u"Selects MPEG layer 3 output: rate in Hz, Bitrate in kbps, channels."},
    {0x25, u"Selects MPEG layer 3 output with the settings of an AudioFormatMP3 object (borrowed "
          u"for the call)."},
    {0x26, u"Selects Musepack output with Quality; nothing encodes it here "
          u"(V3_E_ENGINE_NO_ENCODER at CreateFile)."},
    {0x27, u"Selects a headerless compressed format by TypeCompress: 1 A-law, 2 u-law, 3 GSM, 4 "
          u"MS ADPCM, 5 IMA (Microsoft), 6 IMA (QuickTime)."},
    {0x28, u"Selects an AIFC compression by TypeCompress: 0 A-law, 1 u-law, 2 GSM, 3 IMA."},
    {0x29, u"Selects headerless PCM; BitsOrder is accepted and not used."},
    {0x2A, u"Selects uncompressed AIFC PCM; BitsOrder is accepted and not used."},
    {0x2B, u"Selects AC-3 output: Bitrate in kbps."},
    {0x2C, u"Selects AAC (ADTS) output with the settings of an AudioFormatAAC object."},
    {0x2D, u"Selects AMR output: narrow band at 12000 Hz and below, wide band above; Mode is the "
          u"codec mode (0..7 narrow, 0..8 wide)."},
    {0x2E, u"Selects a Windows Media profile; does nothing while wmaFormatEnabled is false."},
    {0x37, u"Whether the Windows Media component is loaded; setting true loads it when installed "
          u"(otherwise it stays false)."},
    {0x38, u"The engine's QuickTime format switch."},
    {0x41, u"What other openers may do while a file is open: 0 compatible, 0x10 exclusive, 0x20 "
          u"deny write, 0x30 deny read, 0x40 deny none."},
    {0x42, u"How OpenFile opens: 1 read only (default), 2 read and write."},
    {0x64, u"Type of the 64-bit figures in variants: 1 VT_I4, 2 VT_I8 (default); other values are "
          u"limited to 1..2."},
    {0xB4, u"Sets an additional parameter by exact name (\"AudioArrayEnabled\", "
          u"\"AudioArraySampleRate\", \"MpegAnalyzingExact\", \"HighQualityResampling\", ...); "
          u"unknown names do nothing. Always S_OK."},
    {0xB5, u"Reads an additional parameter: \"ChannelsMask\" (VT_I4) or \"GetAudioFormat\"; other "
          u"names leave the result untouched."},
};

// The four variant figures take their width from VariantTypeRangeMode, which is set on the owning
// file or information object and not here. The width matters for long streams: 16-bit stereo at
// 44100 Hz takes 176400 bytes per second, so a byte count outgrows VT_I4 after about 12173
// seconds, a little under three and a half hours. Position counts stored bytes, not frames, so
// byte 176400 of that stream is one second in.
constexpr Contract kAudioInfoContracts[] = {
    {0x1, u"Sample frames per second."},
    {0x2, u"Average bit rate in kbps."},
    {0x3, u"Length in milliseconds (VT_I4 or VT_I8 by VariantTypeRangeMode)."},
    {0x4, u"Length in sample frames (VT_I4 or VT_I8)."},
    {0x5, u"Number of channels."},
    {0x6, u"Bits per sample (0 for compressed kinds without one)."},
    {0x7, u"The WAVEFORMATEX format tag (1 PCM, 0x55 MP3, ...)."},
    {0x8, u"Readable text of the format, as \"PCM 44100 Hz, 16 Bit, Stereo\"."},
    {0x9, u"Bytes per block (PCM: per sample frame)."},
    {0xA, u"Ratio of the PCM size to the stored size."},
    {0xB, u"Bytes of stored audio data (VT_I4 or VT_I8)."},
    {0xC, u"Current read position in bytes of stored data (VT_I4 or VT_I8)."},
    {0xD, u"Speaker positions of the channels (WAVE_FORMAT_EXTENSIBLE bits); 0 when unknown."},
};

// The Marker... properties act on whichever marker MarkerNum selects, so a host sets that number
// first. With three markers, putting 7 selects marker 3 and putting 0 selects marker 1.
// InsertMarker moves the selection to the new marker, so a loop that inserts while walking the
// list must set MarkerNum again. Success is reported twice, by the status and by *Result, and S_OK
// alone does not show that the tags were written.
constexpr Contract kAudioFileInformation3Contracts[] = {
    {0x1, u"Measures FileName and reads its tags and markers into the properties; *Result 1 on "
          u"success, 0 when the file cannot be measured (the status then fails only where the "
          u"file could not be read at all)."},
    {0x2, u"Writes the tag properties and markers into FileName, keeping what it does not model; "
          u"*Result 1 on success, 0 (with S_OK) for a kind whose tags are not written or a write "
          u"that failed."},
    {0x14, u"The stream description of the last measured file (a new reference the caller "
          u"releases)."},
    {0x1E, u"ID3 version read and written for MPEG, Musepack and AAC files: 1 or 2 (other values "
          u"are limited to 1..2)."},
    {0x1F, u"Whether MPEG files are measured from their first frames only."},
    {0x20, u"Whether the Windows Media component is loaded (see IAudioFile3)."},
    {0x29, u"Album tag text."},
    {0x2A, u"Artist tag text."},
    {0x2B, u"Comment tag text."},
    {0x2C, u"Copyright tag text."},
    {0x2E, u"Title tag text."},
    {0x2F, u"Year tag; 0 when absent."},
    {0x30, u"URL tag text."},
    {0x31, u"Track number; 0 when absent."},
    {0x32, u"Encoded-by tag text."},
    {0x33, u"Composer tag text."},
    {0x34, u"Genre tag text."},
    {0x35, u"Original-artist tag text."},
    {0x46, u"Adds a marker at Position (sample frames) of Length frames with Label and Note "
          u"(default \"\"), in position order, and selects it; written by the next "
          u"SetAudioInformation."},
    {0x47, u"Removes the marker selected by MarkerNum."},
    {0x48, u"Number of markers."},
    {0x49, u"Number (from 1; 0 for no markers) of the marker that the Marker... properties read "
          u"and write; a put is limited to 1..MarkerCount."},
    {0x4A, u"Position of the selected marker in sample frames."},
    {0x4B, u"Length of the selected marker in sample frames."},
    {0x4C, u"Label of the selected marker."},
    {0x4D, u"Note of the selected marker."},
    {0x64, u"Type of the 64-bit figures in variants: 1 VT_I4, 2 VT_I8."},
    {0xB4, u"Sets an additional parameter by exact name; unknown names do nothing."},
    {0xB5, u"Reads an additional parameter by exact name."},
};

// ExtraData and ExtraDataSize are two views of one buffer. Putting a 32-byte array sets the size
// to 32; putting the size to 16 then drops the last 16 bytes, and raising it to 32 again brings
// back zeros, not the old data. For 16-bit stereo PCM at 44100 Hz, BlockAlign is 2 x 2 = 4 and
// AvgBytesPerSec is 4 x 44100 = 176400. The two menu methods keep separate rows with equal text
// because each id is looked up on its own.
constexpr Contract kAudioFormatContracts[] = {
    {0x1, u"WAVEFORMATEX format tag."},
    {0x2, u"Number of channels."},
    {0x3, u"Sample frames per second."},
    {0x4, u"Bytes per block."},
    {0x5, u"Average bytes per second."},
    {0x6, u"Bits per sample."},
    {0x7, u"Bytes of extra format data (cbSize); setting it (0 to 162, E_INVALIDARG beyond) cuts "
          u"the data or pads it with zeros."},
    {0x8, u"The extra format data as a byte array (get: a new array the caller frees; put: "
          u"copied, and sets ExtraDataSize; E_INVALIDARG above 162 bytes)."},
    {0x9, u"There is no codec menu on this platform: *Result false and nothing changes."},
    {0xA, u"There is no codec menu on this platform: *Result false and nothing changes."},
    {0xB, u"Takes the format chunk of the RIFF WAVE file FileName; *Result false, and nothing "
          u"changes, when it cannot be read or holds none."},
};

// Bitrate (0x20) changes meaning with the coding mode: it is the rate itself for constant bit rate
// and the lower limit for VBR, where VbrBitrate (0xA) is the upper one. Bitrate 96 with VbrBitrate
// 192 thus describes a range of 96 to 192 kbps. Both quality scales run downward, with 0 the best,
// so a larger number is not an improvement. The ids skip 0x1C, as they do in the member table.
constexpr Contract kAudioFormatMP3Contracts[] = {
    {0x5, u"LAME preset number (0: none)."},
    {0x6, u"LAME alternative preset number (0: none)."},
    {0xA, u"Maximum bit rate of VBR coding in kbps."},
    {0xB, u"VBR quality, 0 best to 9."},
    {0xC, u"VBR coding method, as the engine's LAME settings take it."},
    {0xD, u"Average bit rate for ABR coding in kbps (0: not ABR)."},
    {0xE, u"Channel mode, as the engine's LAME settings take it."},
    {0xF, u"Encoder algorithm quality, 0 best to 9 fastest."},
    {0x10, u"Whether the VBR information header is written into the finished file."},
    {0x11, u"Whether the bit reservoir is used."},
    {0x12, u"Whether block types are chosen per channel."},
    {0x13, u"Whether short blocks are allowed."},
    {0x14, u"Emphasis flag of the frames."},
    {0x15, u"Whether the stream is kept strictly ISO compliant."},
    {0x16, u"Whether VBR never goes below the minimum bit rate."},
    {0x17, u"Absolute threshold of hearing mode."},
    {0x18, u"Low-pass filter frequency in Hz (0: the encoder's choice)."},
    {0x19, u"High-pass filter frequency in Hz (0: none)."},
    {0x1A, u"Low-pass transition width in Hz."},
    {0x1B, u"High-pass transition width in Hz."},
    {0x1D, u"Whether frames carry a CRC."},
    {0x1E, u"Output sample rate in Hz."},
    {0x1F, u"Output channels."},
    {0x20, u"Bit rate in kbps (constant bit rate; minimum for VBR)."},
    {0x28, u"A new AudioFormat object describing the output format (the caller releases it)."},
};

// Zero selects a mode in two of these rows and is not a low setting: Quality 0 leaves control to
// Bitrate, and BandWidth 0 leaves the bandwidth to the encoder. Ogg Vorbis differs, using -1 for
// its bit-rate mode because 0 is a real quality there.
constexpr Contract kAudioFormatAACContracts[] = {
    {0x1, u"Speaker positions of the output channels."},
    {0x2, u"Output sample rate in Hz."},
    {0x3, u"Output channels."},
    {0x4, u"Bit rate in kbps."},
    {0x5, u"Encoder quality (0: bit-rate mode)."},
    {0x6, u"Audio bandwidth in Hz (0: the encoder's choice)."},
    {0x7, u"Whether temporal noise shaping is used."},
    {0x8, u"Whether the low-frequency channel is coded."},
    {0x9, u"AAC object type, as the engine's encoder settings take it."},
    {0xF, u"A new AudioFormat object describing the output format (the caller releases it)."},
};

// The name, the data text and the format object all describe the profile chosen by ProfileNum, so
// that property is set before they are read. It counts from 0, unlike MarkerNum of the information
// object, which counts from 1: four profiles have the indexes 0 to 3.
constexpr Contract kAudioFormatWMAContracts[] = {
    {0x1, u"Path of the profiles file to read profiles from."},
    {0x2, u"Number of profiles available."},
    {0x3, u"Name of the selected profile."},
    {0x4, u"Index (from 0) of the selected profile."},
    {0x5, u"The selected profile's data text."},
    {0xA, u"A new AudioFormat object describing the selected profile's format."},
};

// IAudioFile3 has no selector of its own for FLAC, so these settings reach it through
// SetFormatAudio. At the default 44100 Hz, a seek point every 10 seconds lies 441000 frames after
// the one before. CompressionLevel trades encoding time for size and leaves the decoded samples
// the same, as FLAC is lossless.
constexpr Contract kAudioFormatFLACContracts[] = {
    {0x1, u"Output sample rate in Hz (1 to 655350; default 44100)."},
    {0x2, u"Output channels (1 to 8; default 2)."},
    {0x3, u"Bits per sample (8, 16 or 24; default 16)."},
    {0x4, u"The encoder's compression level, 0 (fastest) to 8 (smallest); default 5, as flac's."},
    {0x5, u"Whether the stream carries a seek table (a point every 10 seconds; default true)."},
    {0xF, u"A new AudioFormat object describing the output format (the caller releases it)."},
};

// FrameSize is in tenths of a millisecond so that the shortest frame, 2.5 ms, can be written as
// the integer 25. The default of 200 is 20 ms, which is 960 samples at Opus's 48 kHz; at the
// default 96 kbps such a frame averages 96000 x 0.02 / 8 = 240 bytes. VBR is a three-way mode and
// not a Boolean, which is why 2 is a valid value.
constexpr Contract kAudioFormatOpusContracts[] = {
    {0x1, u"Rate of the PCM handed in, in Hz (8000 to 192000; default 48000); Opus itself always "
          u"runs at 48 kHz."},
    {0x2, u"Channels (1 to 8; default 2)."},
    {0x3, u"Bit rate in kbps (6 to 512; default 96)."},
    {0x4, u"0 constant bit rate, 1 variable (default), 2 constrained variable."},
    {0x5, u"2048 speech (VoIP), 2049 music (default), 2051 low delay."},
    {0x6, u"Encoder effort, 0 to 10 (default 10)."},
    {0x7, u"Frame duration in tenths of a millisecond: 25, 50, 100, 200 (default), 400 or 600."},
    {0xF, u"A new AudioFormat object describing the output format (the caller releases it)."},
};

// Plays the part that Describe plays for the member tables: it deduces N from the array so that
// the count cannot drift from the rows. It stores the address of iid, so the argument must be an
// object with static storage and not a temporary.
template <std::size_t N>
constexpr InterfaceContracts Of(const IID& iid, const OLECHAR* summary,
                                const Contract (&contracts)[N]) {
  return {&iid, summary, contracts, N};
}

// Finds the contracts that belong to a descriptor, matching on its IID alone; the descriptor's
// name and members play no part. Both public functions below go through it, so they agree on which
// interfaces have texts. Null means that the interface has no entry.
const InterfaceContracts* Find(const InterfaceDesc& d) {
  // Being static, the list exists once and keeps its address between calls, which lets Find return
  // a pointer into it. The order of the entries does not affect the result. An interface described
  // elsewhere but not entered here still compiles; its members and the interface itself then have
  // no contract text.
  static const InterfaceContracts kAll[] = {
      Of(IID_IAudioFile3,
         u"The file object (AudioFile3). One instance opens one file for reading or creates one "
         u"for writing at a time.",
         kAudioFile3Contracts),
      Of(IID_IAudioInfo,
         u"The figures of one stream, all read-only; a live view on its owner's figures.",
         kAudioInfoContracts),
      Of(IID_IAudioFileInformation3,
         u"The information object (AudioFileInformation3). GetAudioInformation fills the "
         u"properties; SetAudioInformation writes them back.",
         kAudioFileInformation3Contracts),
      Of(IID_IAudioFormat,
         u"A wave format chosen by a host, handed to SetFormatAudio.",
         kAudioFormatContracts),
      Of(IID_IAudioFormatMP3,
         u"MPEG layer-3 encoder settings, handed to SetFormatMP3Ex.",
         kAudioFormatMP3Contracts),
      Of(IID_IAudioFormatAAC,
         u"AAC encoder settings, handed to SetFormatAAC.",
         kAudioFormatAACContracts),
      Of(IID_IAudioFormatWMA,
         u"Windows Media profile choice, handed to SetFormatWMA; the Windows Media component "
         u"serves it when installed (wmaFormatEnabled).",
         kAudioFormatWMAContracts),
      Of(IID_IAudioFormatFLAC,
         u"FLAC encoder settings (class AudioFormatFLAC), handed to SetFormatAudio. The written "
         u"stream's header is completed when the file closes: total samples, the MD5 of the audio, "
         u"and the seek table.",
         kAudioFormatFLACContracts),
      Of(IID_IAudioFormatOpus,
         u"Opus encoder settings (class AudioFormatOpus), handed to SetFormatAudio. The output is "
         u"Ogg Opus (OpusHead, OpusTags, granule positions that trim the encoder delay and the "
         u"padding of the last packet, so the decoded length is the input's).",
         kAudioFormatOpusContracts),
  };
  // Dereferencing both sides compares the IID values; comparing the pointers themselves would work
  // only if both tables referred to the same object.
  for (const InterfaceContracts& c : kAll)
    if (*c.iid == *d.iid) return &c;
  return nullptr;
}

}  // namespace

// Looks up in two steps, first the interface and then the id among its rows. Id 0x10 with the
// IAudioFormatMP3 descriptor gives the text on the VBR header, for the getter and the setter
// alike, since the id is all that is compared. The text returned is static and must not be freed.
// Null is a normal answer that callers have to handle.
const OLECHAR* MemberContract(const InterfaceDesc& d, DISPID id) {
  const InterfaceContracts* c = Find(d);
  // Must come before the loop, which reads the count through c.
  if (!c) return nullptr;
  // The first row with the id wins, so a second row with the same id in one table would never be
  // returned. A linear scan is enough for tables of this size, the longest having a few dozen
  // rows.
  for (std::size_t i = 0; i < c->count; ++i)
    if (c->contracts[i].id == id) return c->contracts[i].text;
  // Reached when the interface is known but the id has no row, as with 0xE in IAudioInfo, whose
  // ids end at 0xD. The caller cannot tell this from an unknown interface, because both give null.
  return nullptr;
}

// Gives the summary of the interface as a whole, the longer companion of InterfaceHelp. Unlike
// that function it returns a pointer to static text and builds no string, so the caller has
// nothing to release.
const OLECHAR* InterfaceContract(const InterfaceDesc& d) {
  const InterfaceContracts* c = Find(d);
  // Passes on null for an interface without an entry, in line with MemberContract, so callers can
  // treat a missing text the same way for both.
  return c ? c->summary : nullptr;
}

}  // namespace velmora3::platform
