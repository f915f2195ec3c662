/* What the C examples share: creating an object and printing a failure with
 * the library's message. */
#ifndef VELMORA3_EXAMPLES_C_HOST_H_
#define VELMORA3_EXAMPLES_C_HOST_H_

#include <stdio.h>
#include <stdlib.h>
#include <velmora3/helpers.h>

/* A new instance of `clsid` asked for `iid`, or NULL. */
static void* create(REFCLSID clsid, REFIID iid) {
  void* object = NULL;
  if (FAILED(CoCreateInstance(clsid, NULL, CLSCTX_INPROC_SERVER, iid, &object))) return NULL;
  return object;
}

/* Prints "<what>: <message>" for a failed status and returns 1. */
static int report(const char* what, HRESULT hr) {
  IErrorInfo* info = NULL;
  const char* known = Velmora3StatusMessage(hr);
  if (GetErrorInfo(0, &info) == S_OK && info) {
    BSTR text = NULL;
    char* utf8;
    info->lpVtbl->GetDescription(info, &text);
    info->lpVtbl->Release(info);
    utf8 = Velmora3BstrToUtf8(text);
    fprintf(stderr, "%s: %s\n", what, utf8 ? utf8 : "?");
    free(utf8);
    SysFreeString(text);
  } else {
    fprintf(stderr, "%s: %s (0x%08lX)\n", what, known ? known : "failed", (unsigned long)(ULONG)hr);
  }
  return 1;
}

#endif
