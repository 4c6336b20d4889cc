// The TLS layer's loader: takes the module palaver-tls.so (OpenSSL's client
// session) on the first TLS connect and passes every tls* call to its table.
// Until then nothing of OpenSSL is mapped, and the plain path never loads it.
#include "platform/tls.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>

#include "platform/sockets.h"
#include "platform/tls_module.h"

static constexpr int kNotConnected = 10057;

struct TlsLoader {
  const TlsModuleTable* table = nullptr;  // null until a module is loaded
  char path[4096] = {};                   // empty: the program's own directory
  char lastError[160] = {};               // why loading failed
};
static TlsLoader loader;

// Copies as much of `text` as fits, always ending the copy.
static void CopyText(char* out, size_t size, const char* text) {
  size_t n = std::strlen(text);
  if (n >= size) n = size - 1;
  std::memcpy(out, text, n);
  out[n] = '\0';
}

static void KeepError(const char* text) { CopyText(loader.lastError, sizeof loader.lastError, text ? text : "unknown error"); }

// The module's path: the one set, or the program file's directory.
static bool ModulePath(char* out, size_t size) {
  if (loader.path[0]) {
    CopyText(out, size, loader.path);
    return true;
  }
  ssize_t n = readlink("/proc/self/exe", out, size - 1);
  if (n <= 0) return false;
  out[n] = '\0';
  char* slash = std::strrchr(out, '/');
  if (!slash) return false;
  size_t dir = static_cast<size_t>(slash - out) + 1;
  if (dir + std::strlen(kTlsModuleFile) >= size) return false;
  std::strcpy(out + dir, kTlsModuleFile);
  return true;
}

// The module stays loaded for the rest of the process: OpenSSL is not made
// to be unloaded.
static bool Load() {
  if (loader.table) return true;
  char path[sizeof loader.path];
  if (!ModulePath(path, sizeof path)) {
    KeepError("the program's own directory is unknown");
    return false;
  }
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    KeepError(dlerror());
    return false;
  }
  auto get = reinterpret_cast<const TlsModuleTable* (*)()>(dlsym(handle, kTlsModuleSymbol));
  const TlsModuleTable* table = get ? get() : nullptr;
  if (!table || table->tableVersion != kTlsModuleVersion) {
    KeepError("not the module of this build of Palaver");
    dlclose(handle);
    return false;
  }
  loader.table = table;
  loader.lastError[0] = '\0';
  return true;
}

TlsResult tlsStart(int s, const char* host, const TlsOptions& options) {
  if (!Load()) return kTlsModuleMissing;
  return loader.table->start(s, host, options);
}

bool tlsActive() { return loader.table && loader.table->active(); }

int tlsRecv(void* buf, int size) {
  if (!loader.table) {
    sockSetErrno(kNotConnected);
    return -1;
  }
  int error = 0;
  int n = loader.table->recv(buf, size, &error);
  if (error) sockSetErrno(error);
  return n;
}

int tlsSend(const void* buf, int size) {
  if (!loader.table) {
    sockSetErrno(kNotConnected);
    return -1;
  }
  int error = 0;
  int n = loader.table->send(buf, size, &error);
  if (error) sockSetErrno(error);
  return n;
}

bool tlsBuffered() { return loader.table && loader.table->buffered(); }

const char* tlsVersion() { return loader.table ? loader.table->version() : ""; }

void tlsEnd() {
  if (loader.table) loader.table->end();
}

const char* tlsLastErrorText() {
  return loader.table ? loader.table->lastErrorText() : loader.lastError;
}

void tlsSetModulePath(const char* path) {
  tlsEnd();
  loader.table = nullptr;
  KeepError("");
  CopyText(loader.path, sizeof loader.path, path ? path : "");
}
