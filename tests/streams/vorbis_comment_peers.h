// Peers as oracles for the Vorbis comment writers of the Ogg Vorbis and FLAC
// classes: the decoded audio, and the tags as ffprobe and mutagen read them.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "support/audio_tags.h"
#include "support/test_support.h"

namespace velmora3::test {

// ffmpeg's MD5 of the decoded audio ("" without ffmpeg).
inline std::string DecodedMd5(const std::string& path) {
  std::string out;
  RunCommand("ffmpeg -nostdin -v error -i '" + path + "' -f md5 - 2>/dev/null", &out);
  return out;
}

// The tags that PeerReadTags looks for.
inline AudioTags PeerCheckTags() {
  AudioTags tags;
  tags.Title = u"T\u00eftle";
  tags.Artist = u"Arti";
  tags.Year = 2021;
  tags.Track = 4;
  return tags;
}

// Checks that ffprobe (its `section`: "stream_tags" for Ogg, "format_tags"
// for FLAC) and mutagen (`mutagen_class`, e.g. "mutagen.flac.FLAC") read
// PeerCheckTags() from `path`. False when mutagen is not installed.
inline bool PeersReadTags(const std::string& path, const std::string& section, const std::string& mutagen_class) {
  std::string out;
  RunCommand("ffprobe -v error -show_entries " + section + " -of default=nw=1 '" + path + "'", &out);
  for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  // ffprobe shows keys as stored; it names the track number "track".
  for (const char* line : {"tag:title=t\xc3\xaftle\n", "tag:artist=arti\n", "tag:date=2021\n", "tag:track=4\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << " in " << out;

  const std::string module = mutagen_class.substr(0, mutagen_class.rfind('.'));
  for (const char* python : {"python3", "/usr/bin/python3"}) {
    if (RunCommand(std::string(python) + " -c 'import mutagen' 2>/dev/null") != 0) continue;
    std::string m;
    EXPECT_EQ(RunCommand(std::string(python) + " -c 'import sys, " + module + "; t = " + mutagen_class +
                             "(sys.argv[1]); print(t[\"title\"][0], t[\"date\"][0], t[\"tracknumber\"][0], "
                             "\"album\" not in t)' '" + path + "'",
                         &m),
              0);
    EXPECT_EQ(m, "T\xc3\xaftle 2021 4 True\n");
    return true;
  }
  return false;
}

}  // namespace velmora3::test
