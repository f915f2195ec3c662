#include "information/audio_file_information3.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace velmora3 {
namespace {

struct Created {
  IAudioFileInformation3* object = nullptr;
  ModuleLock lock;
  explicit Created(bool counted = true) {
    EXPECT_EQ(CreateAudioFileInformation3Object(nullptr, IID_IAudioFileInformation3,
                                                reinterpret_cast<void**>(&object),
                                                counted ? &lock : nullptr),
              S_OK);
  }
  ~Created() {
    if (object) object->Release();
  }
};

TEST(AudioFileInformation3, HandsOutOneAudioInfo) {
  Created c;
  ASSERT_NE(c.object, nullptr);
  IAudioInfo* a = nullptr;
  IAudioInfo* b = nullptr;
  ASSERT_EQ(c.object->get_AudioInfo(&a), S_OK);
  ASSERT_EQ(c.object->get_AudioInfo(&b), S_OK);
  EXPECT_EQ(a, b);
  EXPECT_EQ(c.object->get_AudioInfo(nullptr), E_POINTER);
  // Nothing examined yet: zeros and an empty text.
  LONG rate = -1;
  EXPECT_EQ(a->get_SampleRate(&rate), S_OK);
  EXPECT_EQ(rate, 0);
  a->Release();
  b->Release();
  EXPECT_EQ(c.lock.count, 2);  // the object and its view
}

TEST(AudioFileInformation3, RangeModeReachesTheView) {
  Created c;
  IAudioInfo* info = nullptr;
  ASSERT_EQ(c.object->get_AudioInfo(&info), S_OK);
  struct Case {
    LONG put, stored;
    VARTYPE vt;
  } const cases[] = {{5, 2, VT_I8}, {0, 1, VT_I4}, {2, 2, VT_I8}, {-7, 1, VT_I4}, {1, 1, VT_I4}};
  LONG mode = 0;
  EXPECT_EQ(c.object->get_VariantTypeRangeMode(&mode), S_OK);
  EXPECT_EQ(mode, 2);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.put);
    EXPECT_EQ(c.object->put_VariantTypeRangeMode(k.put), S_OK);
    EXPECT_EQ(c.object->get_VariantTypeRangeMode(&mode), S_OK);
    EXPECT_EQ(mode, k.stored);
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(info->get_Samples(&v), S_OK);
    EXPECT_EQ(v.vt, k.vt);
  }
  EXPECT_EQ(c.object->get_VariantTypeRangeMode(nullptr), E_POINTER);
  info->Release();
}

TEST(AudioFileInformation3, ViewOutlivesTheObject) {
  IAudioInfo* info = nullptr;
  {
    Created c(false);  // the view outlives the lock count held here
    ASSERT_EQ(c.object->put_VariantTypeRangeMode(1), S_OK);
    ASSERT_EQ(c.object->get_AudioInfo(&info), S_OK);
  }
  VARIANT v;
  VariantInit(&v);
  EXPECT_EQ(info->get_Size(&v), S_OK);
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(info->Release(), 0u);
}

TEST(AudioFileInformation3, ErrorInfoOnlyForItsInterface) {
  Created c;
  ISupportErrorInfo* support = nullptr;
  ASSERT_EQ(c.object->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support)),
            S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IAudioFileInformation3), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IAudioFile3), S_FALSE);
  support->Release();
}

TEST(AudioFileInformation3, NoAggregationWithAnInterface) {
  IAudioFileInformation3* object = nullptr;
  EXPECT_EQ(CreateAudioFileInformation3Object(reinterpret_cast<IUnknown*>(&object),
                                              IID_IAudioFileInformation3,
                                              reinterpret_cast<void**>(&object), nullptr),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(object, nullptr);
}

}  // namespace
}  // namespace velmora3
