// velmora: inspect and convert audio files from the shell through the host API.
#include <cstdio>
#include <cstring>
#include <string>

#include <velmora3/velmora3.h>

namespace {

constexpr char kUsage[] =
    "Usage: velmora <command> [options]\n"
    "\n"
    "Commands:\n"
    "  info FILE... [--json]     describe audio files\n"
    "  convert IN OUT [options]  convert an audio file\n"
    "  demo                      write a tone in every format and describe each\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this help\n"
    "  --version      show the version\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!std::strcmp(argv[1], "--version")) {
    std::printf("velmora %s\n", VELMORA3_VERSION);
    return 0;
  }
  std::fprintf(stderr, "velmora: unknown command '%s' (see velmora --help)\n", argv[1]);
  return 2;
}
