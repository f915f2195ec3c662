"""The C types of the host API and the runtime functions, through ctypes."""

import ctypes
import ctypes.util
import os
import threading
from ctypes import (POINTER, Structure, Union, byref, c_int16, c_int32, c_int64, c_uint16,
                    c_uint32, c_uint64, c_void_p, c_float, c_double, c_uint8)

HRESULT = c_int32


class GUID(Structure):
    _fields_ = [("Data1", c_uint32), ("Data2", c_uint16), ("Data3", c_uint16),
                ("Data4", c_uint8 * 8)]


class _Value(Union):
    _fields_ = [("llVal", c_int64), ("ullVal", c_uint64), ("lVal", c_int32), ("ulVal", c_uint32),
                ("iVal", c_int16), ("uiVal", c_uint16), ("bVal", c_uint8), ("fltVal", c_float),
                ("dblVal", c_double), ("boolVal", c_int16), ("scode", c_int32),
                ("bstrVal", c_void_p), ("punkVal", c_void_p), ("parray", c_void_p),
                ("byref", c_void_p), ("_pad", c_void_p * 2)]


class VARIANT(Structure):
    _anonymous_ = ("v",)
    _fields_ = [("vt", c_uint16), ("wReserved1", c_uint16), ("wReserved2", c_uint16),
                ("wReserved3", c_uint16), ("v", _Value)]


class DISPPARAMS(Structure):
    _fields_ = [("rgvarg", POINTER(VARIANT)), ("rgdispidNamedArgs", POINTER(c_int32)),
                ("cArgs", ctypes.c_uint), ("cNamedArgs", ctypes.c_uint)]


class EXCEPINFO(Structure):
    _fields_ = [("wCode", c_uint16), ("wReserved", c_uint16), ("bstrSource", c_void_p),
                ("bstrDescription", c_void_p), ("bstrHelpFile", c_void_p),
                ("dwHelpContext", c_uint32), ("pvReserved", c_void_p),
                ("pfnDeferredFillIn", c_void_p), ("scode", c_int32)]


class SAFEARRAYBOUND(Structure):
    _fields_ = [("cElements", c_uint32), ("lLbound", c_int32)]


class SAFEARRAY(Structure):
    _fields_ = [("cDims", c_uint16), ("fFeatures", c_uint16), ("cbElements", c_uint32),
                ("cLocks", c_uint32), ("pvData", c_void_p), ("rgsabound", SAFEARRAYBOUND * 1)]


assert ctypes.sizeof(VARIANT) == 24 or ctypes.sizeof(c_void_p) != 8

VT_EMPTY, VT_NULL, VT_I2, VT_I4, VT_R4, VT_R8 = 0, 1, 2, 3, 4, 5
VT_BSTR, VT_DISPATCH, VT_ERROR, VT_BOOL, VT_VARIANT, VT_UNKNOWN = 8, 9, 10, 11, 12, 13
VT_I1, VT_UI1, VT_UI2, VT_UI4, VT_I8, VT_UI8, VT_INT, VT_UINT = 16, 17, 18, 19, 20, 21, 22, 23
VT_ARRAY, VT_BYREF = 0x2000, 0x4000
DISPATCH_METHOD, DISPATCH_PROPERTYGET, DISPATCH_PROPERTYPUT = 1, 2, 4
DISPID_PROPERTYPUT = -3
PARAMFLAG_FOUT, PARAMFLAG_FRETVAL, PARAMFLAG_FOPT, PARAMFLAG_FHASDEFAULT = 0x2, 0x8, 0x10, 0x20
DISP_E_EXCEPTION = -2147352567  # 0x80020009
DISP_E_PARAMNOTFOUND = -2147352572  # 0x80020004
CLSCTX_INPROC_SERVER = 1
IID_IDispatch = GUID(0x00020400, 0, 0, (c_uint8 * 8)(0xC0, 0, 0, 0, 0, 0, 0, 0x46))
IID_NULL = GUID()


def find_library():
    """The runtime: $VELMORA3_LIBRARY, else the path recorded at build or install
    time (_config.py), else the loader's search path."""
    path = os.environ.get("VELMORA3_LIBRARY")
    if path:
        return path
    try:
        from . import _config
        candidate = os.path.join(_config.LIBDIR, "libv3platform.so.0")
        if os.path.exists(candidate):
            return candidate
    except ImportError:
        pass
    return ctypes.util.find_library("v3platform") or "libv3platform.so.0"


lib = ctypes.CDLL(find_library())
lib.CoInitialize.argtypes = [c_void_p]
lib.CoInitialize.restype = HRESULT
lib.CoCreateInstance.argtypes = [POINTER(GUID), c_void_p, c_uint32, POINTER(GUID),
                                 POINTER(c_void_p)]
lib.CoCreateInstance.restype = HRESULT
lib.CLSIDFromProgID.argtypes = [c_void_p, POINTER(GUID)]
lib.CLSIDFromProgID.restype = HRESULT
lib.SysAllocStringLen.argtypes = [c_void_p, ctypes.c_uint]
lib.SysAllocStringLen.restype = c_void_p
lib.SysFreeString.argtypes = [c_void_p]
lib.SysFreeString.restype = None
lib.SysStringLen.argtypes = [c_void_p]
lib.SysStringLen.restype = ctypes.c_uint
lib.VariantInit.argtypes = [POINTER(VARIANT)]
lib.VariantInit.restype = None
lib.VariantClear.argtypes = [POINTER(VARIANT)]
lib.VariantClear.restype = HRESULT
lib.SafeArrayCreateVector.argtypes = [c_uint16, c_int32, c_uint32]
lib.SafeArrayCreateVector.restype = c_void_p
lib.SafeArrayDestroy.argtypes = [c_void_p]
lib.SafeArrayDestroy.restype = HRESULT
lib.GetErrorInfo.argtypes = [c_uint32, POINTER(c_void_p)]
lib.GetErrorInfo.restype = HRESULT
lib.SetErrorInfo.argtypes = [c_uint32, c_void_p]
lib.SetErrorInfo.restype = HRESULT

_apartment = threading.local()


def ensure_apartment():
    """Each thread that calls in is its own apartment; enter it once."""
    if not getattr(_apartment, "entered", False):
        lib.CoInitialize(None)
        _apartment.entered = True


def bstr(text):
    """A new BSTR for a str (the caller frees it with lib.SysFreeString)."""
    data = text.encode("utf-16-le", "surrogatepass")
    units = len(data) // 2
    buf = ctypes.create_string_buffer(data, len(data) + 2)
    p = lib.SysAllocStringLen(buf, units)
    if not p:
        raise MemoryError("SysAllocStringLen")
    return p


def bstr_text(p):
    """The str held by a BSTR pointer (None gives '')."""
    if not p:
        return ""
    n = lib.SysStringLen(p)
    return ctypes.string_at(p, n * 2).decode("utf-16-le", "replace")


def vtable_call(obj, slot, restype, *argtypes):
    """The function in vtable slot `slot` of the interface pointer `obj`."""
    vtbl = ctypes.cast(obj, POINTER(POINTER(c_void_p))).contents
    proto = ctypes.CFUNCTYPE(restype, c_void_p, *argtypes)
    return proto(vtbl[slot])


def release(obj):
    if obj:
        vtable_call(obj, 2, c_uint32)(obj)


def add_ref(obj):
    if obj:
        vtable_call(obj, 1, c_uint32)(obj)


def error_message():
    """The description of the thread's error information, taking it; or None."""
    info = c_void_p()
    if lib.GetErrorInfo(0, byref(info)) != 0 or not info:
        return None
    text = c_void_p()
    vtable_call(info, 5, HRESULT, POINTER(c_void_p))(info, byref(text))  # GetDescription
    message = bstr_text(text.value)
    lib.SysFreeString(text)
    release(info)
    return message or None
