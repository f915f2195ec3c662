// Feeds one input to every stream analyser, each reading it from memory.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "streams/aac_info.h"
#include "streams/ac3_info.h"
#include "streams/amr_info.h"
#include "streams/dts_info.h"
#include "streams/mpeg_info.h"
#include "streams/mpeg_plus_info.h"
#include "streams/stream_reader.h"

using namespace velmora3;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    // Each analyser gets a reader of its own, so it starts at the first byte however far the one
    // before it read.
    StreamReader in(data, size);
    CMpegInfo mpeg;
    if (mpeg.Analyze(in, CMpegInfo::kModeExact)) mpeg.Format();
  }
  {
    StreamReader in(data, size);
    CAacInfo aac;
    if (aac.Analyze(in)) aac.Format();
  }
  {
    StreamReader in(data, size);
    CAc3Info ac3;
    ac3.Analyze(in);
  }
  {
    StreamReader in(data, size);
    CDtsInfo dts;
    dts.Analyze(in);
  }
  {
    StreamReader in(data, size);
    CMpegPlusInfo mpc;
    mpc.Analyze(in);
  }
  {
    StreamReader in(data, size);
    CAmrInfo amr;
    if (amr.Analyze(in)) amr.Format();
  }
  {
    // The demultiplexer on its own, in uneven blocks.
    std::vector<std::uint8_t> copy(data, data + size);
    ProgramStreamDemuxer demuxer;
    // Block sizes run 1, 4, 13, 40, 121, 364, 96 and so on, at offsets 0, 1, 5, 18; the added 1
    // keeps a block from being empty, which would stall the loop, and min cuts the last one to the
    // bytes left.
    for (std::size_t at = 0, block = 1; at < copy.size(); at += block, block = block * 3 % 997 + 1)
      demuxer.Process(copy.data() + at, std::min(block, copy.size() - at));
  }
  return 0;
}
