// The installed copy: `cmake --install` of this build tree into a fresh prefix,
// then the example host built against it, once through the CMake package and
// once through pkg-config, and run.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using velmora3::test::BuildDir;
using velmora3::test::HavePeer;
using velmora3::test::RunCommand;
using velmora3::test::TempDir;

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// The example host's project, kept beside this test.
std::string ExampleSource() {
  return (fs::path(velmora3::test::DataDir()).parent_path() / "host/data/example_host").string();
}

// The folder below `prefix` that holds `leaf`, or "".
std::string FindBelow(const std::string& prefix, const std::string& leaf) {
  for (const auto& e : fs::recursive_directory_iterator(prefix))
    if (e.path().filename() == leaf) return e.path().parent_path().string();
  return "";
}

// Runs the built host with a registry of its own. It may fail to open its
// song (exit 0 or 1), but it must load, find the runtime and end normally.
// These hosts are built without the sanitizer: in the sanitizer build its
// runtime comes in behind libc (hence verify_asan_link_order=0), sees none of
// their allocations, and has no leaks of theirs to check.
void RunHost(const std::string& program, const TempDir& dir) {
  std::string out;
  int rc = RunCommand("cd " + Quoted(dir.path()) + " && VELMORA3_REGISTRY=" +
                          Quoted(dir.File("host-registry")) +
                          " ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 " +
                          Quoted(program) + " 2>&1",
                      &out);
  EXPECT_TRUE(rc == 0 || rc == 1) << program << " ended with " << rc << ": " << out;
}

TEST(Install, ExampleHostBuildsAgainstTheInstalledCopy) {
  VELMORA3_REQUIRE_PEER("cmake");
  TempDir dir;
  const std::string prefix = dir.File("prefix");
  std::string out;
  ASSERT_EQ(RunCommand("cmake --install " + Quoted(BuildDir()) + " --prefix " + Quoted(prefix) +
                           " 2>&1",
                       &out), 0) << out;
  EXPECT_TRUE(fs::exists(prefix + "/include/velmora3/velmora3.h"));
  const std::string libdir = FindBelow(prefix, "libv3platform.so");
  ASSERT_FALSE(libdir.empty()) << "no libv3platform.so installed";
  for (const char* module : {"libvelmora3.so", "libvelmora3engine.so"})
    EXPECT_TRUE(fs::exists(libdir + "/" + module)) << module << " lies beside the runtime";
  ASSERT_FALSE(FindBelow(prefix, "Velmora3Config.cmake").empty());
  const std::string pcdir = FindBelow(prefix, "velmora3.pc");
  ASSERT_FALSE(pcdir.empty());

  // Through the CMake package.
  const std::string source = ExampleSource();
  const std::string build = dir.File("host-build");
  ASSERT_EQ(RunCommand("cmake -S " + Quoted(source) + " -B " + Quoted(build) +
                           " -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH=" +
                           Quoted(prefix) + " 2>&1 && cmake --build " + Quoted(build) + " 2>&1",
                       &out), 0) << out;
  RunHost(build + "/example_host", dir);

  // Through pkg-config, as C++17 and as C11: the .pc file sets no standard and
  // carries the rpath, so the programs run with no LD_LIBRARY_PATH.
  VELMORA3_REQUIRE_PEER("pkg-config");
  const std::string flags =
      " $(PKG_CONFIG_PATH=" + Quoted(pcdir) + " pkg-config --cflags --libs velmora3) 2>&1";
  const std::string program = dir.File("example_host_pc");
  ASSERT_EQ(RunCommand("c++ -std=c++17 " + Quoted(source + "/main.cpp") + " -o " +
                           Quoted(program) + flags, &out), 0) << out;
  RunHost(program, dir);
  const std::string examples =
      (fs::path(velmora3::test::DataDir()).parent_path().parent_path() / "examples").string();
  const std::string c_program = dir.File("decode_to_wav_c");
  ASSERT_EQ(RunCommand("cc -std=c11 -Wall -Wpedantic " + Quoted(examples + "/c/decode_to_wav.c") +
                           " -o " + Quoted(c_program) + flags, &out), 0) << out;
  std::string log;
  EXPECT_EQ(RunCommand("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 " + Quoted(c_program) +
                           " 2>&1", &log), 2) << log;  // its usage line: it loaded

  // The Python package, installed beside the library it loads.
  const std::string python = FindBelow(prefix, "_config.py");
  ASSERT_FALSE(python.empty()) << "no velmora3 Python package installed";
  // Not in the sanitizer build: Python cannot load the instrumented runtime.
#if !defined(__SANITIZE_ADDRESS__)
  if (HavePeer("/usr/bin/python3")) {
    EXPECT_EQ(RunCommand("cd / && PYTHONPATH=" + Quoted(fs::path(python).parent_path().string()) +
                             " /usr/bin/python3 -c 'import velmora3; "
                             "print(velmora3.create(\"AudioFile3\").Status)' 2>&1", &log), 0) << log;
    EXPECT_EQ(log, "0\n");
  }
#endif
}

}  // namespace
