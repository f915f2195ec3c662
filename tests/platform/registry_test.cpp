/*
 * Tests the file-backed registry through its public functions, and looks at the file itself where
 * its text or its presence matters. The fixture gives each test its own path through
 * VELMORA3_REGISTRY, and the file does not exist until a test or a successful change creates it.
 * The tests cover round trips and escaping, key rules, batches, damaged and unreadable files, kept
 * lookups, and locking between writers. Two kinds of trouble are kept apart: a file that reads but
 * does not parse fails lookups with REGDB_E_READREGDB, while one that cannot be read at all looks
 * empty to them.
 */
#include "platform/registry.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/scoped_env.h"
#include "support/test_support.h"

namespace {

using namespace velmora3::platform;
using velmora3::test::ReadAll;
using velmora3::test::TempDir;
using velmora3::test::WriteAll;

// "Many\T<t>" and "v<i>": the keys and names of the concurrent writers.
std::string WriterKey(int t) { return std::string("Many\\T").append(std::to_string(t)); }
std::string WriterName(int i) { return std::string("v").append(std::to_string(i)); }

// Points the registry at a fresh file for one test and restores the variable.
class RegistryTest : public ::testing::Test {
 protected:
  std::string Text() const {
    std::vector<std::uint8_t> b = ReadAll(file_);
    return std::string(b.begin(), b.end());
  }
  // The order of these three members matters: file_ is built from dir_, and registry_ from file_.
  // The path lies in a subfolder, so tests that write the file by hand create "sub" first, while
  // RegSetValue is expected to manage without that.
  TempDir dir_;
  std::string file_ = dir_.File("sub/registry");
  velmora3::test::ScopedEnv registry_{"VELMORA3_REGISTRY", file_.c_str()};
};

TEST_F(RegistryTest, ValuesRoundTripThroughAReadableFile) {
  const std::string key = "CLSID\\{158C9D37-3E08-410A-8A12-30969721AA5C}\\InprocServer32";
  ASSERT_EQ(RegSetValue(key, "", "/opt/v3/lib/libvelmora3.so"), S_OK);
  ASSERT_EQ(RegSetValue(key, "ThreadingModel", "Apartment"), S_OK);
  std::string v;
  ASSERT_EQ(RegGetValue(key, "", &v), S_OK);
  EXPECT_EQ(v, "/opt/v3/lib/libvelmora3.so");
  // Keys and value names compare without regard to ASCII case.
  ASSERT_EQ(RegGetValue("clsid\\{158c9d37-3e08-410a-8a12-30969721aa5c}\\INPROCSERVER32",
                        "threadingmodel", &v), S_OK);
  EXPECT_EQ(v, "Apartment");
  EXPECT_TRUE(RegKeyExists("CLSID"));  // parents are made too
  EXPECT_TRUE(RegKeyExists("CLSID\\{158C9D37-3E08-410A-8A12-30969721AA5C}"));
  EXPECT_EQ(RegGetValue(key, "Missing", &v), REGDB_E_KEYMISSING);
  EXPECT_EQ(RegGetValue("Nowhere", "", &v), REGDB_E_KEYMISSING);
  // The value of one key and the presence of another, in one reading.
  bool exists = false;
  v.clear();
  EXPECT_EQ(RegGetValueAndKey(key, "", &v, "CLSID\\{158C9D37-3E08-410A-8A12-30969721AA5C}", &exists), S_OK);
  EXPECT_EQ(v, "/opt/v3/lib/libvelmora3.so");
  EXPECT_TRUE(exists);
  // exists is still true from the call above, so this also proves that it is set to false when the
  // key is absent, even though the call fails.
  EXPECT_EQ(RegGetValueAndKey(key + "\\Absent", "", &v, "CLSID\\{00000000-0000-0000-0000-000000000000}", &exists),
            REGDB_E_KEYMISSING);
  EXPECT_FALSE(exists);
  // The two answers are independent: the value is missing and gives the status, yet the presence
  // of CLSID is still reported.
  EXPECT_EQ(RegGetValueAndKey("Nowhere", "", &v, "CLSID", &exists), REGDB_E_KEYMISSING);
  EXPECT_TRUE(exists);

  std::string text = Text();
  // The unnamed value is written as @, right below its key's header, and the key keeps the case it
  // was created with.
  EXPECT_NE(text.find("[" + key + "]\n@=\"/opt/v3/lib/libvelmora3.so\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"ThreadingModel\"=\"Apartment\"\n"), std::string::npos) << text;
}

// "v0", "v1", ...; built by appending, since GCC 12 takes the inlined
// const char* + std::string for an overlapping copy.
std::string ValueName(std::size_t i) {
  std::string name = "v";
  name += std::to_string(i);
  return name;
}

TEST_F(RegistryTest, AwkwardTextsSurviveTheFile) {
  // Each text would upset a writer or parser that did not escape: a quote would end the value
  // early, a raw line break would split the entry, and the last two look like a key header and an
  // assignment. The empty text must come back as a present value, not as a missing one.
  const std::vector<std::string> values = {"quote \" and back\\slash", "line\nbreak\ttab",
                                           "caf\xC3\xA9 \xE2\x99\xAA", "", "[not a key]",
                                           "@=\"x\""};
  for (std::size_t i = 0; i < values.size(); ++i)
    ASSERT_EQ(RegSetValue("Tricky", ValueName(i), values[i]), S_OK);
  // Value names need the same escaping as the values.
  ASSERT_EQ(RegSetValue("Tricky", "name \"with\" quotes", "ok"), S_OK);
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::string v;
    ASSERT_EQ(RegGetValue("Tricky", ValueName(i), &v), S_OK) << i;
    EXPECT_EQ(v, values[i]) << i;
  }
  std::string v;
  ASSERT_EQ(RegGetValue("Tricky", "name \"with\" quotes", &v), S_OK);
  EXPECT_EQ(v, "ok");
}

TEST_F(RegistryTest, DeleteTreeTakesSubkeysAndSparesSiblings) {
  ASSERT_EQ(RegSetValue("CLSID\\{A}\\InprocServer32", "", "a"), S_OK);
  ASSERT_EQ(RegCreateKey("CLSID\\{A}\\Programmable"), S_OK);
  // "{A}B" begins with "{A}" but is no subkey of it, because no backslash follows. A delete that
  // compared bare prefixes would take this key too.
  ASSERT_EQ(RegSetValue("CLSID\\{A}B", "", "sibling sharing the prefix"), S_OK);
  ASSERT_EQ(RegSetValue("CLSID\\{B}", "", "b"), S_OK);
  std::vector<std::string> subs = RegSubKeys("clsid");
  // Only direct children are listed, each once: {A} appears a single time although two keys lie
  // below it. The list keeps the stored case even though the query was in lower case.
  EXPECT_EQ(subs, (std::vector<std::string>{"{A}", "{A}B", "{B}"}));
  EXPECT_EQ(RegSubKeys("CLSID\\{A}"), (std::vector<std::string>{"InprocServer32", "Programmable"}));

  ASSERT_EQ(RegDeleteTree("clsid\\{a}"), S_OK);
  EXPECT_FALSE(RegKeyExists("CLSID\\{A}"));
  EXPECT_FALSE(RegKeyExists("CLSID\\{A}\\InprocServer32"));
  EXPECT_TRUE(RegKeyExists("CLSID\\{A}B"));
  EXPECT_TRUE(RegKeyExists("CLSID\\{B}"));
  EXPECT_EQ(RegDeleteTree("CLSID\\{A}"), S_OK) << "deleting an absent key succeeds";
}

TEST_F(RegistryTest, MissingFileIsAnEmptyRegistryAndStaysMissing) {
  std::string v;
  EXPECT_EQ(RegGetValue("CLSID", "", &v), REGDB_E_KEYMISSING);
  EXPECT_FALSE(RegKeyExists("CLSID"));
  // The empty path is accepted here and means the top level, while the functions that change the
  // registry refuse it as a key.
  EXPECT_TRUE(RegSubKeys("").empty());
  EXPECT_EQ(RegDeleteTree("CLSID"), S_OK);
  // Neither the lookups nor a delete with nothing to remove may create the file.
  EXPECT_FALSE(std::filesystem::exists(file_));
}

TEST_F(RegistryTest, BadKeysAreRefused) {
  // In turn: no name at all, a lone backslash, an empty part between two backslashes, and two
  // control characters.
  const std::string bad[] = {"", "\\", "a\\\\b", "line\nbreak", "tab\there"};
  for (const std::string& k : bad) {
    EXPECT_EQ(RegSetValue(k, "", "x"), E_INVALIDARG) << k;
    EXPECT_EQ(RegCreateKey(k), E_INVALIDARG) << k;
    EXPECT_EQ(RegDeleteTree(k), E_INVALIDARG) << k;
  }
  // The keys are refused before anything is saved, so not even an empty file appears.
  EXPECT_FALSE(std::filesystem::exists(file_));
  EXPECT_EQ(RegGetValue("a", "", nullptr), E_POINTER);
}

TEST_F(RegistryTest, ManyValuesLandAsOneChangeOrNotAtAll) {
  // The second and fourth entries address the same value, since "batch\a" and "X" match "Batch\A"
  // and "x" without regard to case. Entries apply in order, so the later text stays.
  ASSERT_EQ(RegSetValues({{"Batch\\A", "", "one"}, {"Batch\\A", "x", "two"}, {"Batch\\B\\C", "", "three"},
                          {"batch\\a", "X", "last wins"}}),
            S_OK);
  std::string v;
  ASSERT_EQ(RegGetValue("Batch\\A", "", &v), S_OK);
  EXPECT_EQ(v, "one");
  ASSERT_EQ(RegGetValue("Batch\\A", "x", &v), S_OK);
  EXPECT_EQ(v, "last wins");
  ASSERT_EQ(RegGetValue("Batch\\B\\C", "", &v), S_OK);
  EXPECT_EQ(v, "three");
  // One bad key refuses the whole batch.
  EXPECT_EQ(RegSetValues({{"Batch\\D", "", "d"}, {"a\\\\b", "", "x"}}), E_INVALIDARG);
  // Batch\D was valid and stood before the bad key, so its absence shows that nothing of a refused
  // batch is kept.
  EXPECT_FALSE(RegKeyExists("Batch\\D"));
  EXPECT_EQ(RegSetValues({}), S_OK);
}

TEST_F(RegistryTest, DamagedFileIsReportedAndNotOverwritten) {
  const std::string damaged[] = {
      "\"value\"=\"before any key\"\n",
      "[Key]\n@=unquoted\n",
      "[Key]\n@=\"unterminated\n",
      "[Key]\n@=\"bad escape \\q\"\n",
      "[Key\n",
      "[Key]\n\"a\"=\"b\" trailing\n",
  };
  for (const std::string& text : damaged) {
    std::filesystem::create_directories(dir_.File("sub"));
    ASSERT_TRUE(WriteAll(file_, std::vector<std::uint8_t>(text.begin(), text.end())));
    std::string v;
    // The first text holds no key called Key at all, yet the answer is still REGDB_E_READREGDB:
    // the whole file must parse before any lookup is answered from it.
    EXPECT_EQ(RegGetValue("Key", "", &v), REGDB_E_READREGDB) << text;
    // A change reads the file before it saves. Were the damage taken for an empty registry, the
    // save would replace the person's text with just the new value.
    EXPECT_EQ(RegSetValue("Key", "", "new"), REGDB_E_READREGDB) << text;
    EXPECT_EQ(Text(), text) << "a damaged registry is kept for the person to mend";
  }
}

// A registry that cannot be read (a folder or a pipe in its place; a person's
// unreadable HOME) answers lookups as an empty one, without blocking, and
// fails the changes that would replace it.
TEST_F(RegistryTest, UnreadableFileReadsAsEmptyAndFailsChanges) {
  std::filesystem::create_directories(dir_.File("sub"));
  for (bool pipe : {false, true}) {
    SCOPED_TRACE(pipe ? "pipe" : "folder");
    // Does nothing in the first round; in the second it clears the folder away, since mkfifo fails
    // if the name is taken.
    std::filesystem::remove_all(file_);
    if (pipe) {
      ASSERT_EQ(mkfifo(file_.c_str(), 0600), 0);
    } else {
      std::filesystem::create_directory(file_);
    }
    std::string v;
    // Opening a pipe for reading normally waits for a writer, and none ever comes here, so a plain
    // blocking open would hang the test.
    EXPECT_EQ(RegGetValue("Key", "", &v), REGDB_E_KEYMISSING);
    EXPECT_FALSE(RegKeyExists("Key"));
    EXPECT_EQ(RegSetValue("Key", "", "new"), REGDB_E_READREGDB);
  }
}

TEST_F(RegistryTest, HandWrittenFileWithCommentsAndMissingParentsReads) {
  // Mixes CRLF and LF line ends, blank lines, both comment marks and an indented entry. Only the
  // deepest key has a header, so CLSID\{X} exists merely as its parent.
  const std::string text =
      "; written by hand\r\n\n# another comment\n[CLSID\\{X}\\InprocServer32]\r\n  @=\"/x.so\"\n";
  std::filesystem::create_directories(dir_.File("sub"));
  ASSERT_TRUE(WriteAll(file_, std::vector<std::uint8_t>(text.begin(), text.end())));
  std::string v;
  ASSERT_EQ(RegGetValue("CLSID\\{X}\\InprocServer32", "", &v), S_OK);
  EXPECT_EQ(v, "/x.so");
  EXPECT_TRUE(RegKeyExists("CLSID\\{X}"));
}

// Lookups keep a registry file that has not changed for a while; a change in
// place (same size, its time moved back again) or by a save is still seen.
TEST_F(RegistryTest, LookupsSeeEveryChangeOfAKeptFile) {
  std::filesystem::create_directories(dir_.File("sub"));
  // The module names have equal length, so the file size never changes between rounds. An ASSERT
  // in here leaves only the lambda, not the test.
  auto write = [&](const std::string& module) {
    const std::string text = "[CLSID\\{X}\\InprocServer32]\n@=\"" + module + "\"\n";
    ASSERT_TRUE(WriteAll(file_, std::vector<std::uint8_t>(text.begin(), text.end())));
    // A minute old: settled, so that lookups keep it.
    struct timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 60, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file_.c_str(), times, 0), 0);
  };
  std::string v;
  for (const char* module : {"/a.so", "/b.so", "/c.so"}) {
    SCOPED_TRACE(module);
    write(module);
    // The first pass must notice the new text; the second asks again for a file that has not
    // changed, when a kept copy may answer.
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(RegGetValue("CLSID\\{X}\\InprocServer32", "", &v), S_OK);
      EXPECT_EQ(v, module);
      // As class lookup asks, whose answers are kept with the file.
      bool exists = false;
      v.clear();
      ASSERT_EQ(RegGetValueAndKey("CLSID\\{X}\\InprocServer32", "", &v, "CLSID\\{X}", &exists), S_OK);
      EXPECT_EQ(v, module);
      EXPECT_TRUE(exists);
    }
  }
  ASSERT_EQ(RegSetValue("CLSID\\{X}\\InprocServer32", "", "/d.so"), S_OK);
  ASSERT_EQ(RegGetValue("CLSID\\{X}\\InprocServer32", "", &v), S_OK);
  EXPECT_EQ(v, "/d.so");
  // Removing the file must drop what was kept from it, for both kinds of lookup.
  std::filesystem::remove(file_);
  EXPECT_EQ(RegGetValue("CLSID\\{X}\\InprocServer32", "", &v), REGDB_E_KEYMISSING);
  bool exists = true;
  EXPECT_EQ(RegGetValueAndKey("CLSID\\{X}\\InprocServer32", "", &v, "CLSID\\{X}", &exists), REGDB_E_KEYMISSING);
  EXPECT_FALSE(exists);
}

TEST_F(RegistryTest, ConcurrentChangesAllLandAndLeaveNoTemporaries) {
  // Each writer's read-modify-write is locked: without the lock some values
  // would be lost to a writer that read the file before another saved.
  constexpr int kThreads = 4, kEach = 10;
  std::vector<std::thread> threads;
  // Each thread writes to a key of its own, but all 40 values share one file, so every save
  // rewrites what the others stored. Results are not checked here; a failed write shows up below
  // as a missing value.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i)
        RegSetValue(WriterKey(t), WriterName(i), std::to_string(i));
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kEach; ++i) {
      std::string v;
      EXPECT_EQ(RegGetValue(WriterKey(t), WriterName(i), &v), S_OK);
    }
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir_.File("sub")))
    left.push_back(e.path().filename().string());
  // Directory order is unspecified, so the names are sorted before they are compared.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"registry", "registry.lock"}));
}

TEST(RegistryPath, FollowsTheEnvironment) {
  struct Case { const char* registry; const char* xdg; const char* home; std::string want; };
  // The first variable wins when it has text; an empty one counts as not set. A relative
  // XDG_CONFIG_HOME is passed over, so the third case falls through to .config under HOME.
  const Case cases[] = {
      {"/r/file", "/x", "/h", "/r/file"},
      {"", "/x", "/h", "/x/velmora3/registry"},
      {nullptr, "relative", "/h", "/h/.config/velmora3/registry"},
      {nullptr, nullptr, "/h", "/h/.config/velmora3/registry"},
  };
  for (const Case& c : cases) {
    // The three scopes end with each round, so no case sees the variables of the one before.
    velmora3::test::ScopedEnv r("VELMORA3_REGISTRY", c.registry), x("XDG_CONFIG_HOME", c.xdg),
        h("HOME", c.home);
    EXPECT_EQ(RegistryPath(), c.want);
  }
}

}  // namespace
