// Tags and markers through AudioFileInformation3.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host.h"
#include "json_writer.h"

namespace velmora::cli {

struct Marker {
  long position = 0;
  long length = 0;
  std::string label;
  std::string note;
};

struct FileInformation {
  // In the order of the JSON keys: title, artist, album, comments, copyright,
  // composer, url, encoded_by, genre, original_artist, then year and track.
  std::vector<std::pair<std::string, std::string>> texts;
  long year = 0;
  long track = 0;
  std::vector<Marker> markers;
};

// An information object that has read `path` (throws Failure when it cannot;
// NotSupported when the library has not built the information object yet).
class NotSupported : public Failure {
 public:
  using Failure::Failure;
};
// `head`: the file's head when the caller has read it.
Ref<IAudioFileInformation3> OpenInformation(const std::string& path, int id3Version = 0,
                                            const FileHead* head = nullptr);
FileInformation ReadInformation(IAudioFileInformation3* info);

// Prints `j` on stdout, indented; bytes of names that are not UTF-8 print as U+FFFD.
void PrintJson(const nlohmann::json& j);
// Prints a document a JsonWriter wrote, and a new line, on stdout.
void PrintJson(std::string text);

// The tags as one object, the markers as one array of objects.
void WriteTags(const FileInformation& fi, JsonWriter& w);
void WriteMarkers(const FileInformation& fi, JsonWriter& w);
void PrintTags(const FileInformation& fi, const char* indent);
void PrintMarkers(const FileInformation& fi, const char* indent);

// True when any tag field is set.
bool HasTags(const FileInformation& fi);
// Writes the tags of `fi` (not its markers) into the file at `path`, through
// the information object's mapping onto that file's kind of tags. Throws
// Failure when the file cannot hold them.
void CopyTags(const FileInformation& fi, const std::string& path);

// The tag field names accepted by `tags --set` (the JSON keys).
const std::vector<std::string>& TagFieldNames();

}  // namespace velmora::cli
