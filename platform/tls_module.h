// The table the TLS module (palaver-tls.so, built from tls_module.cpp) lends
// to the loader in tls.cpp: the tls* functions, with a socket error handed
// back instead of stored, since the module does not share the socket layer.
#pragma once

#include "platform/tls.h"

// Raised whenever the table changes: a module from another build is refused.
inline constexpr int kTlsModuleVersion = 1;

struct TlsModuleTable {
  int tableVersion;  // kTlsModuleVersion
  TlsResult (*start)(int s, const char* host, const TlsOptions& options);
  bool (*active)();
  // As tlsRecv/tlsSend; where those would store a socket error, it is put in
  // *error (0 when none).
  int (*recv)(void* buf, int size, int* error);
  int (*send)(const void* buf, int size, int* error);
  bool (*buffered)();
  const char* (*version)();
  void (*end)();
  const char* (*lastErrorText)();
};

// The module's one exported symbol.
extern "C" const TlsModuleTable* palaverTlsModule();
inline constexpr const char* kTlsModuleSymbol = "palaverTlsModule";
// Its file, in the program's own directory.
inline constexpr const char* kTlsModuleFile = "palaver-tls.so";
