// The TLS layer's receive path against an in-process TLS server over a
// socket pair: records split across reads at every size, several records in
// one read, a record larger than one receive (the bytes left inside the layer
// must be reported, since the socket will not turn readable for them), and
// the end of the stream; and a TLS module that cannot be loaded.
#include "platform/tls.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/sockets.h"

namespace {

constexpr int kWouldBlock = 10035;

class TlsReceive : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tlsSetModulePath(PALAVER_TLS_MODULE);
    dir = std::filesystem::temp_directory_path() / ("palaver-tls-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::string command = "timeout 60 openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " +
                          (dir / "key.pem").string() + " -out " + (dir / "cert.pem").string() +
                          " -days 1 -subj /CN=localhost >/dev/null 2>&1";
    made = std::system(command.c_str()) == 0;
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  void SetUp() override {
    ASSERT_TRUE(made) << "openssl could not make a certificate";
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    client = sv[0];
    serverFd = sv[1];
    fcntl(client, F_SETFL, fcntl(client, F_GETFL) | O_NONBLOCK);
    context = SSL_CTX_new(TLS_server_method());
    ASSERT_EQ(SSL_CTX_use_certificate_file(context, (dir / "cert.pem").c_str(), SSL_FILETYPE_PEM), 1);
    ASSERT_EQ(SSL_CTX_use_PrivateKey_file(context, (dir / "key.pem").c_str(), SSL_FILETYPE_PEM), 1);
    server = SSL_new(context);
    SSL_set_fd(server, serverFd);
    int accepted = 0;
    std::thread serverSide([&] { accepted = SSL_accept(server); });
    TlsOptions options;
    options.verify = false;
    options.limitMs = 10000;
    TlsResult result = tlsStart(client, "localhost", options);
    serverSide.join();
    ASSERT_EQ(result, kTlsOk);
    ASSERT_EQ(accepted, 1);
    // From here the server's records are made in memory and written to the
    // socket in whatever pieces a case asks for.
    records = BIO_new(BIO_s_mem());
    SSL_set0_wbio(server, records);
  }

  void TearDown() override {
    tlsEnd();
    if (server) SSL_free(server);
    if (context) SSL_CTX_free(context);
    close(client);
    close(serverFd);
  }

  // The bytes of TLS records holding `payloads`, one record each.
  std::string Records(const std::vector<std::string>& payloads) {
    for (const std::string& p : payloads) EXPECT_EQ(SSL_write(server, p.data(), static_cast<int>(p.size())), static_cast<int>(p.size()));
    std::string bytes;
    char buf[4096];
    int n;
    while ((n = BIO_read(records, buf, sizeof buf)) > 0) bytes.append(buf, static_cast<size_t>(n));
    return bytes;
  }

  bool SocketReadable() {
    pollfd p{client, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }

  // Reads as the door does: while the socket is readable or the layer holds
  // bytes, in receives of at most `size`.
  std::string ReadAvailable(int size) {
    std::string got;
    std::vector<char> buf(static_cast<size_t>(size));
    while (SocketReadable() || tlsBuffered()) {
      int n = tlsRecv(buf.data(), size);
      if (n < 0) {
        EXPECT_EQ(sockErrno(), kWouldBlock);
        break;
      }
      if (n == 0) break;
      got.append(buf.data(), static_cast<size_t>(n));
    }
    return got;
  }

  static std::filesystem::path dir;
  static bool made;
  int client = -1, serverFd = -1;
  SSL_CTX* context = nullptr;
  SSL* server = nullptr;
  BIO* records = nullptr;
};
std::filesystem::path TlsReceive::dir;
bool TlsReceive::made = false;

std::string Lines(int count, int from = 0) {
  std::string s;
  for (int i = from; i < from + count; ++i) s += ":joe!j@h PRIVMSG #chat :line " + std::to_string(i) + "\r\n";
  return s;
}

TEST_F(TlsReceive, RecordsSplitAcrossReadsArriveWholeAndInOrder) {
  struct Case { std::vector<std::string> payloads; size_t piece; int receive; } cases[] = {
      {{Lines(3)}, 1, 512},
      {{Lines(3), Lines(4, 3)}, 7, 512},
      {{Lines(20)}, 100, 512},
      {{Lines(2), Lines(2, 2), Lines(2, 4)}, 4096, 512},  // several records in one read
      {{Lines(200)}, 1000, 512},                          // a record larger than a receive
      {{Lines(200)}, 70000, 512},
      {{Lines(5)}, 13, 16},
  };
  for (const Case& c : cases) {
    std::string expected;
    for (const std::string& p : c.payloads) expected += p;
    std::string bytes = Records(c.payloads);
    std::string got;
    for (size_t at = 0; at < bytes.size(); at += c.piece) {
      std::string piece = bytes.substr(at, c.piece);
      ASSERT_EQ(send(serverFd, piece.data(), piece.size(), 0), static_cast<ssize_t>(piece.size()));
      got += ReadAvailable(c.receive);
    }
    EXPECT_EQ(got, expected) << "piece " << c.piece << ", receive " << c.receive;
    EXPECT_FALSE(tlsBuffered());
  }
}

TEST_F(TlsReceive, BytesLeftInsideTheLayerAreReportedWhileTheSocketIsQuiet) {
  std::string payload = Lines(100);
  ASSERT_GT(payload.size(), 2000u);
  std::string bytes = Records({payload});
  ASSERT_EQ(send(serverFd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  char buf[512];
  ASSERT_EQ(tlsRecv(buf, sizeof buf), 512);
  EXPECT_FALSE(SocketReadable());  // the whole record has left the socket ...
  EXPECT_TRUE(tlsBuffered());      // ... and the rest waits here
  std::string got(buf, 512);
  while (tlsBuffered()) {
    int n = tlsRecv(buf, sizeof buf);
    ASSERT_GT(n, 0);
    got.append(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(got, payload);
  EXPECT_LT(tlsRecv(buf, sizeof buf), 0);
  EXPECT_EQ(sockErrno(), kWouldBlock);
}

TEST_F(TlsReceive, TheEndOfTheStreamIsZeroWithOrWithoutCloseNotify) {
  std::string bytes = Records({Lines(1)});
  SSL_shutdown(server);
  char buf[4096];
  int n;
  while ((n = BIO_read(records, buf, sizeof buf)) > 0) bytes.append(buf, static_cast<size_t>(n));
  ASSERT_EQ(send(serverFd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  EXPECT_EQ(ReadAvailable(512), Lines(1));
  EXPECT_EQ(tlsRecv(buf, sizeof buf), 0);
  EXPECT_EQ(sockErrno(), 10057);
}

TEST_F(TlsReceive, APeerThatClosesWithoutCloseNotifyEndsTheStream) {
  std::string bytes = Records({Lines(1)});
  ASSERT_EQ(send(serverFd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  shutdown(serverFd, SHUT_WR);
  EXPECT_EQ(ReadAvailable(512), Lines(1));
  char buf[64];
  EXPECT_EQ(tlsRecv(buf, sizeof buf), 0);
}

TEST(TlsModule, AModuleThatCannotBeLoadedFailsTheHandshakeWithTheReason) {
  std::filesystem::path notModule = std::filesystem::temp_directory_path() / ("palaver-tls-not-" + std::to_string(getpid()) + ".so");
  ASSERT_TRUE(std::ofstream(notModule) << "not a shared object\n");
  struct Case { std::string path; std::string why; } cases[] = {
      {"/nonexistent/palaver-tls.so", "No such file"},
      {notModule.string(), notModule.string()},
  };
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  for (const Case& c : cases) {
    tlsSetModulePath(c.path.c_str());
    TlsOptions options;
    options.limitMs = 1000;
    EXPECT_EQ(tlsStart(sv[0], "localhost", options), kTlsModuleMissing) << c.path;
    EXPECT_NE(std::string(tlsLastErrorText()).find(c.why), std::string::npos) << tlsLastErrorText();
    EXPECT_FALSE(tlsActive());
    EXPECT_FALSE(tlsBuffered());
    EXPECT_STREQ(tlsVersion(), "");
    char buf[16];
    EXPECT_LT(tlsRecv(buf, sizeof buf), 0);
    EXPECT_EQ(sockErrno(), 10057);
    tlsEnd();
  }
  // Once the module is where it is looked for, the same socket gets as far as the handshake.
  tlsSetModulePath(PALAVER_TLS_MODULE);
  close(sv[1]);
  TlsOptions options;
  options.limitMs = 1000;
  EXPECT_EQ(tlsStart(sv[0], "localhost", options), kTlsClosed);
  EXPECT_EQ(std::string(tlsLastErrorText()).find("palaver-tls"), std::string::npos) << "the loader's reason is gone";
  close(sv[0]);
  std::filesystem::remove(notModule);
}

}  // namespace
