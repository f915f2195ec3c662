/*
 * Exercises loading the codec back-end module from a given folder, both from the build tree and
 * from folders where it is missing or cannot be loaded. A caller gets a table pointer with S_OK,
 * or null with kEngineBackendMissing.
 */
#include "engine/codec_loader.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.h"

namespace velmora3::engine {
namespace {

TEST(CodecLoader, LoadsTheBuiltModuleFromItsFolder) {
  std::string folder = velmora3::test::BuildDir() + "/lib";
  ASSERT_TRUE(std::filesystem::exists(folder + "/" + kCodecBackendModule));
  // Starts as a failure, so the S_OK checked below must have been stored by the loader.
  HRESULT hr = E_FAIL;
  const CodecBackend* backend = LoadCodecBackendFrom(folder, &hr);
  ASSERT_NE(backend, nullptr);
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(backend->version, kCodecBackendVersion);
  // A second load finds the same table.
  EXPECT_EQ(LoadCodecBackendFrom(folder, &hr), backend);
}

TEST(CodecLoader, AMissingModuleIsAClearFailure) {
  velmora3::test::TempDir dir;
  // Starts as success for the opposite reason: the loader has to store the failure itself.
  HRESULT hr = S_OK;
  EXPECT_EQ(LoadCodecBackendFrom(dir.path(), &hr), nullptr);
  EXPECT_EQ(hr, kEngineBackendMissing);
  EXPECT_EQ(LoadCodecBackendFrom("", &hr), nullptr);
  EXPECT_EQ(hr, kEngineBackendMissing);
  // A file of that name that is no shared object.
  ASSERT_TRUE(velmora3::test::WriteAll(dir.File(kCodecBackendModule), {'n', 'o'}));
  EXPECT_EQ(LoadCodecBackendFrom(dir.path(), &hr), nullptr);
  EXPECT_EQ(hr, kEngineBackendMissing);
}

TEST(CodecLoader, TheEngineFolderIsWhereItsCodeLies) {
  std::string folder = EngineModuleFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(std::filesystem::is_directory(folder));
}

}  // namespace
}  // namespace velmora3::engine
