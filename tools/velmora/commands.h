// The subcommands of velmora. Each returns the process exit status: 0 done,
// 1 failed (the reason already printed on stderr).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmora::cli {

struct InfoOptions {
  std::vector<std::string> files;  // "-": standard input
  bool json = false;
  bool fast = false;  // MPEG figures from the fast pass only
};
int RunInfo(const InfoOptions& options);
// Describes each file on stdout (failures on stderr, and in the JSON with
// their error); returns how many failed.
int DescribeFiles(const InfoOptions& options);

struct ConvertOptions {
  std::vector<std::string> files;  // IN OUT, or IN... with to_dir; "-" standard input/output
  std::string to_dir;
  std::string format;  // empty: from the output's extension
  long rate = 0;       // 0: the format's or the input's
  long channels = 0;
  long bits = 0;
  long bitrate = 0;
  std::optional<double> quality;
  std::optional<long> mode;
  std::string start, end, duration;  // the cut; empty: none
  bool no_tags = false;
  bool fast = false;
  int jobs = 1;
};
int RunConvert(const ConvertOptions& options);

int RunDemo(const std::string& folder);

struct TagOptions {
  std::string file;
  int id3 = 0;  // 0: the library's choice
  std::vector<std::string> sets;  // FIELD=VALUE
  bool json = false;
};
int RunTags(const TagOptions& options);

struct MarkerOptions {
  std::string file;
  std::vector<std::string> adds;  // POS:LEN:LABEL[:NOTE]
  std::optional<long> remove;     // marker number to delete
  bool json = false;
};
int RunMarkers(const MarkerOptions& options);

int RunRegister(bool unregister);

int RunFormats(bool json);

// Prints "velmora: <message>" on stderr.
void PrintError(const std::string& message);

}  // namespace velmora::cli
