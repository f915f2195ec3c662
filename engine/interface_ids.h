// The identities of the engine's interfaces for QueryInterface (they are
// called through their vtables only; platform/com_base.h's VtableOnly gives
// them the IDispatch half that answers "no description").
#pragma once

#include <velmora3/velmora3.h>

#include "outside/conversion_engine.h"
#include "platform/com_base.h"

namespace velmora3 {
template <> struct InterfaceId<IConversionEngine> {
  static constexpr const IID& value = IID_IConversionEngine;
};
template <> struct InterfaceId<IOutputStreamInfo> {
  static constexpr const IID& value = IID_IOutputStreamInfo;
};
}  // namespace velmora3
