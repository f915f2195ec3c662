// The description of a dual interface: one record per member (name, dispatch
// id, kind, parameters with their types and defaults, help text) and, for each,
// a thunk that calls the vtable slot. Dispatch, type information and the type
// library record are all read from these records.
//
// Thunks are generated from the C++ member pointer, and the declared parameter
// types are checked against the member's signature at compile time, so the
// description cannot drift from the vtable:
//
//   inline constexpr ParamDesc kOpenFile[] = {{u"FileName", VT_BSTR}};
//   V3_METHOD(IAudioFile3, OpenFile, 0x1, kOpenFile)
#pragma once

#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include <velmora3/velmora3.h>

#include "platform/com_base.h"

namespace velmora3::platform {

// Parameter flags.
enum : unsigned {
  kParamIn = 0,
  kParamOut = 1,       // written by the member (a by-reference argument or the result)
  kParamRetval = 2,    // the member's result
  kParamOptional = 4,  // may be omitted; then `def` is used
};

// The default of an optional parameter: a 32-bit integer, a float or a string.
struct DefaultValue {
  enum Kind : unsigned char { kNone, kLong, kFloat, kString } kind = kNone;
  LONG l = 0;
  float f = 0;
  const OLECHAR* s = nullptr;
};
constexpr DefaultValue DefLong(LONG v) { return {DefaultValue::kLong, v, 0, nullptr}; }
constexpr DefaultValue DefFloat(float v) { return {DefaultValue::kFloat, 0, v, nullptr}; }
constexpr DefaultValue DefString(const OLECHAR* v) { return {DefaultValue::kString, 0, 0, v}; }

// One parameter. `vt` is VT_I2, VT_I4, VT_R4, VT_R8, VT_BOOL, VT_BSTR,
// VT_VARIANT, VT_ARRAY | VT_UI1 (a byte array), VT_UNKNOWN or VT_DISPATCH;
// `iid` names the interface asked of an object argument (IID_IUnknown for a
// plain object pointer); it is GUID_NULL for the other types.
struct ParamDesc {
  const OLECHAR* name;
  VARTYPE vt;
  unsigned flags = kParamIn;
  DefaultValue def = {};
  GUID iid = GUID_NULL;

  constexpr bool out() const { return (flags & kParamOut) != 0; }
  constexpr bool optional() const { return (flags & kParamOptional) != 0; }
};

constexpr ParamDesc Opt(const OLECHAR* name, VARTYPE vt, DefaultValue def) {
  return {name, vt, kParamOptional, def};
}
constexpr ParamDesc Retval(const OLECHAR* name, VARTYPE vt, const IID& iid = GUID_NULL) {
  return {name, vt, kParamOut | kParamRetval, {}, iid};
}
constexpr ParamDesc Out(const OLECHAR* name, VARTYPE vt, const IID& iid = GUID_NULL) {
  return {name, vt, kParamOut, {}, iid};
}
constexpr ParamDesc Object(const OLECHAR* name, VARTYPE vt, const IID& iid) {
  return {name, vt, kParamIn, {}, iid};
}

// GUID equality usable at compile time.
constexpr bool SameGuid(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}

// Calls the member on `self` with `args`, one VARIANT per parameter in
// declaration order. In-parameters hold a value of the parameter's type (object
// parameters: the interface asked for, in punkVal); the thunk borrows them. Out
// parameters start empty; the thunk stores the member's value in the field of
// the parameter's type (objects in punkVal/pdispVal, variants as a whole) and
// the caller sets vt from the description.
using Thunk = HRESULT (*)(IDispatch* self, VARIANT* args);

constexpr std::size_t kMaxParams = 8;

struct MemberDesc {
  const OLECHAR* name;
  DISPID id;
  WORD kind;  // DISPATCH_METHOD, DISPATCH_PROPERTYGET or DISPATCH_PROPERTYPUT
  const ParamDesc* params;
  unsigned param_count;
  Thunk thunk;
  // The name shown in the help text when it differs from `name`.
  const OLECHAR* help_name = nullptr;
};

struct InterfaceDesc {
  const IID* iid;
  const OLECHAR* name;
  const MemberDesc* members;
  unsigned member_count;
};

// "method Name" / "property Name".
V3_PLATFORM_API std::u16string MemberHelp(const MemberDesc& m);
// "IName Interface".
V3_PLATFORM_API std::u16string InterfaceHelp(const InterfaceDesc& d);
// The one-line contract of member `id` of `d` (a property's two accessors share
// one) and the summary of `d`, as the host API reference states them; nullptr
// where there is none (platform/member_contracts.cpp).
V3_PLATFORM_API const OLECHAR* MemberContract(const InterfaceDesc& d, DISPID id);
V3_PLATFORM_API const OLECHAR* InterfaceContract(const InterfaceDesc& d);

// A new type information object for `desc` (platform/type_info.cpp).
V3_PLATFORM_API HRESULT CreateTypeInfo(const InterfaceDesc* desc, ITypeInfo** info);

// Every description, in the order of the type library's interfaces.
V3_PLATFORM_API const InterfaceDesc* const* AllInterfaceDescs(unsigned* count);

namespace detail {

template <auto M> struct MemberTraits;
template <class I, class... A, HRESULT (I::*M)(A...)>
struct MemberTraits<M> {
  using Class = I;
  using Args = std::tuple<A...>;
  static constexpr std::size_t kArity = sizeof...(A);
};

template <class T> struct IsInterfacePtr : std::false_type {};
template <class T> struct IsInterfacePtr<T*> : std::is_base_of<IUnknown, T> {};

// Whether the C++ parameter type T carries a parameter described as `p`.
template <class T>
constexpr bool Matches(const ParamDesc& p) {
  const bool out = p.out();
  if (p.vt == (VT_ARRAY | VT_UI1)) return std::is_same_v<T, SAFEARRAY**>;
  if (p.vt == VT_UNKNOWN || p.vt == VT_DISPATCH) {
    using V = std::remove_pointer_t<T>;
    if constexpr (IsInterfacePtr<T>::value) {
      if (out) return false;
      return SameGuid(p.iid, InterfaceId<V>::value) &&
             (p.vt == VT_UNKNOWN || std::is_base_of_v<IDispatch, V>);
    } else if constexpr (std::is_pointer_v<T> && IsInterfacePtr<V>::value) {
      using W = std::remove_pointer_t<V>;
      return out && SameGuid(p.iid, InterfaceId<W>::value) &&
             (p.vt == VT_UNKNOWN || std::is_base_of_v<IDispatch, W>);
    } else {
      return false;
    }
  }
  // A BSTR is itself a pointer: out-parameters are one pointer deeper.
  if (out && !std::is_pointer_v<T>) return false;
  using V = std::conditional_t<std::is_pointer_v<T> && !std::is_same_v<T, BSTR>,
                               std::remove_pointer_t<T>, T>;
  if (out == std::is_same_v<V, T>) return false;
  switch (p.vt) {
    case VT_I2: return std::is_same_v<V, SHORT>;
    case VT_BOOL: return std::is_same_v<V, VARIANT_BOOL>;
    case VT_I4: return std::is_same_v<V, LONG>;
    case VT_R4: return std::is_same_v<V, float>;
    case VT_R8: return std::is_same_v<V, double>;
    case VT_BSTR: return std::is_same_v<V, BSTR>;
    case VT_VARIANT: return std::is_same_v<V, VARIANT>;
    default: return false;
  }
}

template <auto M, std::size_t N, std::size_t... K>
constexpr bool AllMatch(const ParamDesc (&params)[N], std::index_sequence<K...>) {
  using Args = typename MemberTraits<M>::Args;
  return (Matches<std::tuple_element_t<K, Args>>(params[K]) && ...);
}

// Unpacks one VARIANT into the C++ parameter type, and for out parameters
// keeps the value until the call returns.
template <class T, class = void>
struct Arg;

template <class T>
struct Arg<T, std::enable_if_t<std::is_arithmetic_v<T>>> {
  VARIANT& v;
  T get() {
    T out;
    std::memcpy(&out, &v.llVal, sizeof(T));
    return out;
  }
  void finish() {}
};
template <>
struct Arg<BSTR> {
  VARIANT& v;
  BSTR get() { return v.bstrVal; }
  void finish() {}
};
template <>
struct Arg<VARIANT> {
  VARIANT& v;
  VARIANT get() { return v; }  // borrowed: the callee does not free by-value variants
  void finish() {}
};
template <>
struct Arg<VARIANT*> {
  VARIANT& v;
  VARIANT* get() { return &v; }
  void finish() {}
};
template <>
struct Arg<SAFEARRAY**> {
  VARIANT& v;
  SAFEARRAY** get() { return &v.parray; }
  void finish() {}
};
template <class T>
struct Arg<T*, std::enable_if_t<std::is_arithmetic_v<T>>> {
  VARIANT& v;
  T value{};
  T* get() { return &value; }
  void finish() { std::memcpy(&v.llVal, &value, sizeof(T)); }
};
template <>
struct Arg<BSTR*> {
  VARIANT& v;
  BSTR value = nullptr;
  BSTR* get() { return &value; }
  void finish() { v.bstrVal = value; }
};
template <class I>
struct Arg<I*, std::enable_if_t<std::is_base_of_v<IUnknown, I>>> {
  VARIANT& v;
  I* get() { return static_cast<I*>(v.punkVal); }
  void finish() {}
};
template <class I>
struct Arg<I**, std::enable_if_t<std::is_base_of_v<IUnknown, I>>> {
  VARIANT& v;
  I* value = nullptr;
  I** get() { return &value; }
  void finish() {
    if constexpr (std::is_base_of_v<IDispatch, I>)
      v.pdispVal = value;
    else
      v.punkVal = value;
  }
};

template <auto M, class... A, std::size_t... K>
HRESULT CallMember(IDispatch* self, VARIANT* args, std::tuple<A...>*, std::index_sequence<K...>) {
  using I = typename MemberTraits<M>::Class;
  std::tuple<Arg<A>...> holders{Arg<A>{args[K]}...};
  HRESULT hr = (static_cast<I*>(self)->*M)(std::get<K>(holders).get()...);
  (std::get<K>(holders).finish(), ...);
  return hr;
}

template <auto M>
HRESULT ThunkOf(IDispatch* self, VARIANT* args) {
  using Args = typename MemberTraits<M>::Args;
  try {
    return CallMember<M>(self, args, static_cast<Args*>(nullptr),
                         std::make_index_sequence<MemberTraits<M>::kArity>{});
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// Parameter lists shared by the property accessors.
template <VARTYPE VT>
inline constexpr ParamDesc kGetParam[] = {{u"value", VT, kParamOut | kParamRetval}};
template <const IID& Iid>
inline constexpr ParamDesc kGetObjectParam[] = {{u"value", VT_DISPATCH, kParamOut | kParamRetval, {}, Iid}};
template <VARTYPE VT>
inline constexpr ParamDesc kPutParam[] = {{u"value", VT, kParamIn}};
inline constexpr ParamDesc kNoParams[1] = {{u"", VT_EMPTY}};

}  // namespace detail

template <auto M, const auto& Params>
constexpr MemberDesc Member(const OLECHAR* name, DISPID id, WORD kind,
                            const OLECHAR* help_name = nullptr) {
  constexpr std::size_t n = std::extent_v<std::remove_reference_t<decltype(Params)>>;
  static_assert(n == detail::MemberTraits<M>::kArity,
                "parameter count differs from the member's signature");
  static_assert(n <= kMaxParams);
  static_assert(detail::AllMatch<M>(Params, std::make_index_sequence<n>{}),
                "parameter types differ from the member's signature");
  return {name, id, kind, Params, static_cast<unsigned>(n), &detail::ThunkOf<M>, help_name};
}

template <auto M>
constexpr MemberDesc Method0(const OLECHAR* name, DISPID id) {
  static_assert(detail::MemberTraits<M>::kArity == 0);
  return {name, id, DISPATCH_METHOD, detail::kNoParams, 0, &detail::ThunkOf<M>, nullptr};
}

}  // namespace velmora3::platform

// Members of interface I: a method with a parameter list, a method without
// parameters, and property accessors of type VT (object properties name the
// interface).
#define V3_METHOD(I, Name, Id, Params) \
  ::velmora3::platform::Member<&I::Name, Params>(u## #Name, Id, DISPATCH_METHOD)
#define V3_METHOD0(I, Name, Id) ::velmora3::platform::Method0<&I::Name>(u## #Name, Id)
#define V3_GET(I, Name, Id, VT)                                                    \
  ::velmora3::platform::Member<&I::get_##Name, ::velmora3::platform::detail::kGetParam<VT>>( \
      u## #Name, Id, DISPATCH_PROPERTYGET)
#define V3_PUT(I, Name, Id, VT)                                                    \
  ::velmora3::platform::Member<&I::put_##Name, ::velmora3::platform::detail::kPutParam<VT>>( \
      u## #Name, Id, DISPATCH_PROPERTYPUT)
#define V3_PROP(I, Name, Id, VT) V3_GET(I, Name, Id, VT), V3_PUT(I, Name, Id, VT)
#define V3_GET_OBJECT(I, Name, Id, Iface)                                                \
  ::velmora3::platform::Member<&I::get_##Name,                                           \
                               ::velmora3::platform::detail::kGetObjectParam<IID_##Iface>>( \
      u## #Name, Id, DISPATCH_PROPERTYGET)
