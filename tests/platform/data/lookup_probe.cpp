// Asks the runtime lying beside it for each class named on the command line
// and prints, per class, the status in hex and the module that served it.
#include <cstdio>
#include <string>

#include "lookup_module.h"

int main(int argc, char** argv) {
  CoInitialize(nullptr);
  for (int i = 1; i < argc; ++i) {
    std::u16string text(argv[i], argv[i] + std::char_traits<char>::length(argv[i]));
    CLSID clsid{};
    HRESULT hr = CLSIDFromString(text.c_str(), &clsid);
    ILookupWho* who = nullptr;
    if (SUCCEEDED(hr))
      hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_ILookupWho,
                            reinterpret_cast<void**>(&who));
    std::printf("%08X %s\n", static_cast<unsigned>(hr), who ? who->Module() : "-");
    if (who) who->Release();
  }
  CoUninitialize();
  return 0;
}
