"""Late-bound calls: IDispatch::Invoke with member names, parameters, defaults
and results read from the object's type information (ITypeInfo)."""

import collections
import ctypes
import struct
from ctypes import POINTER, byref, c_int32, c_uint, c_uint16, c_void_p

from . import _runtime as rt
from ._runtime import VARIANT, HRESULT

Param = collections.namedtuple("Param", "name vt flags default")

# Class identities of the objects a host may create, by name. The runtime knows
# the three library classes by ProgID; the format objects only by identity.
_CLASSES = {
    "AudioFormat": (0x4007e836, 0xd4d9, 0x4183, (0xa7, 0x64, 0x51, 0xd0, 0x6a, 0x59, 0xb4, 0xd7)),
    "AudioFormatMP3": (0x7e83d285, 0xce30, 0x44d2, (0x90, 0x55, 0x53, 0xa9, 0xf4, 0x2a, 0xad, 0x92)),
    "AudioFormatAAC": (0x8a2decce, 0x54e1, 0x4487, (0x81, 0x22, 0xc9, 0x7e, 0x2a, 0xa2, 0x15, 0xbd)),
    "AudioFormatFLAC": (0x2b8e4f07, 0x93d1, 0x4a6c, (0xb5, 0x28, 0x0e, 0x61, 0xf4, 0x9c, 0x27, 0xa3)),
    "AudioFormatOpus": (0x91e05c3d, 0x6a28, 0x4d17, (0xa4, 0x9f, 0x53, 0x0c, 0xb2, 0x86, 0xe7, 0x41)),
}


class Error(Exception):
    """A failed call: the library's message and the status code (as the signed
    32-bit value the call returned; `status & 0xFFFFFFFF` for the hex form)."""

    def __init__(self, message, status):
        super().__init__(message)
        self.message = message
        self.status = status


def _fail(hr, message=None):
    from .status import message_of
    text = message or rt.error_message() or message_of(hr) or "status 0x%08X" % (hr & 0xFFFFFFFF)
    raise Error(text, hr)


class _Member:
    __slots__ = ("name", "get", "put", "method", "doc")

    def __init__(self, name):
        self.name, self.get, self.put, self.method, self.doc = name, None, None, None, ""


def _type_members(ti):
    """{lower-case name: _Member} from an ITypeInfo pointer."""
    count = c_uint()
    if rt.vtable_call(ti, 4, HRESULT, POINTER(c_uint))(ti, byref(count)) < 0:
        _fail(-2147467259)
    func_info = rt.vtable_call(ti, 5, HRESULT, c_uint, POINTER(c_void_p), POINTER(c_int32),
                               POINTER(c_uint16))
    param_info = rt.vtable_call(ti, 8, HRESULT, c_uint, c_uint, POINTER(c_void_p),
                                POINTER(c_uint16), POINTER(c_uint16), POINTER(VARIANT))
    # GetDocumentation2: the member's contract in one line (GetDocumentation's
    # own text is only "method Name").
    get_doc = rt.vtable_call(ti, 9, HRESULT, c_int32, ctypes.c_uint32, POINTER(c_void_p),
                             c_void_p, c_void_p)
    members = {}
    for index in range(count.value):
        name, dispid, kind = c_void_p(), c_int32(), c_uint16()
        if func_info(ti, index, byref(name), byref(dispid), byref(kind)) < 0:
            continue
        text = rt.bstr_text(name.value)
        rt.lib.SysFreeString(name)
        params = []
        for k in range(8):
            pname, vt, flags, default = c_void_p(), c_uint16(), c_uint16(), VARIANT()
            if param_info(ti, index, k, byref(pname), byref(vt), byref(flags), byref(default)) < 0:
                break
            value = _from_variant(default) if flags.value & rt.PARAMFLAG_FHASDEFAULT else None
            rt.lib.VariantClear(byref(default))
            params.append(Param(rt.bstr_text(pname.value), vt.value, flags.value, value))
            rt.lib.SysFreeString(pname)
        m = members.setdefault(text.lower(), _Member(text))
        entry = (dispid.value, tuple(params))
        if kind.value == rt.DISPATCH_PROPERTYGET:
            m.get = entry
        elif kind.value == rt.DISPATCH_PROPERTYPUT:
            m.put = entry
        else:
            m.method = entry
        if not m.doc:
            doc = c_void_p()
            if get_doc(ti, dispid.value, 0, byref(doc), None, None) >= 0:
                m.doc = rt.bstr_text(doc.value)
                rt.lib.SysFreeString(doc)
    return members


_type_cache = {}


def _to_variant(value, v, keep):
    """Fills VARIANT v from a Python value; what must outlive the call goes in keep."""
    if value is None:
        v.vt = rt.VT_EMPTY
    elif isinstance(value, bool):
        v.vt, v.boolVal = rt.VT_BOOL, -1 if value else 0
    elif isinstance(value, int):
        if -2**31 <= value < 2**31:
            v.vt, v.lVal = rt.VT_I4, value
        else:
            v.vt, v.llVal = rt.VT_I8, value
    elif isinstance(value, float):
        v.vt, v.dblVal = rt.VT_R8, value
    elif isinstance(value, str):
        p = rt.bstr(value)
        keep.append(lambda: rt.lib.SysFreeString(p))
        v.vt, v.bstrVal = rt.VT_BSTR, p
    elif isinstance(value, (bytes, bytearray, memoryview)):
        data = bytes(value)
        array = rt.lib.SafeArrayCreateVector(rt.VT_UI1, 0, len(data))
        if not array:
            raise MemoryError("SafeArrayCreateVector")
        keep.append(lambda: rt.lib.SafeArrayDestroy(array))
        sa = ctypes.cast(array, POINTER(rt.SAFEARRAY)).contents
        if data:
            ctypes.memmove(sa.pvData, data, len(data))
        v.vt, v.parray = rt.VT_ARRAY | rt.VT_UI1, array
    elif isinstance(value, Dispatch):
        v.vt, v.punkVal = rt.VT_DISPATCH, value._ptr
    else:
        raise TypeError("cannot pass %s to the library" % type(value).__name__)


def _from_variant(v):
    """The Python value of VARIANT v (objects get a reference of their own)."""
    vt = v.vt
    if vt in (rt.VT_EMPTY, rt.VT_NULL):
        return None
    if vt in (rt.VT_I2,):
        return v.iVal
    if vt in (rt.VT_I4, rt.VT_INT, rt.VT_ERROR):
        return v.lVal
    if vt in (rt.VT_UI4, rt.VT_UINT):
        return v.ulVal
    if vt == rt.VT_I8:
        return v.llVal
    if vt == rt.VT_UI8:
        return v.ullVal
    if vt in (rt.VT_UI1,):
        return v.bVal
    if vt == rt.VT_UI2:
        return v.uiVal
    if vt == rt.VT_R4:
        return v.fltVal
    if vt == rt.VT_R8:
        return v.dblVal
    if vt == rt.VT_BOOL:
        return v.boolVal != 0
    if vt == rt.VT_BSTR:
        return rt.bstr_text(v.bstrVal)
    if vt in (rt.VT_DISPATCH, rt.VT_UNKNOWN):
        if not v.punkVal:
            return None
        return Dispatch._query(v.punkVal)
    if vt == rt.VT_ARRAY | rt.VT_UI1:
        if not v.parray:
            return b""
        sa = ctypes.cast(v.parray, POINTER(rt.SAFEARRAY)).contents
        n = sa.rgsabound[0].cElements
        return ctypes.string_at(sa.pvData, n) if n else b""
    raise TypeError("variant type 0x%X has no Python form" % vt)


class Dispatch:
    """One reference to a dual object, called by member name. Properties read and
    write as attributes; methods are called with their parameters in order or by
    name, optional ones defaulting as the type information says. Methods with a
    result return it; the others return None."""

    __slots__ = ("_ptr", "_members", "__weakref__")

    def __init__(self, ptr):
        # Adopts one reference to the IDispatch pointer `ptr`.
        object.__setattr__(self, "_ptr", ptr)
        object.__setattr__(self, "_members", self._load_members())

    @classmethod
    def _query(cls, unknown):
        out = c_void_p()
        qi = rt.vtable_call(unknown, 0, HRESULT, POINTER(rt.GUID), POINTER(c_void_p))
        hr = qi(unknown, byref(rt.IID_IDispatch), byref(out))
        if hr < 0:
            _fail(hr)
        return cls(out.value)

    def _load_members(self):
        ti = c_void_p()
        hr = rt.vtable_call(self._ptr, 4, HRESULT, c_uint, ctypes.c_uint32, POINTER(c_void_p))(
            self._ptr, 0, 0, byref(ti))
        if hr < 0 or not ti:
            _fail(hr if hr < 0 else -2147467259, "the object has no type information")
        guid = rt.GUID()
        rt.vtable_call(ti, 3, HRESULT, POINTER(rt.GUID))(ti, byref(guid))
        key = bytes(guid)
        members = _type_cache.get(key)
        if members is None:
            members = _type_members(ti.value)
            _type_cache[key] = members
        rt.release(ti.value)
        return members

    def __del__(self):
        ptr = getattr(self, "_ptr", None)
        if ptr:
            rt.release(ptr)
            object.__setattr__(self, "_ptr", None)

    def __dir__(self):
        return sorted(m.name for m in self._members.values())

    def _member(self, name):
        m = self._members.get(name.lower())
        if m is None:
            raise AttributeError("%s has no member %s" % (type(self).__name__, name))
        return m

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        m = self._member(name)
        if m.get is not None:
            return self._invoke(m.get, rt.DISPATCH_PROPERTYGET, (), {}, m.name)
        if m.method is not None:
            def call(*args, **kwargs):
                return self._invoke(m.method, rt.DISPATCH_METHOD, args, kwargs, m.name)
            call.__name__ = m.name
            call.__doc__ = m.doc + "\n\n" + signature(m.method, m.name)
            return call
        raise AttributeError("%s is write-only" % m.name)

    def __setattr__(self, name, value):
        m = self._member(name)
        if m.put is None:
            raise AttributeError("%s is read-only" % m.name)
        self._invoke(m.put, rt.DISPATCH_PROPERTYPUT, (value,), {}, m.name)

    def _invoke(self, entry, kind, args, kwargs, name):
        dispid, params = entry
        if kind == rt.DISPATCH_PROPERTYGET:
            params = ()  # a get takes no arguments: its value is the call's result
        ins = [p for p in params if not p.flags & rt.PARAMFLAG_FOUT]
        if len(args) > len(ins):
            raise TypeError("%s takes at most %d arguments" % (name, len(ins)))
        kw = {k.lower(): v for k, v in kwargs.items()}
        values = []
        for i, p in enumerate(ins):
            if i < len(args):
                values.append(("value", args[i]))
            elif p.name.lower() in kw:
                values.append(("value", kw.pop(p.name.lower())))
            elif p.flags & rt.PARAMFLAG_FHASDEFAULT:
                values.append(("value", p.default))
            elif p.flags & rt.PARAMFLAG_FOPT:
                values.append(("missing", None))
            else:
                raise TypeError("%s: missing argument %s" % (name, p.name))
        if kw:
            raise TypeError("%s: no parameter %s" % (name, ", ".join(kw)))
        n = len(params)
        argv = (VARIANT * max(n, 1))()
        keep = []
        outs = []
        try:
            it = iter(values)
            for k, p in enumerate(params):
                v = argv[n - 1 - k]  # arguments travel last first
                if p.flags & rt.PARAMFLAG_FOUT:
                    holder = VARIANT()
                    outs.append(holder)
                    v.vt, v.byref = rt.VT_BYREF | rt.VT_VARIANT, ctypes.addressof(holder)
                    continue
                how, value = next(it)
                if how == "missing":
                    v.vt, v.scode = rt.VT_ERROR, rt.DISP_E_PARAMNOTFOUND
                else:
                    _to_variant(value, v, keep)
            dp = rt.DISPPARAMS()
            dp.rgvarg = ctypes.cast(argv, POINTER(VARIANT))
            dp.cArgs = n
            named = c_int32(rt.DISPID_PROPERTYPUT)
            if kind == rt.DISPATCH_PROPERTYPUT:
                dp.rgdispidNamedArgs = ctypes.pointer(named)
                dp.cNamedArgs = 1
            result = VARIANT()
            excep = rt.EXCEPINFO()
            arg_err = c_uint()
            invoke = rt.vtable_call(self._ptr, 6, HRESULT, c_int32, POINTER(rt.GUID), ctypes.c_uint32,
                                    c_uint16, POINTER(rt.DISPPARAMS), POINTER(VARIANT),
                                    POINTER(rt.EXCEPINFO), POINTER(c_uint))
            wants_result = kind == rt.DISPATCH_PROPERTYGET
            hr = invoke(self._ptr, dispid, byref(rt.IID_NULL), 0, kind, byref(dp),
                        byref(result) if wants_result else None, byref(excep), byref(arg_err))
            if hr == rt.DISP_E_EXCEPTION:
                message = rt.bstr_text(excep.bstrDescription)
                status = excep.scode
                for p in (excep.bstrSource, excep.bstrDescription, excep.bstrHelpFile):
                    rt.lib.SysFreeString(p)
                _fail(status, message or None)
            if hr < 0:
                _fail(hr)
            if wants_result:
                try:
                    return _from_variant(result)
                finally:
                    rt.lib.VariantClear(byref(result))
            got = []
            for holder in outs:
                try:
                    got.append(_from_variant(holder))
                finally:
                    rt.lib.VariantClear(byref(holder))
            if not got:
                return None
            return got[0] if len(got) == 1 else tuple(got)
        finally:
            for free in keep:
                free()


def signature(entry, name):
    """'Name(SampleRate=8000, Channels=1)'-style text of a member's parameters."""
    parts = []
    for p in entry[1]:
        if p.flags & rt.PARAMFLAG_FOUT:
            continue
        parts.append("%s=%r" % (p.name, p.default) if p.flags & rt.PARAMFLAG_FHASDEFAULT
                     else p.name)
    return "%s(%s)" % (name, ", ".join(parts))


def create(name):
    """A new object by class name ("AudioFile3", "AudioFileInformation3",
    "AudioInfo", "AudioFormat", "AudioFormatMP3", "AudioFormatAAC", "AudioFormatFLAC",
    "AudioFormatOpus") or ProgID
    ("Velmora3.AudioFile3")."""
    rt.ensure_apartment()
    clsid = rt.GUID()
    if name in _CLASSES:
        d1, d2, d3, d4 = _CLASSES[name]
        clsid = rt.GUID(d1, d2, d3, (ctypes.c_uint8 * 8)(*d4))
    else:
        progid = name if "." in name else "Velmora3." + name
        p = rt.bstr(progid)
        try:
            hr = rt.lib.CLSIDFromProgID(p, byref(clsid))
        finally:
            rt.lib.SysFreeString(p)
        if hr < 0:
            _fail(hr, "no class named %s" % name)
    out = c_void_p()
    hr = rt.lib.CoCreateInstance(byref(clsid), None, rt.CLSCTX_INPROC_SERVER,
                                 byref(rt.IID_IDispatch), byref(out))
    if hr < 0 or not out:
        _fail(hr if hr < 0 else -2147467259)
    return Dispatch(out.value)


WaveFormat = collections.namedtuple(
    "WaveFormat", "format_tag channels sample_rate avg_bytes_per_sec block_align "
                  "bits_per_sample cb_size extra data")


def wave_format(block):
    """Splits an audio array (bytes from a read) into its WAVEFORMATEX fields,
    extra bytes and audio data. ValueError when it holds no whole header."""
    if len(block) < 18:
        raise ValueError("an audio array starts with an 18-byte WAVEFORMATEX")
    fields = struct.unpack_from("<HHIIHHH", block, 0)
    cb = fields[6]
    if cb > len(block) - 18:
        raise ValueError("extra data runs past the end of the array")
    return WaveFormat(*fields, bytes(block[18:18 + cb]), bytes(block[18 + cb:]))
