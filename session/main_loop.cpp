// The main loop: server polling, the caller's typed line, time warnings, the
// connection check, the five ends of a session and the session exit handler.
#include "session/main_loop.h"

#include "doorkit/com_port.h"
#include "doorkit/door_data.h"
#include "doorkit/input.h"
#include "doorkit/line_editor.h"
#include "doorkit/output.h"
#include "doorkit/time_status.h"
#include "irc/commands.h"
#include "irc/connection.h"
#include "irc/identd.h"
#include "irc/irc_state.h"
#include "irc/nick_completion.h"
#include "irc/outgoing.h"
#include "irc/reception.h"
#include "irc/send_queue.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "platform/sockets.h"
#include "platform/wait.h"
#include "session/config.h"
#include "session/main_loop_wait.h"
#include "session/node_registry.h"
#include "util/charset.h"
#include "util/text_helpers.h"

MainLoopState mainLoop;


// Socket error codes that mean the server connection is gone.
static const int32_t kConnectionLostCodes[] = {
    10024, 10038, 10050, 10051, 10052, 10054, 10055, 10057, 10060, 10061, 10062,
    10064, 10065, 10067, 10068, 10069, 10071, 10091, 11001, 11002, 11003, 11004,
};

// The exit handler that was in force before ours (the kit's).
static ExitHandler previousExitHandler = nullptr;

void MainLoopSetUp() {
  irc.quitRequested = false;
  irc.nicknameRejected = false;
  irc.carryOver[0] = '\0';
  mainLoop.carrierLost = false;
  mainLoop.timeUp = false;
  mainLoop.connectionLost = false;
  editorReset();
  doorStatusLine(false, true);
}

// ENTER hands the finished line to the command interpreter and sends what it
// made of it; Tab completes a nickname.
static void HandleEditorEvent(EditorEvent event) {
  if (event == EditorEvent::kComplete) {
    CompleteNickname();
    return;
  }
  if (event != EditorEvent::kLineDone) return;
  ShortString line = lineEditor.text;
  // The line is UTF-8; its echo goes to the caller in the caller's set.
  std::string shown;
  ConvertIrcText(line.view(), CallerCharset(), shown);
  irc.typedLineCopy = shown;
  irc.lineHandled = false;
  InterpretUserLine(line);
  if (!irc.lineHandled && !line.empty()) SendLine(line);
  editorClear();
}

void EditTypedLine(char key) { HandleEditorEvent(editorByte(key, false, platformMonotonicMs())); }

bool TimeWarningDue(int32_t secondsLeft, int32_t& minutes) {
  minutes = secondsLeft / 60;
  if (minutes == mainLoop.lastWarnedMinutes) return false;
  if ((minutes != 5 && minutes != 3 && minutes != 1) || secondsLeft % 60 != 0) return false;
  mainLoop.lastWarnedMinutes = static_cast<uint16_t>(minutes);
  return true;
}

static void ShowTimeWarning(int32_t minutes) {
  doorWriteLn(ShortString("\r") + Colour(kColourDoorMessage) + kDoorPrefix + "Warning, you have " +
              Colour(kColourErrorMessage) + IntToText(minutes) + Colour(kColourDoorMessage) + " minute" +
              PluralSuffix(minutes) + " left!" + Colour(kColourNormal) + ansiClrEol());
  editorShow();
}

bool CheckConnection() {
  irc.lastSocketError = sockErrno();
  if (!irc.serverReplied) return false;
  bool lost = false;
  for (int32_t code : kConnectionLostCodes) lost = lost || code == irc.lastSocketError;
  if (!lost) return false;
  ShowServerNotice(ShortString("Connection terminated [code ") + IntToText(irc.lastSocketError) + "]." +
                   Colour(kColourNormal));
  irc.serverReplied = false;
  return true;
}

// Sleeps until there is input (server, caller, keyboard), a hang-up, a signal
// or the next due moment, so an idle door costs nothing and input is taken at once.
void MainLoopWait() {
  // A closed server connection stays readable with nothing to read; waiting on it would spin.
  int fds[3] = {irc.serverAtEnd ? -1 : irc.serverSocket, doorKit.LocalMode ? -1 : doorKit.ActivePort, kbdFd()};
  // The sysop's terminal is waited on only while its output is held up.
  int screen = conWaitWritableFd();
  // Under a flood something is nearly always ready: look first, and work out
  // the time-out only when the door is about to sleep.
  if (platformWaitEvents(fds, 3, screen, 0)) return;
  platformWaitEvents(fds, 3, screen, MainLoopWaitMs());
}

bool MainLoopPass() {
  PumpSendQueue();
  PollServer();
  if (doorKeyPressed()) {
    char key = doorReadKey();
    HandleEditorEvent(editorByte(key, doorKeyFromKeyboard(), platformMonotonicMs()));
  } else {
    editorPass(platformMonotonicMs());
  }
  if (comWaitCarrier(kCarrierAllowanceMs, doorKit.ActivePort) != 0) mainLoop.carrierLost = true;
  if (!doorKit.LocalMode) {
    // Read the clock first: after a long wait the status line and the warnings need the new time.
    bool timeLeft = doorUpdateTime();
    doorStatusLine(false, true);
    int32_t minutes = 0;
    if (TimeWarningDue(doorKit.doorTimeLeft, minutes)) ShowTimeWarning(minutes);
    if (!timeLeft) mainLoop.timeUp = true;
  }
  if (irc.nicknameRejected) {
    SendNick(PromptNickname());
    irc.nicknameRejected = false;
  }
  mainLoop.connectionLost = CheckConnection();
  return irc.quitRequested || mainLoop.carrierLost || mainLoop.timeUp || mainLoop.connectionLost ||
         doorInputTimedOut();
}

void EndSession() {
  if (!mainLoop.connectionLost) doorWriteLn("\r\nClosing connection");
  if (mainLoop.carrierLost) {
    doorWriteLn("Carrier lost, returning to BBS");
    SendQuit("Carrier lost");
  } else if (mainLoop.timeUp) {
    doorWriteLn("Time limit, returning to BBS");
    SendQuit("Time limit");
  } else if (doorInputTimedOut()) {
    doorWriteLn("Input timeout, returning to BBS");
    SendQuit("Input timeout");
  } else {
    SendQuit("Quit");
  }
  // The server acts on a QUIT only when it reaches it: closing first loses it.
  if (!mainLoop.carrierLost && !mainLoop.connectionLost) AwaitServerClose();
  platformExit(kExitSessionEnded);
}

void RunMainLoop() {
  MainLoopSetUp();
  // A key or server bytes still waiting make the wait return at once.
  while (!MainLoopPass()) MainLoopWait();
  EndSession();
}

void SessionExitProc() {
  platformSetExitHandler(previousExitHandler);
  DeleteNodeInfo();
  CloseIdentListener();
  CloseServerConnection();
}

void InstallSessionExitHandler() { previousExitHandler = platformSetExitHandler(SessionExitProc); }
