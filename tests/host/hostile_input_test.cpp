// Odd and hostile inputs through the host API: pipes, devices, sockets,
// folders, empty files, zeros, huge chunk counts and sizes, unreadable files
// and a full disk. Each call ends at once (none of them may block, walk
// without end or allocate what a size field claims), fails with the table's
// status, and names the cause when the system gave one.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <velmora3/velmora3.h>

#include "host/audio_file3_fixtures.h"
#include "platform/file.h"
#include "platform/file_rewrite.h"
#include "support/stream_fixtures.h"

namespace velmora3::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A WAVE of 16-bit stereo PCM with `empty_chunks` empty chunks before its
// data chunk, whose size field claims `data_claim` bytes (0: its true size).
Bytes WaveWith(std::uint32_t empty_chunks, std::uint32_t data_claim, std::size_t data_bytes) {
  Bytes w;
  PutText(w, "RIFF");
  PutU32(w, 0xFFFFFFF0u);  // more than the file holds
  PutText(w, "WAVE");
  PutText(w, "fmt ");
  PutU32(w, 16);
  Bytes fmt = Header{}.Bytes();
  w.insert(w.end(), fmt.begin(), fmt.begin() + 16);
  for (std::uint32_t i = 0; i < empty_chunks; ++i) {
    PutText(w, "junk");
    PutU32(w, 0);
  }
  PutText(w, "data");
  PutU32(w, data_claim ? data_claim : static_cast<std::uint32_t>(data_bytes));
  Bytes pcm = PcmBytes(data_bytes);
  w.insert(w.end(), pcm.begin(), pcm.end());
  return w;
}

class HostileInputs : public ::testing::Test {
 protected:
  std::string Make(const std::string& leaf, const Bytes& bytes) {
    const std::string path = dir_.File(leaf);
    EXPECT_TRUE(WriteAll(path, bytes));
    return path;
  }
  // Examines `path` with a fresh information object; its Result (-1 when the
  // object could not be made).
  VARIANT_BOOL Examine(const std::string& path) {
    Ref<IAudioFileInformation3> info;
    EXPECT_EQ(CoCreateInstance(CLSID_AudioFileInformation3, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IAudioFileInformation3, info.void_out()),
              S_OK);
    VARIANT_BOOL result = -1;
    if (info) {
      Bstr name(path);
      info->GetAudioInformation(name.get(), &result);
    }
    return result;
  }
  // An information object that has read the tags of a new WAVE file
  // `leaf` and holds a title too long to be written in place.
  void RetitledWave(const std::string& leaf, std::string* path, Ref<IAudioFileInformation3>* info) {
    WaveFile w;
    w.data = PcmBytes(40000);
    w.list_and_cue = true;
    *path = Make(leaf, w.Bytes());
    EXPECT_EQ(CoCreateInstance(CLSID_AudioFileInformation3, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IAudioFileInformation3, info->void_out()),
              S_OK);
    if (!*info) return;
    Bstr name(*path), title(std::string(5000, 'T'));
    VARIANT_BOOL result = 0;
    EXPECT_EQ((*info)->GetAudioInformation(name.get(), &result), S_OK);
    EXPECT_EQ((*info)->put_Title(title.get()), S_OK);
  }
  ComScope com_;
  TempDir dir_;
};

TEST_F(HostileInputs, OpenAndExamineEndWithAClearAnswer) {
  const std::string fifo = dir_.File("pipe.wav");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string socket_path = dir_.File("socket.wav");
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::filesystem::create_directory(dir_.File("folder.mp3"));
  const std::string unreadable = Make("unreadable.wav", WaveWith(0, 0, 4000));
  chmod(unreadable.c_str(), 0);
  const bool root = geteuid() == 0;  // reads whatever the mode says
  // An AIFF another reader holds denying writers: the default share mode is
  // "no sharing" under the AIFF rules, so this open conflicts with it.
  Bytes aiff = {'F', 'O', 'R', 'M', 0, 0, 0, 46, 'A', 'I', 'F', 'F', 'C', 'O', 'M', 'M', 0, 0, 0, 18,
                0, 2, 0, 0, 0, 1, 0, 16, 0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0,  // 44100 Hz
                'S', 'S', 'N', 'D', 0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2};
  const std::string held_path = Make("held.aiff", aiff);
  platform::File held;
  ASSERT_TRUE(held.Open(held_path, platform::kAccessRead, platform::kShareDenyWrite));

  struct Case {
    const char* name;
    std::string path;
    bool opens;
    const char* reason;  // in the description; "" for none (a content error)
    std::int64_t size;   // stored bytes, when it opens
    bool examines = false;  // the information object, which shares everything, reads it anyway
  } const kCases[] = {
      {"a pipe without a writer", fifo, false, "(not a regular file)", 0},
      {"a socket", socket_path, false, "(", 0},
      {"a device", "/dev/zero", false, "(not a regular file)", 0},
      {"a folder", dir_.File("folder.mp3"), false, "(Is a directory)", 0},
      {"a missing file", dir_.File("missing.ogg"), false, "(No such file or directory)", 0},
      {"an empty WAVE", Make("empty.wav", {}), false, "", 0},
      {"an empty Ogg", Make("empty.ogg", {}), false, "", 0},
      {"zeros as Ogg", Make("zeros.ogg", Bytes(1 << 20, 0)), false, "", 0},
      {"zeros as WAVE", Make("zeros.wav", Bytes(1 << 20, 0)), false, "", 0},
      {"zeros as MP3", Make("zeros.mp3", Bytes(1 << 20, 0)), false, "", 0},
      {"zeros as AC-3", Make("zeros.ac3", Bytes(1 << 20, 0)), false, "", 0},
      {"zeros as QCELP", Make("zeros.qcp", Bytes(1 << 20, 0)), false, "", 0},
      {"200,000 empty chunks", Make("chunks.wav", WaveWith(200000, 0, 4000)), true, "", 4000},
      {"a data chunk claiming 4 GiB", Make("claims.wav", WaveWith(0, 0xFFFFFFF0u, 4000)), true, "", 4000},
      {"an unreadable file", unreadable, root, root ? "" : "(Permission denied)", 4000},
      {"an AIFF another reader holds", held_path, false, "(in use by another program)", 0, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Ref<IAudioFile3> file;
    ASSERT_EQ(NewAudioFile(&file), S_OK);
    Bstr name(c.path);
    const HRESULT hr = file->OpenFile(name.get());
    EXPECT_EQ(SUCCEEDED(hr), c.opens) << std::hex << hr;
    if (c.opens) {
      EXPECT_EQ(FiguresOf(file.get()).size, c.size);
    } else {
      EXPECT_TRUE(hr == static_cast<HRESULT>(0x80040303) || hr == static_cast<HRESULT>(0x80040304))
          << std::hex << hr;
      const std::string text = LastErrorText();
      if (*c.reason) {
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
      } else {
        EXPECT_EQ(text.find('('), std::string::npos) << text;
      }
    }
    file->CloseFile();
    // The information object ends too; what the system refused it refuses.
    const VARIANT_BOOL examined = Examine(c.path);
    if (!c.opens && *c.reason) {
      EXPECT_EQ(examined, c.examines ? 1 : 0);
    }
  }
  close(sock);
}

// An Ogg page holding the start of a packet that begins with `magic`.
Bytes OggPageWith(const std::string& magic) {
  Bytes p(27, 0);  // "OggS", version 0, first page, ..., one segment
  p[0] = 'O';
  p[1] = p[2] = 'g';
  p[3] = 'S';
  p[5] = 2;
  p[26] = 1;
  p.push_back(static_cast<std::uint8_t>(magic.size() + 11));
  p.insert(p.end(), magic.begin(), magic.end());
  p.resize(p.size() + 11, 0);
  return p;
}

// A file is what its content says when its name says nothing or names a kind
// whose content is not there; formats the library does not read fail with
// "Audio format unsupported.", and only the table's headerless names are read
// as raw bytes.
TEST_F(HostileInputs, ContentDecidesWhereTheNameDoesNot) {
  const Bytes mp3 = MpegCbrStream(20);
  struct Case {
    const char* name;
    std::string path;
    HRESULT status;
    LONG tag;  // the format tag of an opened file
  } const kCases[] = {
      {"MP3 without an extension", Make("song", mp3), S_OK, 0x55},
      {"MP3 named .wav", Make("song.wav", mp3), S_OK, 0x55},
      {"MP3 under an unknown extension", Make("song.xyz", mp3), S_OK, 0x55},
      // Opus is read: a header with no channels is an Opus file in error; an
      // Ogg stream that is none of Vorbis, Speex or readable Opus is
      // unsupported.
      {"Ogg Opus without channels", Make("voice.opus", OggPageWith("OpusHead")), static_cast<HRESULT>(0x80040304), 0},
      {"Ogg Opus without channels named .ogg", Make("voice.ogg", OggPageWith("OpusHead")),
       static_cast<HRESULT>(0x80040306), 0},
      // WavPack is read: a block cut short is a WavPack file in error, under
      // any name.
      {"WavPack cut short", Make("music.wv", {'w', 'v', 'p', 'k', 0, 0, 0, 0}), static_cast<HRESULT>(0x80040304), 0},
      {"WavPack cut short under another name", Make("music.xyz", {'w', 'v', 'p', 'k', 0, 0, 0, 0}),
       static_cast<HRESULT>(0x80040304), 0},
      {"noise under an unknown extension", Make("noise.xyz", PcmBytes(4000)), static_cast<HRESULT>(0x80040304), 0},
      {"noise named .raw", Make("noise.raw", PcmBytes(4000)), S_OK, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Ref<IAudioFile3> file;
    ASSERT_EQ(NewAudioFile(&file), S_OK);
    Bstr name(c.path);
    EXPECT_EQ(file->OpenFile(name.get()), c.status);
    if (c.status == S_OK) {
      EXPECT_EQ(FiguresOf(file.get()).tag, c.tag);
      EXPECT_NE(Examine(c.path), 0);  // the information object measures it alike
    } else if (c.status == static_cast<HRESULT>(0x80040306)) {
      EXPECT_EQ(LastErrorText(), "Audio format unsupported.");
    }
  }
}

// A disk that fills up while tags are written: the write fails and the file is
// as it was.
TEST_F(HostileInputs, AFullDiskFailsATagWrite) {
  std::string path;
  Ref<IAudioFileInformation3> info;
  RetitledWave("tagged.wav", &path, &info);
  ASSERT_TRUE(static_cast<bool>(info));
  const Bytes before = ReadAll(path);
  Bstr name(path);
  VARIANT_BOOL result = 0;
  for (std::int64_t budget : {0, 1000, 30000}) {
    SCOPED_TRACE(budget);
    platform::FileFaults faults;
    faults.write_budget = budget;
    platform::SetFileFaults(faults);
    result = -1;
    EXPECT_EQ(info->SetAudioInformation(name.get(), &result), S_OK);
    platform::ClearFileFaults();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ReadAll(path), before);
    std::size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) entries += e.exists();
    EXPECT_EQ(entries, 1u);  // no temporary file left
  }
  EXPECT_EQ(info->SetAudioInformation(name.get(), &result), S_OK);
  EXPECT_NE(result, 0);  // with room on the disk the same write succeeds
}

// A tag write the system refuses fails with Result 0 and S_OK, as ever, and
// the thread's error description says why; the file, its mode included, is
// as it was.
TEST_F(HostileInputs, AFailedTagWriteSaysWhy) {
  const bool root = geteuid() == 0;  // writes whatever the mode says
  struct Case {
    const char* name;
    bool applies;
    std::function<void(const std::string& path)> arrange;
    bool held;  // another writer holds the file during the write
    const char* reason;
  } const kCases[] = {
      {"a full disk", true,
       [](const std::string&) {
         platform::FileFaults faults;
         faults.write_budget = 0;
         platform::SetFileFaults(faults);
       },
       false, "(write: No space left on device)"},
      {"a read-only file in a read-only folder", !root,
       [this](const std::string& path) {
         chmod(path.c_str(), 0444);
         chmod(dir_.path().c_str(), 0555);
       },
       false, "Permission denied)"},
      {"a file another writer holds", true, [](const std::string&) {}, true,
       "(in use by another program)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (!c.applies) continue;
    std::string path;
    Ref<IAudioFileInformation3> info;
    RetitledWave("refused.wav", &path, &info);
    ASSERT_TRUE(static_cast<bool>(info));
    Bstr name(path);
    VARIANT_BOOL result = 0;
    const Bytes before = ReadAll(path);
    struct stat old_mode {};
    c.arrange(path);
    stat(path.c_str(), &old_mode);
    {
      std::optional<platform::FileRewrite> holder;
      if (c.held) holder.emplace(path);
      result = -1;
      EXPECT_EQ(info->SetAudioInformation(name.get(), &result), S_OK);
      platform::ClearFileFaults();
      EXPECT_EQ(result, 0);
      const std::string text = LastErrorText();
      EXPECT_EQ(text.rfind("File access error. (", 0), 0u) << text;
      EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    }
    chmod(dir_.path().c_str(), 0755);
    EXPECT_EQ(ReadAll(path), before);
    struct stat now {};
    stat(path.c_str(), &now);
    EXPECT_EQ(now.st_mode, old_mode.st_mode);
    chmod(path.c_str(), 0644);
    std::filesystem::remove(path);
  }
}

// A disk that fills up under an output: the write that hits it fails.
TEST_F(HostileInputs, AFullDiskFailsTheWrite) {
  for (const char* leaf : {"out.wav", "out.aiff", "out.ogg", "out.mp3"}) {
    SCOPED_TRACE(leaf);
    Ref<IAudioFile3> file;
    ASSERT_EQ(NewAudioFile(&file), S_OK);
    Bstr name(dir_.File(leaf));
    ASSERT_EQ(file->CreateFile(name.get(), 0), S_OK);
    Bytes block = Header{}.Bytes();
    const Bytes pcm = PcmBytes(40000);
    block.insert(block.end(), pcm.begin(), pcm.end());
    Array a(block);
    platform::FileFaults faults;
    faults.write_budget = 100;
    platform::SetFileFaults(faults);
    const HRESULT written = file->WriteFile(a.ptr());
    const HRESULT closed = file->CloseFile();
    platform::ClearFileFaults();
    EXPECT_TRUE(FAILED(written) || FAILED(closed));
  }
}

}  // namespace
}  // namespace velmora3::test
