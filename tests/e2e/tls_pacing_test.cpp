// Today's networks: a session over TLS with certificate checks and the
// refusals a sysop can act on, /SERVER kept off the BBS's own network, a
// paste paced for a server that paces its clients, a QUIT that arrives, and
// a caller who answers the nickname prompt after the server gave up waiting.
#include <gtest/gtest.h>

#include <unistd.h>

#include "tests/e2e/fixture.h"

namespace e2e {
namespace {

// Adds a second IRC server with both a plain and a TLS port to SessionTest's setup. Its
// certificates are made in a temporary directory before it starts, because the server is given
// that directory.
class TlsTest : public SessionTest {
 protected:
  void SetUp() override {
    // Runs first, so home, clients and the first server exist before the certificates and the
    // second server are added.
    SessionTest::SetUp();
    certificates = MakeTempDir("certs");
    std::string error;
    ASSERT_TRUE(MakeTestCertificates(certificates, &error)) << error;
    ASSERT_TRUE(StartIrcServer(secondServer, "tls.palaver.test", &error, "", certificates)) << error;
  }
  void TearDown() override {
    SessionTest::TearDown();
    // On failure the certificate directory is kept with the rest, so the run can be examined.
    if (!HasFailure()) RemoveTree(certificates);
  }
  // The observer always uses the plain port of the second server, so the tests compare what the
  // door sent over TLS with what a plain client sees. The wait for the 366 reply, which ends the
  // join's name list, lets later waits begin after it.
  IrcClient& TlsServerObserver() {
    clients.emplace_back();
    IrcClient& client = clients.back();
    std::string error;
    EXPECT_TRUE(ClientConnect(client, secondServer.port, "observer", "Observer Client", &error)) << error;
    ClientSend(client, "JOIN #test");
    EXPECT_TRUE(ClientWaitForAll(client, {"JOIN", "#test"})) << ClientRecent(client);
    ClientWaitFor(client, " 366 ");
    return client;
  }
  // Port 0 clears the usual port argument. The port goes in as `-$+PORT`, and the `+` selects TLS;
  // the banner from Encrypted shows the same `+` in front of the port.
  DoorOptions TlsOptions(int node, int port) {
    DoorOptions options = Options(node);
    options.server = "localhost";
    options.port = 0;
    options.extra = {"-$+" + std::to_string(port)};
    return options;
  }
  // Expects TLSv1.3, so it matches only when that version is negotiated.
  std::string Encrypted(int port) {
    return kServerMsg + "*** Connected to localhost [+" + std::to_string(port) + "], encrypted (TLSv1.3)" + kNormal + kCrLf;
  }
  std::string certificates;
};

TEST_F(TlsTest, ASessionOverTlsChatsAnswersCtcpChangesServersAndQuits) {
  // The test CA is trusted, and localhost is listed so that /SERVER may go back to this machine;
  // without the list that is refused, as ServerChangeToThisMachineIsRefusedUnlessListed shows.
  ASSERT_TRUE(WriteFile(home + "/PALAVER.CFG", "TLSCAFILE " + certificates + "/ca.pem\nALLOWEDSERVERS localhost\n"));
  IrcClient& observer = TlsServerObserver();
  Door& door = Start(TlsOptions(1, secondServer.tlsPort));
  Terminal& screen = door.line;
  EXPECT_TRUE(TerminalWaitFor(screen, Encrypted(secondServer.tlsPort))) << TerminalRecent(screen);
  AcceptNickname(screen, "John_Smith");
  JoinTest(screen, observer, "John_Smith");
  if (identPossible) {  // the server's ident query named the TLS connection's ports, and was answered
    ClientSend(observer, "WHOIS John_Smith");
    std::string line;
    EXPECT_TRUE(ClientWaitFor(observer, " 311 observer John_Smith ", &line)) << ClientRecent(observer);
    EXPECT_NE(line.find(" John_Smith IRCUSER "), std::string::npos) << line;
  }

  TerminalType(screen, "hello over tls\r");
  EXPECT_TRUE(ClientWaitFor(observer, " PRIVMSG #test :hello over tls")) << ClientRecent(observer);
  ClientSend(observer, "PRIVMSG #test :hi back");
  EXPECT_TRUE(TerminalWaitFor(screen, kNick + "<observer> " + kNormal + "hi back\r\n")) << TerminalRecent(screen);
  ClientSend(observer, "PRIVMSG John_Smith :\x01VERSION\x01");
  EXPECT_TRUE(ClientWaitFor(observer, " NOTICE observer :\x01VERSION PALAVER/2 v1.43")) << ClientRecent(observer);

  // To the plain port of the same server and back to TLS.
  TerminalType(screen, "/server localhost " + std::to_string(secondServer.port) + "\r");
  EXPECT_TRUE(ClientWaitFor(observer, " QUIT :\"changing servers\"")) << ClientRecent(observer);
  EXPECT_TRUE(TerminalWaitFor(screen, kServerMsg + "*** Connected to localhost [" + std::to_string(secondServer.port) + "]" +
                                          kNormal + kCrLf))
      << TerminalRecent(screen);
  // Each switch registers again, so the welcome hint is waited for after each one.
  EXPECT_TRUE(TerminalWaitFor(screen, WelcomeHint(), kRegistrationSeconds)) << TerminalRecent(screen);
  TerminalType(screen, "/server localhost +" + std::to_string(secondServer.tlsPort) + "\r");
  EXPECT_TRUE(TerminalWaitFor(screen, Encrypted(secondServer.tlsPort))) << TerminalRecent(screen);
  EXPECT_TRUE(TerminalWaitFor(screen, WelcomeHint(), kRegistrationSeconds)) << TerminalRecent(screen);
  // The new connection is in no channel, so the door joins #test again before the QUIT can be seen
  // by the observer.
  TerminalType(screen, "/join #test\r");
  EXPECT_TRUE(ClientWaitForAll(observer, {":John_Smith!", " JOIN ", "#test"})) << ClientRecent(observer);
  TerminalType(screen, "/quit see you over tls\r");
  EXPECT_TRUE(ClientWaitForAll(observer, {":John_Smith!", " QUIT :\"see you over tls\""})) << ClientRecent(observer);
  EXPECT_EQ(WaitDoorExit(door), 0) << DoorStderr(door);
}

TEST_F(TlsTest, UntrustedCertificatesAndPlainServersAreRefusedWithTheReason) {
  struct Case {
    std::string config;
    int port;
    std::string reason;
  } cases[] = {
      {"", secondServer.tlsPort,
       "TLS: the server's certificate is not signed by a trusted CA (see TLSCAFILE and TLSVERIFY in PALAVER.CFG)."},
      {"TLSCAFILE " + certificates + "/no-such-file.pem\n", secondServer.tlsPort,
       "TLS: cannot read the CA file " + certificates + "/no-such-file.pem (TLSCAFILE in PALAVER.CFG)."},
      {"TLSVERIFY NO\n", secondServer.port, ""},  // the plain port: checked below for both reasons
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteFile(home + "/PALAVER.CFG", c.config));
    Door& door = Start(TlsOptions(2, c.port));
    Terminal& screen = door.line;
    // An empty reason marks the plain-port case, where either of two messages is accepted,
    // depending on whether the server answers the handshake.
    if (c.reason.empty()) {
      EXPECT_TRUE(TerminalWaitFor(screen, kError + "Unable to connect to the IRC server.\r\nTLS: ", 30))
          << TerminalRecent(screen);
      // ngircd waits in silence for a line that never ends: the handshake's bound ends the wait.
      EXPECT_TRUE(TerminalWaitForText(screen, "TLS: no TLS handshake reply from the server", 5) ||
                  TerminalWaitForText(screen, "TLS: the server does not speak TLS on this port", 1))
          << TerminalRecent(screen);
    } else {
      EXPECT_TRUE(TerminalWaitFor(screen, kError + "Unable to connect to the IRC server.\r\n" + c.reason + kNormal, 30))
          << TerminalRecent(screen);
    }
    // Every case exits 13, the same code as a refused plain connection.
    EXPECT_EQ(WaitDoorExit(door, 30), 13) << DoorStderr(door);
  }
}

TEST_F(TlsTest, VerificationTurnedOffAcceptsTheSelfMadeCertificate) {
  // With checks off, the certificate is accepted without any CA file being configured.
  ASSERT_TRUE(WriteFile(home + "/PALAVER.CFG", "TLSVERIFY NO\n"));
  IrcClient& observer = TlsServerObserver();
  Door& door = Start(TlsOptions(3, secondServer.tlsPort));
  Terminal& screen = door.line;
  EXPECT_TRUE(TerminalWaitFor(screen, Encrypted(secondServer.tlsPort))) << TerminalRecent(screen);
  AcceptNickname(screen, "John_Smith");
  JoinTest(screen, observer, "John_Smith");
  TerminalType(screen, "/quit\r");
  EXPECT_EQ(WaitDoorExit(door), 0) << DoorStderr(door);
}

TEST_F(TlsTest, APlainSessionNeverLoadsOpenSslAndWithoutTheModuleTlsIsRefusedWithTheReason) {
  IrcClient& observer = Observer();
  Door& plain = Start(Options(5));
  AcceptNickname(plain.line, "John_Smith");
  JoinTest(plain.line, observer, "John_Smith");
  std::string maps;
  // /proc/PID/maps lists the files mapped into the process, so it shows which libraries this door
  // has loaded.
  ASSERT_TRUE(ReadFile("/proc/" + std::to_string(plain.pid) + "/maps", maps));
  // Finding the door's own binary proves the map belongs to this process before the absence of the
  // TLS libraries is taken as meaningful.
  EXPECT_NE(maps.find(home + "/palaver"), std::string::npos);  // the door's own map, not another process's
  EXPECT_EQ(maps.find("palaver-tls.so"), std::string::npos);
  EXPECT_EQ(maps.find("libssl"), std::string::npos);
  EXPECT_EQ(maps.find("libcrypto"), std::string::npos);
  TerminalType(plain.line, "/quit\r");
  EXPECT_EQ(WaitDoorExit(plain), 0) << DoorStderr(plain);

  // Asserting that unlink succeeds also proves the module was present in the home before this
  // point.
  ASSERT_EQ(unlink((home + "/palaver-tls.so").c_str()), 0);
  ASSERT_TRUE(WriteFile(home + "/PALAVER.CFG", "TLSVERIFY NO\n"));
  Door& door = Start(TlsOptions(6, secondServer.tlsPort));
  Terminal& screen = door.line;
  // The reason includes the loader's own error text for the missing file.
  EXPECT_TRUE(TerminalWaitFor(screen,
                              kError + "Unable to connect to the IRC server.\r\n" +
                                  "TLS: the TLS module palaver-tls.so is missing or cannot be loaded: " + home +
                                  "/palaver-tls.so: cannot open shared object file: No such file or directory." + kNormal,
                              30))
      << TerminalRecent(screen);
  EXPECT_EQ(WaitDoorExit(door, 30), 13) << DoorStderr(door);
}

TEST_F(SessionTest, ServerChangeToThisMachineIsRefusedUnlessListed) {
  IrcClient& observer = Observer();
  std::string error;
  ASSERT_TRUE(StartIrcServer(secondServer, "irc2.palaver.test", &error)) << error;
  Door& door = Start(Options(4));
  Terminal& screen = door.line;
  AcceptNickname(screen, "John_Smith");
  JoinTest(screen, observer, "John_Smith");
  for (const std::string& host : {std::string("127.0.0.1"), std::string("localhost")}) {
    TerminalType(screen, "/server " + host + " " + std::to_string(secondServer.port) + "\r");
    EXPECT_TRUE(TerminalWaitFor(screen, kDoorMsg + "=> Sorry, " + host +
                                            " (127.0.0.1) is inside the BBS's own network; /SERVER may not go there." +
                                            kNormal + kCrLf))
        << TerminalRecent(screen);
  }
  // The session goes on where it was.
  TerminalType(screen, "still here\r");
  EXPECT_TRUE(ClientWaitFor(observer, " PRIVMSG #test :still here")) << ClientRecent(observer);
  TerminalType(screen, "/quit\r");
  EXPECT_EQ(WaitDoorExit(door), 0) << DoorStderr(door);

  // Listed by the sysop: allowed.
  ASSERT_TRUE(WriteFile(home + "/PALAVER.CFG", "ALLOWEDSERVERS 127.0.0.1:" + std::to_string(secondServer.port) + "\n"));
  Door& second = Start(Options(5));
  AcceptNickname(second.line, "John_Smith");
  TerminalType(second.line, "/server 127.0.0.1 " + std::to_string(secondServer.port) + "\r");
  EXPECT_TRUE(TerminalWaitFor(second.line, kServerMsg + "*** Connected to 127.0.0.1 [" +
                                               std::to_string(secondServer.port) + "]" + kNormal + kCrLf))
      << TerminalRecent(second.line);
  EXPECT_TRUE(TerminalWaitFor(second.line, WelcomeHint(), kRegistrationSeconds)) << TerminalRecent(second.line);
  TerminalType(second.line, "/quit\r");
  EXPECT_EQ(WaitDoorExit(second), 0) << DoorStderr(second);
}

// ngircd with its flood penalties on works through a client's commands at its
// own pace; the lines must arrive whole and in order, and the QUIT after a
// JOIN must still be acted on. ngircd slows a flooding client down rather
// than drop it, so whether the pace suits ircu's byte-counting flood rule is
// shown by pacing_test.cpp, whose server reads and drops clients as ircu does.
TEST_F(SessionTest, APastedBlockArrivesWholeAtAPacedServerAndTheQuitReasonArrives) {
  std::string error;
  // The extra configuration text is passed to the server; the comment above describes the pacing
  // it gives.
  ASSERT_TRUE(StartIrcServer(secondServer, "paced.palaver.test", &error, "[Limits]\nMaxPenaltyTime = -1\n")) << error;
  clients.emplace_back();
  IrcClient& observer = clients.back();
  ASSERT_TRUE(ClientConnect(observer, secondServer.port, "observer", "Observer Client", &error)) << error;
  ClientSend(observer, "JOIN #test");
  ASSERT_TRUE(ClientWaitForAll(observer, {"JOIN", "#test"}));
  // The observer also joins #other, so it can see the door's later JOIN there.
  ClientSend(observer, "JOIN #other");
  ASSERT_TRUE(ClientWaitForAll(observer, {"JOIN", "#other"}));

  DoorOptions options = Options(6);
  options.port = secondServer.port;
  Door& door = Start(options);
  Terminal& screen = door.line;
  AcceptNickname(screen, "John_Smith");
  TerminalType(screen, "/join #test\r");
  ASSERT_TRUE(ClientWaitForAll(observer, {":John_Smith!", " JOIN ", "#test"})) << ClientRecent(observer);

  std::string paste;
  for (int i = 0; i < 30; ++i)
    paste += "pasted line " + std::to_string(i) + " of a block of text long enough to count for bytes too\r";
  TerminalType(screen, paste);
  for (int i = 0; i < 30; ++i) {
    std::string line;
    // Each wait takes the next matching PRIVMSG and checks that its number is i, so the order is
    // tested as well as arrival, with up to 15 seconds allowed for each line.
    ASSERT_TRUE(ClientWaitFor(observer, " PRIVMSG #test :pasted line", &line, 15)) << i << ClientRecent(observer);
    EXPECT_NE(line.find(":pasted line " + std::to_string(i) + " of"), std::string::npos) << line;
  }
  // Still connected: a message from the observer reaches the caller.
  ClientSend(observer, "PRIVMSG #test :all arrived");
  EXPECT_TRUE(TerminalWaitFor(screen, kNick + "<observer> " + kNormal + "all arrived\r\n")) << TerminalRecent(screen);

  // Typed in one write, so the QUIT is queued behind the JOIN.
  TerminalType(screen, "/join #other\r/quit off to bed\r");
  EXPECT_TRUE(ClientWaitForAll(observer, {":John_Smith!", " JOIN ", "#other"})) << ClientRecent(observer);
  EXPECT_TRUE(ClientWaitForAll(observer, {":John_Smith!", " QUIT :\"off to bed\""})) << ClientRecent(observer);
  EXPECT_EQ(WaitDoorExit(door), 0) << DoorStderr(door);
}

TEST_F(SessionTest, ACallerWhoAnswersAfterTheServersRegistrationTimeOutIsRegistered) {
  std::string error;
  // ngircd's shortest time-outs: an unregistered connection is closed after about 5 s.
  ASSERT_TRUE(StartIrcServer(secondServer, "hasty.palaver.test", &error, "[Limits]\nPingTimeout = 5\nPongTimeout = 5\n"))
      << error;
  DoorOptions options = Options(7);
  options.port = secondServer.port;
  Door& door = Start(options);
  Terminal& screen = door.line;
  ASSERT_TRUE(TerminalWaitFor(screen, kDoorMsg + "=> Nickname to use [" + kNick + "John_Smith" + kDoorMsg + "]: ",
                              kRegistrationSeconds))
      << TerminalRecent(screen);
  // The caller reads until the server has given up on the connection.
  bool closed = false;
  // Polls the server log for up to 300 × 100 ms, about 30 s, while pumping the screen so the
  // door's output keeps being read.
  for (int i = 0; i < 300 && !closed; ++i) {
    closed = IrcServerLog(secondServer).find("(Timeout)") != std::string::npos;
    if (!closed) TerminalPump(screen, 100);
  }
  ASSERT_TRUE(closed) << IrcServerLog(secondServer);
  // Answering the prompt only now: the door finds its connection closed, says so, and connects
  // again.
  TerminalType(screen, "\r");
  EXPECT_TRUE(TerminalWaitFor(screen, kServerMsg + "*** The server closed the connection while the nickname was asked; "
                                                   "connecting again." + kNormal + kCrLf,
                              kRegistrationSeconds))
      << TerminalRecent(screen);
  EXPECT_TRUE(TerminalWaitFor(screen, WelcomeHint(), kRegistrationSeconds)) << TerminalRecent(screen);
  // The server's log records the user, which shows the second connection was registered under the
  // chosen nickname.
  EXPECT_NE(IrcServerLog(secondServer).find("User \"John_Smith!"), std::string::npos) << IrcServerLog(secondServer);
  TerminalType(screen, "/quit\r");
  EXPECT_EQ(WaitDoorExit(door), 0) << DoorStderr(door);
}

}  // namespace
}  // namespace e2e
