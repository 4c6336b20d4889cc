// TLS under the server socket (OpenSSL): the handshake with certificate and
// host-name checks, reads and writes in the socket layer's manner, and
// whether decrypted bytes wait inside the layer. One connection at a time.
// OpenSSL lives in a module of our own, palaver-tls.so beside the binary,
// loaded at the first tlsStart: a door on a plain connection never maps it.
#pragma once

#include <cstdint>

enum TlsResult : int {
  kTlsOk,
  kTlsExpired,        // certificate expired or not yet valid
  kTlsNameMismatch,   // certificate issued for another name
  kTlsUntrusted,      // no trusted CA signed it (self-signed among them)
  kTlsNotTls,         // the far end answered, but not in TLS
  kTlsClosed,         // the far end closed during the handshake
  kTlsTimeout,        // no handshake reply within the bound
  kTlsCaFile,         // the extra CA file cannot be read
  kTlsModuleMissing,  // the TLS module cannot be loaded (tlsLastErrorText says why)
  kTlsOtherFailure,
};

struct TlsOptions {
  bool verify = true;            // check the certificate chain and the host name
  const char* caFile = nullptr;  // further trusted CAs (PEM), besides the system's
  int limitMs = 20000;           // the whole handshake's bound
};

// Runs the client handshake on a connected non-blocking socket; `host` is the
// name (or dotted address) the certificate must be for. On kTlsOk the layer
// owns the session until tlsEnd.
TlsResult tlsStart(int s, const char* host, const TlsOptions& options);
bool tlsActive();
// Like sockRecv/sockSend: negative with 10035 when it would block, 0 at the
// end of the stream (and 10057 stored); a broken session stores 10054.
int tlsRecv(void* buf, int size);
int tlsSend(const void* buf, int size);
// True when bytes already taken from the socket wait inside the layer: the
// socket will not turn readable for them.
bool tlsBuffered();
// "TLSv1.3" and the like, while a session is open.
const char* tlsVersion();
// Sends close_notify without waiting and forgets the session; the socket stays open.
void tlsEnd();
// The text of OpenSSL's latest error, for a failure that fits no class, or
// why the module could not be loaded.
const char* tlsLastErrorText();

// Where the module is loaded from; by default palaver-tls.so in the program's
// own directory. The next tlsStart loads from the new place (tests).
void tlsSetModulePath(const char* path);
