// The node registry: this node's NODEINFO file, the start-up node check and
// the listing of the other callers on IRC from the BBS.
#include "session/node_registry.h"

#include <string>
#include <vector>

#include "doorkit/door_data.h"
#include "doorkit/output.h"
#include "irc/irc_state.h"
#include "platform/files.h"
#include "session/config.h"
#include "session/irc_session.h"
#include "util/text_helpers.h"

static constexpr int kDoorDataAt = kIrcSessionSize;                 // 236
static constexpr int kListenerAt = kIrcSessionSize + kDoorDataSize;  // 307
static constexpr int kUserNodeAt = kDoorDataAt + 65;                 // 301
static constexpr int kNodeInfoReadSize = kListenerAt;  // readers never look at the listener handle
static_assert(kNodeInfoSize == kListenerAt + 4);
static_assert(kUserNodeAt == 301);

static constexpr const char* kNodeInfoPrefix = "NODEINFO.";

static ShortString NodeInfoName() { return ShortString(kNodeInfoPrefix) + IntToText(doorKit.data.UserNode); }

static ShortString NodeInfoPath() { return session.homeDirectory + NodeInfoName(); }

// Whether a listed file is this session's own: the file of our node and
// nothing else (callers may share a nickname's case or the default real name).
static bool IsOwnNodeFile(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string_view name = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
  return EqualsIgnoreCase(name, NodeInfoName().view());
}

void EncodeNodeInfo(uint8_t out[kNodeInfoSize]) {
  EncodeIrcSession(session.irc, out);
  EncodeDoorData(doorKit.data, out + kDoorDataAt);
  uint32_t handle = static_cast<uint32_t>(irc.identListener);
  for (int i = 0; i < 4; ++i) out[kListenerAt + i] = static_cast<uint8_t>(handle >> (8 * i));
}

void WriteNodeInfo() {
  uint8_t buf[kNodeInfoSize];
  EncodeNodeInfo(buf);
  // A registry that cannot be written only hides this caller from the others.
  platformWriteFileBytes(NodeInfoPath().view(), buf, kNodeInfoSize);
}

void DeleteNodeInfo() { platformDeleteFile(NodeInfoPath().view()); }

// The registry's files, in the order the directory gives them.
static std::vector<std::string> NodeInfoFiles() {
  return platformListFiles(session.homeDirectory.view(), kNodeInfoPrefix);
}

// Reads the part of a node file that readers use; false for a file that is
// gone, unreadable or too short (another session may be rewriting it).
static bool ReadNodeInfo(const std::string& path, uint8_t buf[kNodeInfoReadSize]) {
  return platformReadFileBytes(path, buf, kNodeInfoReadSize) == kNodeInfoReadSize;
}

NodeCheck CheckNode() {
  if (doorKit.data.UserNode == 0 && !doorKit.LocalMode) return NodeRequired;
  bool inUse = false;
  uint8_t buf[kNodeInfoReadSize];
  for (const std::string& path : NodeInfoFiles()) {
    if (!ReadNodeInfo(path, buf)) continue;
    if (buf[kUserNodeAt] == doorKit.data.UserNode) inUse = true;
  }
  return inUse ? NodeInUse : NodeFree;
}

void ListOtherUsers() {
  doorWriteLn("");
  bool listed = false;
  uint8_t buf[kNodeInfoReadSize];
  for (const std::string& path : NodeInfoFiles()) {
    if (IsOwnNodeFile(path) || !ReadNodeInfo(path, buf)) continue;
    IrcSession other;
    DoorData caller;
    DecodeIrcSession(buf, other);
    DecodeDoorData(buf + kDoorDataAt, caller);
    ShortString who = Colour(kColourDoorMessage) + kDoorPrefix + "User " + Colour(kColourHighlight);
    if (caller.UserNode == 0) {
      who += other.realname.view();
      who += Colour(kColourDoorMessage) + " (local node";
    } else {
      who += caller.UserName.view();
      who += Colour(kColourDoorMessage) + " (node " + Colour(kColourHighlight) + IntToText(caller.UserNode) +
             Colour(kColourDoorMessage);
    }
    doorWrite(who);
    ShortString as = ShortString(") on IRC as ") + Colour(kColourUserNick) + other.nickname.view() +
                     Colour(kColourDoorMessage) + " (" + other.username.view() + "@" + other.hostname.view() + ")";
    doorWriteLn(as);
    listed = true;
  }
  if (!listed)
    doorWrite(Colour(kColourDoorMessage) + kDoorPrefix + "There is nobody else using PALAVER from BBS now.\r\n");
  doorWrite(Colour(kColourNormal));
}

void ShowNodeRefusal(NodeCheck result) {
  doorWrite(Colour(kColourErrorMessage));
  if (result == NodeRequired) {
    doorWriteLn("Node number must be specified on command line if you are using");
    doorWriteLn("DORINFO?.DEF-style door drop-file. Note: Node 0 is always local");
    doorWriteLn("node.");
  } else if (result == NodeInUse) {
    doorWriteLn(ShortString("There is someone else using PALAVER at node ") + IntToText(doorKit.data.UserNode) +
                " at the moment. If this");
    doorWriteLn("is not true, you have probably had a system crash during the IRC");
    doorWriteLn("session, and old node information file still exists in the PALAVER");
    doorWriteLn("home directory.");
    doorWriteLn("");
    doorWriteLn("If this is your case, please manually delete NODEINFO.* files from");
    doorWriteLn("the PALAVER home directory. There is a good practice to insert");
    doorWriteLn(ShortString("\"erase ") + session.homeDirectory + "nodeinfo.*\" command in your system startup");
    doorWriteLn("file.");
  }
  doorWrite(Colour(kColourNormal));
}
