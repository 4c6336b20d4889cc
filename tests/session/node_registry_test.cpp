// The node registry with real files in a temporary home directory: the file
// layout, the start-up check, the /WHOELSE listing and damaged files.
#include "session/node_registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "doorkit/door_data.h"
#include "session_test_util.h"
#include "util/text_helpers.h"

namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes with no newline translation, so the binary node records
// compare byte for byte.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream truncates any old content and is flushed and closed at the end of the
// statement, so the file is complete before the next line reads it.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// One session's identity as the registry sees it: node goes to UserNode and callerName to UserName
// in the door data, and the other four go to the IRC session, as BecomeCaller copies them.
struct Caller {
  int node;
  const char* callerName;
  const char* nickname;
  const char* username;
  const char* hostname;
  const char* realname;
};

// Each test gets its own temporary home as the session's home, so NODEINFO files of different
// tests never meet, and a socket pair as the caller's line, so what the caller is shown can be
// taken and checked.
class NodeRegistryTest : public ::testing::Test {
 protected:
  TempHome home;
  SocketPair line;

  void SetUp() override {
    ResetSessionState();
    session.homeDirectory = home.dir;
    UseCallerLine(line);
    // Node 5 makes this session's own file NODEINFO.5, the name the tests below expect.
    BecomeCaller({5, "Me Myself", "Me", "me", "my.host", "My Name"});
  }
  void BecomeCaller(const Caller& c) {
    doorKit.data.UserNode = static_cast<uint8_t>(c.node);
    doorKit.data.UserName = c.callerName;
    session.irc.nickname = c.nickname;
    session.irc.username = c.username;
    session.irc.hostname = c.hostname;
    session.irc.realname = c.realname;
  }
  // Writes the file another session would have written, then comes back.
  void WriteAs(const Caller& other) {
    // Whole copies of the kit and the IRC identity are kept by value: WriteNodeInfo writes the
    // file named by the current node, so after restoring, this session is node 5 again and its own
    // file is untouched.
    DoorKitState kit = doorKit;
    IrcSession me = session.irc;
    BecomeCaller(other);
    WriteNodeInfo();
    doorKit = kit;
    session.irc = me;
  }
  // Colour() reads config.colours, so expected strings must be built after a test sets its
  // colours.
  std::string Colour(ColourSlot slot) { return ::Colour(slot).str(); }
  // The whole output when nobody else is listed: a leading CRLF, the message line, then the return
  // to normal colour.
  std::string NobodyListing() {
    return "\r\n" + Colour(kColourDoorMessage) + "=> There is nobody else using PALAVER from BBS now.\r\n" +
           Colour(kColourNormal);
  }
  std::string ListedLine(const Caller& c) {
    std::string who = c.node == 0 ? std::string(c.realname) + Colour(kColourDoorMessage) + " (local node"
                                  : std::string(c.callerName) + Colour(kColourDoorMessage) + " (node " +
                                        Colour(kColourHighlight) + std::to_string(c.node) +
                                        Colour(kColourDoorMessage);
    return Colour(kColourDoorMessage) + "=> User " + Colour(kColourHighlight) + who + ") on IRC as " +
           Colour(kColourUserNick) + c.nickname + Colour(kColourDoorMessage) + " (" + c.username + "@" +
           c.hostname + ")\r\n";
  }
  // The listing's caller lines, in the order shown, after checking its frame
  // (the "nobody else" line left out).
  std::vector<std::string> ListedLines() {
    // Takes everything the caller line has received since the last take, so earlier output must
    // already have been drained.
    ListOtherUsers();
    std::string out = line.take();
    std::vector<std::string> lines;
    EXPECT_EQ(out.substr(0, 2), "\r\n");
    std::string tail = Colour(kColourNormal);
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    // Strips the leading CRLF and the trailing normal colour, leaving only the lines.
    out = out.substr(2, out.size() - 2 - tail.size());
    for (size_t at = 0; at < out.size();) {
      size_t end = out.find("\r\n", at);
      // A last piece without CRLF: ending two short of the size makes the substring run to the end
      // and the next step end the loop.
      if (end == std::string::npos) end = out.size() - 2;
      std::string one = out.substr(at, end + 2 - at);
      // Only caller lines are kept, so an empty result means nobody was listed.
      if (one.find("There is nobody else") == std::string::npos) lines.push_back(one);
      at = end + 2;
    }
    return lines;
  }
};

const Caller kAnn{2, "Ann Lee", "Ann_Lee", "ann", "bbs.example.org", "Ann Lee"};
// Node 0 takes the local branch of the listing line.
const Caller kSysop{0, "local user", "Sysop", "IRCUSER", "bbs.example.org", "The Sysop"};
const Caller kBob{7, "Bob Roe", "Bobby", "bob", "bbs.example.org", "Palaver/2"};

// 311 bytes are the 236-byte IRC record, the 71-byte door record, then four bytes of the ident
// listener value.
TEST_F(NodeRegistryTest, FileIsThe311ByteImageOfBothRecords) {
  irc.identListener = 7;
  session.irc.server = "irc.example.net";
  session.irc.port = 6667;
  session.irc.channel = "#chat";
  doorKit.data.UserTime = 1800;
  WriteNodeInfo();
  std::vector<std::string> names;
  // Exactly one file is made, named after the node.
  for (const auto& e : fs::directory_iterator(home.dir)) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"NODEINFO.5"});

  std::string bytes = ReadFile(home.path("NODEINFO.5"));
  ASSERT_EQ(bytes.size(), 311u);
  uint8_t irc236[kIrcSessionSize], door71[kDoorDataSize];
  EncodeIrcSession(session.irc, irc236);
  EncodeDoorData(doorKit.data, door71);
  EXPECT_EQ(bytes.substr(0, 236), std::string(reinterpret_cast<char*>(irc236), 236));
  EXPECT_EQ(bytes.substr(236, 71), std::string(reinterpret_cast<char*>(door71), 71));
  // The ident listener value 7 is stored low byte first.
  EXPECT_EQ(bytes.substr(307), std::string("\x07\x00\x00\x00", 4));
  // The door record starts at 236; its first byte is UserName's length, 9 for "Me Myself".
  EXPECT_EQ(bytes[236], 9);  // UserName's length byte
  EXPECT_EQ(bytes.substr(237, 9), "Me Myself");
  // 301 = 236 + 65, UserNode's place in the door record and the byte CheckNode compares.
  EXPECT_EQ(bytes[301], 5);  // UserNode

  irc.identListener = -1;
  session.irc.nickname = "NewNick";
  WriteNodeInfo();  // rewritten whole
  bytes = ReadFile(home.path("NODEINFO.5"));
  ASSERT_EQ(bytes.size(), 311u);
  // A listener of -1 is stored as four 0xff bytes.
  EXPECT_EQ(bytes.substr(307), "\xff\xff\xff\xff");
  // The nickname starts at offset 1 of the IRC record.
  EXPECT_EQ(bytes.substr(1, 7), "NewNick");

  DeleteNodeInfo();
  EXPECT_FALSE(fs::exists(home.path("NODEINFO.5")));
  DeleteNodeInfo();  // already gone: no error
  EXPECT_EQ(line.take(), "");  // nothing of this is shown to the caller
}

TEST_F(NodeRegistryTest, CheckUsesTheStoredNodeNotTheName) {
  EXPECT_EQ(CheckNode(), NodeFree);
  BecomeCaller({4, "Dee", "Dee", "dee", "h", "Dee"});
  WriteNodeInfo();
  fs::rename(home.path("NODEINFO.4"), home.path("NODEINFO.7"));
  EXPECT_EQ(CheckNode(), NodeInUse);
  doorKit.data.UserNode = 7;
  EXPECT_EQ(CheckNode(), NodeFree);
}

// Node 0 on a caller line is refused as NodeRequired whatever files exist; only a local session
// may use it, and then only while no NODEINFO.0 exists.
TEST_F(NodeRegistryTest, NodeZeroNeedsALocalSession) {
  doorKit.data.UserNode = 0;
  EXPECT_EQ(CheckNode(), NodeRequired);  // a caller on a line, whatever files exist
  WriteAs(kSysop);
  EXPECT_EQ(CheckNode(), NodeRequired);
  doorKit.LocalMode = true;
  EXPECT_EQ(CheckNode(), NodeInUse);  // a stale NODEINFO.0 refuses a local session
  fs::remove(home.path("NODEINFO.0"));
  EXPECT_EQ(CheckNode(), NodeFree);
}

TEST_F(NodeRegistryTest, DamagedFilesArePassedOver) {
  // The node byte is 5 so that any piece reaching offset 301 would claim this session's node.
  std::string full(311, '\0');
  full[301] = 5;
  WriteFile(home.path("NODEINFO.1"), full.substr(0, 300));  // short, though its node would match
  WriteFile(home.path("NODEINFO.2"), "");
  WriteFile(home.path("NODEINFO.3"), full.substr(0, 306));
  fs::create_directory(home.path("NODEINFO.4"));
  fs::create_symlink(home.path("gone"), home.path("NODEINFO.6"));  // listed, then unreadable
  // Files shorter than 307 bytes, directories and dangling links are all skipped by both the check
  // and the listing.
  EXPECT_EQ(CheckNode(), NodeFree);
  EXPECT_TRUE(ListedLines().empty());

  // 307 bytes reach the end of the door record, so this file counts and its node 5 refuses us.
  WriteFile(home.path("NODEINFO.9"), full.substr(0, 307));  // exactly what readers use
  EXPECT_EQ(CheckNode(), NodeInUse);
  fs::remove(home.path("NODEINFO.9"));
  WriteFile(home.path("nodeinfo.12"), full + std::string(100, 'x'));  // oversized, lower-case name
  // The lower-case name is still found, and the bytes past 307 are ignored.
  EXPECT_EQ(CheckNode(), NodeInUse);
}

TEST_F(NodeRegistryTest, ListingShowsTheOthersWithTheirColours) {
  config.colours[kColourDoorMessage] = 0x03;
  config.colours[kColourHighlight] = 0x1E;
  config.colours[kColourUserNick] = 0x0D;
  // Drains the line so the next take holds only the listing.
  EXPECT_EQ(line.take(), "");
  ListOtherUsers();
  EXPECT_EQ(line.take(), NobodyListing());

  // A session never lists its own file.
  WriteNodeInfo();  // our own file alone
  ListOtherUsers();
  EXPECT_EQ(line.take(), NobodyListing());

  WriteAs(kAnn);
  WriteAs(kSysop);
  WriteAs(kBob);
  std::vector<std::string> lines = ListedLines();
  // The directory order is not fixed, so both sides are sorted before comparing.
  std::sort(lines.begin(), lines.end());
  std::vector<std::string> expected = {ListedLine(kAnn), ListedLine(kSysop), ListedLine(kBob)};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected);
}

// The own entry is this node's file alone: sessions that all use the default
// real name (or even our nickname) are still the others.
TEST_F(NodeRegistryTest, OwnEntryIsThisNodesFileOnly) {
  const char* kDefaultRealname = "Palaver/2";  // what start-up gives a session without -r
  Caller me{5, "Me Myself", "Me", "me", "my.host", kDefaultRealname};
  Caller ann{2, "Ann Lee", "Ann_Lee", "ann", "bbs.example.org", kDefaultRealname};
  // Bob shares our nickname yet is still listed, since only the node's file marks our own entry.
  Caller bob{7, "Bob Roe", "Me", "bob", "bbs.example.org", kDefaultRealname};
  BecomeCaller(me);
  WriteNodeInfo();
  WriteAs(ann);
  WriteAs(bob);
  std::vector<std::string> lines = ListedLines();
  std::sort(lines.begin(), lines.end());
  std::vector<std::string> expected = {ListedLine(ann), ListedLine(bob)};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected);

  DeleteNodeInfo();  // without our own file the others are the same
  EXPECT_EQ(ListedLines().size(), 2u);
}

TEST_F(NodeRegistryTest, ListingReadsTheFirst307BytesOfAnOversizedFile) {
  WriteAs(kAnn);
  std::string bytes = ReadFile(home.path("NODEINFO.2"));
  // Trailing bytes after the record are ignored; the 300-byte NODEINFO.3 is skipped.
  WriteFile(home.path("NODEINFO.2"), bytes + std::string(50, '\xee'));
  WriteFile(home.path("NODEINFO.3"), bytes.substr(0, 300));
  std::vector<std::string> lines = ListedLines();
  EXPECT_EQ(lines, std::vector<std::string>{ListedLine(kAnn)});
}

// With a home that does not exist, every call quietly does nothing: the check finds the node free
// and the listing finds nobody.
TEST_F(NodeRegistryTest, AHomeThatCannotBeWrittenIsNotAnError) {
  session.homeDirectory = home.path("missing/");
  WriteNodeInfo();
  EXPECT_EQ(CheckNode(), NodeFree);
  ListOtherUsers();
  EXPECT_EQ(line.take(), NobodyListing());
  DeleteNodeInfo();

  session.homeDirectory = home.dir;
  // Writing fails on the directory, which is left in place, and nothing is shown to the caller.
  fs::create_directory(home.path("NODEINFO.5"));  // our file's name is taken by a directory
  WriteNodeInfo();
  EXPECT_TRUE(fs::is_directory(home.path("NODEINFO.5")));
  EXPECT_EQ(line.take(), "");
}

// Several sessions rewrite their files while another lists and checks: a reader
// that meets a file being rewritten passes over it, and never shows half of one.
TEST_F(NodeRegistryTest, SeveralSessionsAtOnce) {
  // After fork each child has its own copy of the state, so BecomeCaller there leaves the parent
  // as node 5.
  const Caller others[] = {kAnn, kSysop, {9, "Cy Doe", "Cy", "cy", "bbs.example.org", "Cy Doe"}};
  std::vector<pid_t> children;
  for (const Caller& c : others) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      BecomeCaller(c);
      // Three hundred rewrites per child give the readers many chances to meet a file in the
      // middle of a rewrite.
      for (int i = 0; i < 300; ++i) WriteNodeInfo();
      _exit(0);
    }
    children.push_back(pid);
  }
  std::set<std::string> allowed;
  for (const Caller& c : others) allowed.insert(ListedLine(c));
  for (int i = 0; i < 100; ++i) {
    // None of the others is node 5, so the check must stay free throughout.
    EXPECT_EQ(CheckNode(), NodeFree);
    // A torn file would give a line outside the set of whole, known caller lines.
    for (const std::string& l : ListedLines()) EXPECT_TRUE(allowed.count(l)) << l;
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::vector<std::string> lines = ListedLines();
  // The children exit without deleting their files, so all three remain to be listed.
  EXPECT_EQ(lines.size(), 3u);
}

}  // namespace
