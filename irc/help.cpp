// Help: the hint lines shown after the MOTD, a server ERROR and an invitation,
// and the /HELP menu over PALAVER.HLP.
#include "irc/help.h"

#include <string>

#include "doorkit/output.h"
#include "doorkit/paging.h"
#include "irc/irc_state.h"
#include "platform/files.h"
#include "session/config.h"
#include "session/irc_session.h"

static constexpr const char* kHelpFileName = "PALAVER.HLP";
static constexpr const char* kMenuPrompt = "\r\n=> Enter paragraph number [ENTER=Exit]: ";

// Each hint line carries the door's prefix and its own CR LF, so the pieces in HelpText can be
// joined straight into separate screen lines.
static ShortString DoorLine(std::string_view text) {
  ShortString s(kDoorPrefix);
  s += text;
  s += "\r\n";
  return s;
}

static ShortString RunHelpMenu() {
  // The home directory is used as a prefix, with no separator added between it and the file name.
  std::string path(session.homeDirectory.view());
  path += kHelpFileName;
  TextFile file;
  // The file is opened only to learn that it exists; without it the caller gets a one-line apology
  // and no viewer runs.
  if (!textOpen(file, path))
    return Colour(kColourDoorMessage) + DoorLine("Sorry, help system is not available.") +
           Colour(kColourNormal);
  textClose(file);  // the viewer opens it again for every pass
  // The colour is written before the viewer so its pages appear in it; the returned text only
  // restores normal colour once the menu is left.
  doorWrite(Colour(kColourDoorMessage));
  ViewSectionedFile(ShortString(platformResolvePath(path)), ShortString(kMenuPrompt));
  return Colour(kColourNormal);
}

ShortString HelpText(int which) {
  switch (which) {
    case kHelpWelcome:
      return Colour(kColourDoorMessage) + DoorLine("Type /JOIN to join channel, for example: /JOIN #chat,") +
             DoorLine("Type /HELP for PALAVER online help menu,") +
             DoorLine("Type /QUIT to quit IRC immediately.") + "\r\n" + Colour(kColourNormal);
    case kHelpServerError:
      return Colour(kColourDoorMessage) + DoorLine("Type /QUIT or /Q to quit PALAVER (and return to BBS).") +
             DoorLine("Type /SERVER to connect to another IRC server.") + "\r\n" + Colour(kColourNormal);
    case kHelpInvitation:
      return Colour(kColourDoorMessage) + DoorLine("Type /JOIN to join channel") + Colour(kColourNormal);
    case kHelpMenu:
      return RunHelpMenu();
    // Any value outside HelpWhich falls here.
    default:
      return ShortString(kDoorPrefix) + Colour(kColourErrorMessage) + "Invalid help index.\r\n" +
             Colour(kColourNormal);
  }
}
