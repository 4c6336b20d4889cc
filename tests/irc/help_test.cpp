// Help: the hint texts byte for byte, the missing help file, and the /HELP
// menu run over the real PALAVER.HLP with scripted keys.
#include "irc/help.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include "tests/irc/irc_test_support.h"
#include "util/text_helpers.h"

// Fixture for the help texts; the help file sits in the source tree's data directory, and the
// temporary home from IrcTest holds no copy of it until InstallHelpFile puts one there.
class Help : public IrcTest {
 protected:
  void InstallHelpFile(const std::string& name) {
    std::filesystem::copy_file(std::string(PALAVER_SOURCE_DIR) + "/data/PALAVER.HLP", home + "/" + name);
  }
  // The whole local screen, row by row.
  static std::string Screen() {
    std::string s;
    // Console rows count from 1, and each row ends in one newline, so a position found in the
    // result can be turned back into a row number.
    for (int y = 1; y <= console.height; ++y) {
      s += conRowText(y);
      s += '\n';
    }
    return s;
  }
  static std::vector<std::string> Titles() {
    std::ifstream in(std::string(PALAVER_SOURCE_DIR) + "/data/PALAVER.HLP");
    std::vector<std::string> titles;
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("[BEG]", 0) == 0) titles.push_back(TrimLeft(line.substr(5)).str());
    return titles;
  }
};

TEST_F(Help, HintTextsAreExact) {
  EXPECT_EQ(HelpText(kHelpWelcome).str(), kWelcomeHint);
  EXPECT_EQ(HelpText(kHelpServerError).str(), kServerErrorHint);
  EXPECT_EQ(HelpText(kHelpInvitation).str(), kInvitationHint);
  EXPECT_EQ(HelpText(99).str(), "=> " + kErr + "Invalid help index.\r\n" + kN);
  EXPECT_EQ(HelpText(-1).str(), "=> " + kErr + "Invalid help index.\r\n" + kN);
}

TEST_F(Help, MissingHelpFileIsReported) {
  // No help file was installed, so the menu index reports the help system as unavailable, in the
  // door colour.
  EXPECT_EQ(HelpText(kHelpMenu).str(), kDoor + "=> Sorry, help system is not available.\r\n" + kN);
}

TEST_F(Help, EveryParagraphNumberChoosesExactlyOneParagraph) {
  std::vector<std::string> titles = Titles();
  ASSERT_GE(titles.size(), 5u);
  for (size_t n = 1; n <= titles.size(); ++n) {
    std::string answer = std::to_string(n);
    ASSERT_LE(answer.size(), 2u);
    int matches = 0;
    // Typing digits picks every title that begins with them, so with ten paragraphs "1" would
    // match both "1." and "10." and fail here; titles must be numbered from 1 in order.
    for (const auto& t : titles) matches += t.compare(0, answer.size(), answer) == 0;
    EXPECT_EQ(matches, 1) << "typing " << answer;
    EXPECT_EQ(titles[n - 1].substr(0, answer.size() + 1), answer + ".");
  }
}

TEST_F(Help, HelpFileIsPlainAsciiWithShortLines) {
  std::ifstream in(std::string(PALAVER_SOURCE_DIR) + "/data/PALAVER.HLP", std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  std::string line;
  std::istringstream lines(all.str());
  int open = 0;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    EXPECT_LT(line.size(), 79u) << line;
    for (unsigned char c : line) EXPECT_TRUE(c >= 32 && c < 127) << line;
    if (line.rfind("[BEG]", 0) == 0) {
      // open goes from 0 to 1 at [BEG] and back to 0 at [END], so a nested [BEG] or a stray [END]
      // fails here.
      EXPECT_EQ(open++, 0) << line;
    }
    if (line.rfind("[END]", 0) == 0) {
      EXPECT_EQ(--open, 0) << line;
    }
  }
  EXPECT_EQ(open, 0);
  // Every command of the interpreter is explained.
  for (const char* cmd : {"/QUIT", "/Q ", "/BYE", "/SERVER", "/HELP", "/H ", "/?", "/JOIN", "/J ", "/LEAVE", "/L ",
                          "/PART", "/ME", "/WHO ", "/W ", "/WHOIS", "/WHOWAS", "/NAMES", "/LIST", "/NICK", "/N ",
                          "/AWAY", "/A ", "/MSG", "/M ", "/VERSION", "/V ", "/TIMELEFT", "/WHOELSE", "/MODE", "/KICK",
                          "/INVITE", "/TOPIC", "/CTCP", "/PING", "/CLIENTINFO", "/USERINFO"})
    EXPECT_NE(all.str().find(cmd), std::string::npos) << cmd;
}

TEST_F(Help, TheFirstParagraphExplainsTheEditingKeys) {
  std::ifstream in(std::string(PALAVER_SOURCE_DIR) + "/data/PALAVER.HLP", std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  std::string text = all.str();
  // The first paragraph runs from "[BEG] 1." to the first "[END]" in the file, so paragraph 1 has
  // to be the file's first block.
  std::string first = text.substr(text.find("[BEG] 1."), text.find("[END]") - text.find("[BEG] 1."));
  for (const char* key : {"BACKSPACE", "ESC", "ENTER", "LEFT", "RIGHT", "HOME", "END", "DEL", "UP", "DOWN", "CTRL-P",
                          "CTRL-N", "TAB", "names you"})
    EXPECT_NE(first.find(key), std::string::npos) << key;
}

TEST_F(Help, MenuShowsTheIndexAChosenParagraphAndLeavesOnEnter) {
  InstallHelpFile("palaver.hlp");  // found whatever the case of its name
  // The local console is made as tall as it goes, so Screen() keeps every row written, while the
  // caller's screen is 24 rows.
  conReset(80, kConsoleMaxHeight);
  doorKit.doorScrHeight = 24;
  // Paragraph 2, then SPACE at the pause prompt (other keys are ignored there), then ENTER alone.
  kbdPush("2\rx \r");
  alarm(60);  // a viewer that waited for a key that never comes must not hang the suite
  ShortString result = HelpText(kHelpMenu);
  alarm(0);
  EXPECT_EQ(result.str(), kN);
  EXPECT_FALSE(kbdKeyPressed());  // every scripted key was taken

  std::string screen = Screen();
  std::vector<std::string> titles = Titles();
  for (const auto& t : titles) {
    size_t first = screen.find(t);
    ASSERT_NE(first, std::string::npos) << t;
    // Each title appears twice: the index is written before the choice and again after the
    // paragraph.
    EXPECT_NE(screen.find(t, first + 1), std::string::npos) << t << " (index shown again)";
  }
  size_t prompt = screen.find("=> Enter paragraph number [ENTER=Exit]: 2");
  ASSERT_NE(prompt, std::string::npos);
  size_t body = screen.find("/JOIN #chat          /JOIN #secret password");
  EXPECT_NE(body, std::string::npos);
  EXPECT_GT(body, prompt);
  EXPECT_EQ(screen.find("Keys while typing"), std::string::npos);  // paragraph 1 was not chosen
  // Searching from past the first prompt finds a second one, written after the paragraph.
  EXPECT_NE(screen.find("=> Enter paragraph number [ENTER=Exit]:", prompt + 10), std::string::npos);
  // The menu is written in the door colour.
  EXPECT_EQ(conCell(1, 1 + static_cast<int>(std::count(screen.begin(), screen.begin() + prompt, '\n'))).attr, 0x03);
}
