// The TLS module, palaver-tls.so: the OpenSSL client session over the server
// socket, lent to platform/tls.cpp through one table. Only this file calls
// OpenSSL, so that a door on a plain connection never maps it. Certificates
// are checked by OpenSSL against the system's trust store and the host name;
// nothing here parses or judges a certificate itself.
#include "platform/tls_module.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <cstring>

static constexpr int kWouldBlock = 10035;
static constexpr int kReset = 10054;
static constexpr int kNotConnected = 10057;

struct TlsState {
  SSL_CTX* context = nullptr;
  SSL* session = nullptr;
  bool ended = false;   // the stream has ended: every later read says so
  bool broken = false;  // a fatal error: no close_notify may follow
  char lastError[160] = {};
};
static TlsState tls;

// OpenSSL writes to the socket without MSG_NOSIGNAL: a write to a server that
// has gone would raise SIGPIPE and end the door. The signal is held back for
// the call and a SIGPIPE the call raised is taken away again.
struct PipeGuard {
  sigset_t pipe{}, old{};
  bool wasPending = false;
};
static void HoldPipe(PipeGuard& g) {
  sigemptyset(&g.pipe);
  sigaddset(&g.pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &g.pipe, &g.old);
  sigset_t pending;
  sigpending(&pending);
  g.wasPending = sigismember(&pending, SIGPIPE) == 1;
}
static void ReleasePipe(PipeGuard& g) {
  sigset_t pending;
  sigpending(&pending);
  if (!g.wasPending && sigismember(&pending, SIGPIPE) == 1) {
    timespec zero{};
    sigtimedwait(&g.pipe, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &g.old, nullptr);
}

static int64_t NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

static void KeepLastError() {
  unsigned long e = ERR_peek_last_error();
  if (e == 0) {
    std::strcpy(tls.lastError, "unknown error");
  } else {
    ERR_error_string_n(e, tls.lastError, sizeof tls.lastError);
  }
}

static void FreeAll() {
  if (tls.session) SSL_free(tls.session);
  if (tls.context) SSL_CTX_free(tls.context);
  tls.session = nullptr;
  tls.context = nullptr;
  tls.ended = false;
  tls.broken = false;
}

static bool IsAddress(const char* host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host, buf) == 1 || inet_pton(AF_INET6, host, buf) == 1;
}

static TlsResult VerifyFailure(long code) {
  switch (code) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID: return kTlsExpired;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH: return kTlsNameMismatch;
    default: return kTlsUntrusted;
  }
}

// Waits for the socket in the direction the handshake asks for; false when
// the bound has passed.
static bool WaitFor(int s, bool forWrite, int64_t deadline) {
  int64_t left = deadline - NowMs();
  if (left <= 0) return false;
  pollfd p{s, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
  return poll(&p, 1, static_cast<int>(left)) > 0;
}

// Sets up the context with the system's trusted CAs and the extra file.
static TlsResult MakeContext(const TlsOptions& options) {
  tls.context = SSL_CTX_new(TLS_client_method());
  if (!tls.context) return kTlsOtherFailure;
  SSL_CTX_set_min_proto_version(tls.context, TLS1_2_VERSION);
  SSL_CTX_set_mode(tls.context, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_ENABLE_PARTIAL_WRITE);
  if (!options.verify) {
    SSL_CTX_set_verify(tls.context, SSL_VERIFY_NONE, nullptr);
    return kTlsOk;
  }
  SSL_CTX_set_verify(tls.context, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_default_verify_paths(tls.context);
  if (options.caFile && options.caFile[0] &&
      SSL_CTX_load_verify_locations(tls.context, options.caFile, nullptr) != 1)
    return kTlsCaFile;
  return kTlsOk;
}

static void End();

static TlsResult Start(int s, const char* host, const TlsOptions& options) {
  End();
  ERR_clear_error();
  TlsResult made = MakeContext(options);
  if (made == kTlsOk) {
    tls.session = SSL_new(tls.context);
    if (!tls.session || SSL_set_fd(tls.session, s) != 1) made = kTlsOtherFailure;
  }
  if (made == kTlsOk && options.verify) {
    X509_VERIFY_PARAM* param = SSL_get0_param(tls.session);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    bool address = IsAddress(host);
    if ((address ? X509_VERIFY_PARAM_set1_ip_asc(param, host) : X509_VERIFY_PARAM_set1_host(param, host, 0)) != 1)
      made = kTlsOtherFailure;
  }
  // The server name goes along (SNI) so that a shared address serves the right certificate.
  if (made == kTlsOk && !IsAddress(host)) SSL_set_tlsext_host_name(tls.session, host);
  if (made != kTlsOk) {
    KeepLastError();
    FreeAll();
    return made;
  }

  int64_t deadline = NowMs() + options.limitMs;
  for (;;) {
    ERR_clear_error();
    PipeGuard guard;
    HoldPipe(guard);
    int r = SSL_connect(tls.session);
    ReleasePipe(guard);
    if (r == 1) return kTlsOk;
    int why = SSL_get_error(tls.session, r);
    if (why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE) {
      if (WaitFor(s, why == SSL_ERROR_WANT_WRITE, deadline)) continue;
      FreeAll();
      return kTlsTimeout;
    }
    long verified = SSL_get_verify_result(tls.session);
    unsigned long e = ERR_peek_last_error();
    KeepLastError();
    FreeAll();
    if (verified != X509_V_OK) return VerifyFailure(verified);
    if (why == SSL_ERROR_SYSCALL && e == 0) return kTlsClosed;
    if (why == SSL_ERROR_ZERO_RETURN) return kTlsClosed;
    if (ERR_GET_LIB(e) == ERR_LIB_SSL) {
      int reason = ERR_GET_REASON(e);
      if (reason == SSL_R_CERTIFICATE_VERIFY_FAILED) return kTlsUntrusted;
      if (reason == SSL_R_WRONG_VERSION_NUMBER || reason == SSL_R_UNKNOWN_PROTOCOL ||
          reason == SSL_R_PACKET_LENGTH_TOO_LONG ||
          reason == SSL_R_UNEXPECTED_EOF_WHILE_READING)
        return reason == SSL_R_UNEXPECTED_EOF_WHILE_READING ? kTlsClosed : kTlsNotTls;
    }
    return kTlsOtherFailure;
  }
}

static bool Active() { return tls.session != nullptr; }

static int Ended(int* error) {
  tls.ended = true;
  *error = kNotConnected;
  return 0;
}

static int Recv(void* buf, int size, int* error) {
  *error = 0;
  if (tls.ended) return Ended(error);
  if (!tls.session || size <= 0) {
    *error = kNotConnected;
    return -1;
  }
  ERR_clear_error();
  PipeGuard guard;  // a read may answer a key update with a write
  HoldPipe(guard);
  int n = SSL_read(tls.session, buf, size);
  ReleasePipe(guard);
  if (n > 0) return n;
  switch (SSL_get_error(tls.session, n)) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE: *error = kWouldBlock; return -1;
    case SSL_ERROR_ZERO_RETURN: return Ended(error);
    case SSL_ERROR_SYSCALL:
      if (ERR_peek_last_error() == 0) return Ended(error);
      break;
    case SSL_ERROR_SSL:
      // A server that closes without close_notify: for line-based chat that
      // is the end all the same (a cut last line is never shown).
      if (ERR_GET_REASON(ERR_peek_last_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) return Ended(error);
      break;
    default: break;
  }
  KeepLastError();
  tls.broken = true;
  *error = kReset;
  return -1;
}

static int Send(const void* buf, int size, int* error) {
  *error = 0;
  if (!tls.session) {
    *error = kNotConnected;
    return -1;
  }
  if (size <= 0) return 0;
  ERR_clear_error();
  PipeGuard guard;
  HoldPipe(guard);
  int n = SSL_write(tls.session, buf, size);
  ReleasePipe(guard);
  if (n > 0) return n;
  switch (SSL_get_error(tls.session, n)) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE: *error = kWouldBlock; return -1;
    default: KeepLastError(); tls.broken = true; *error = kReset; return -1;
  }
}

static bool Buffered() { return tls.session != nullptr && SSL_has_pending(tls.session) == 1; }

static const char* Version() { return tls.session ? SSL_get_version(tls.session) : ""; }

static void End() {
  if (tls.session && !tls.ended && !tls.broken) {
    PipeGuard guard;
    HoldPipe(guard);
    SSL_shutdown(tls.session);  // close_notify, not waiting for the answer
    ReleasePipe(guard);
  }
  ERR_clear_error();
  FreeAll();
}

static const char* LastErrorText() { return tls.lastError; }

static const TlsModuleTable kTable = {
    kTlsModuleVersion, Start, Active, Recv, Send, Buffered, Version, End, LastErrorText,
};

extern "C" __attribute__((visibility("default"))) const TlsModuleTable* palaverTlsModule() { return &kTable; }
