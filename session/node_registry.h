// The node registry: one NODEINFO.n file (311 bytes) per running session in
// the home directory; the node check at start-up and the /WHOELSE listing.
#pragma once

#include <cstdint>

inline constexpr int kNodeInfoSize = 311;

enum NodeCheck { NodeFree, NodeRequired, NodeInUse };

void EncodeNodeInfo(uint8_t out[kNodeInfoSize]);  // current session, kit and listener
void WriteNodeInfo();
void DeleteNodeInfo();
NodeCheck CheckNode();
void ListOtherUsers();
// Writes the refusal message for NodeRequired or NodeInUse.
void ShowNodeRefusal(NodeCheck result);
