// Files: case-insensitive paths, text line ends, binary files, listing.
#include "platform/files.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Each test works in its own fresh directory under /tmp, removed with everything in it afterwards.
class FilesTest : public ::testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    char tmpl[] = "/tmp/palaver_files_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  // Binary mode writes the content byte for byte, so line ends reach the file exactly as given.
  void put(const std::string& name, const std::string& content) {
    std::ofstream f(dir + "/" + name, std::ios::binary);
    f << content;
  }
  std::vector<std::string> lines(const std::string& name) {
    TextFile f;
    std::vector<std::string> got;
    // A marker line makes a failed open show in the comparison instead of looking like an empty
    // file.
    if (!textOpen(f, dir + "/" + name)) return {"<not opened>"};
    std::string line;
    while (textReadLine(f, line)) got.push_back(line);
    textClose(f);
    return got;
  }
};

TEST_F(FilesTest, ResolvesEachComponentIgnoringCase) {
  ASSERT_EQ(mkdir((dir + "/Sub").c_str(), 0755), 0);
  put("Sub/Palaver.Cfg", "x");
  EXPECT_EQ(platformResolvePath(dir + "/SUB/PALAVER.CFG"), dir + "/Sub/Palaver.Cfg");
  // Backslashes count as separators too.
  EXPECT_EQ(platformResolvePath(dir + "\\sub\\palaver.cfg"), dir + "/Sub/Palaver.Cfg");
  // A new file keeps its own spelling inside the matched directory.
  EXPECT_EQ(platformResolvePath(dir + "/sub/NODEINFO.3"), dir + "/Sub/NODEINFO.3");
  // A missing directory stops the matching, and the rest of the path is kept as given.
  EXPECT_EQ(platformResolvePath(dir + "/nothere/X"), dir + "/nothere/X");
  // The exact name wins over another spelling.
  put("a.txt", "lower");
  put("A.TXT", "upper");
  EXPECT_EQ(platformResolvePath(dir + "/A.TXT"), dir + "/A.TXT");
  EXPECT_EQ(platformResolvePath(dir + "/a.txt"), dir + "/a.txt");
}

TEST_F(FilesTest, TextLineEnds) {
  struct Case {
    const char* content;
    std::vector<std::string> expected;
  };
  // CR LF, a lone LF and a lone CR each end a line, while LF then CR counts as two ends; a last
  // line without an end still comes back, and an empty file gives no lines.
  const Case cases[] = {
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"a\r\n\r\nb\n\rc", {"a", "", "b", "", "c"}},
      {"\r\r", {"", ""}},
      {"\n", {""}},
      {"", {}},
  };
  for (const Case& c : cases) {
    put("T.TXT", c.content);
    // Written as T.TXT and opened as t.txt, so textOpen resolves case too.
    EXPECT_EQ(lines("t.txt"), c.expected) << c.content;
  }
}

TEST_F(FilesTest, VeryLongLineComesWhole) {
  std::string longLine(100000, 'q');
  put("LONG", longLine + "\r\nnext");
  EXPECT_EQ(lines("long"), (std::vector<std::string>{longLine, "next"}));
}

TEST_F(FilesTest, OpenOfMissingFileFails) {
  TextFile f;
  EXPECT_FALSE(textOpen(f, dir + "/missing"));
  std::string line;
  EXPECT_FALSE(textReadLine(f, line));
}

TEST_F(FilesTest, BinaryWriteReadDelete) {
  uint8_t data[300];
  for (int i = 0; i < 300; ++i) data[i] = static_cast<uint8_t>(i * 7);
  ASSERT_TRUE(platformWriteFileBytes(dir + "/NODEINFO.1", data, 300));
  uint8_t back[400] = {};
  // A buffer larger than the file gets the file's 300 bytes; a smaller one, as below, is filled to
  // its 10.
  EXPECT_EQ(platformReadFileBytes(dir + "/nodeinfo.1", back, 400), 300);
  EXPECT_TRUE(std::equal(data, data + 300, back));
  EXPECT_EQ(platformReadFileBytes(dir + "/NODEINFO.1", back, 10), 10);
  // Writing again through another spelling replaces the same file.
  ASSERT_TRUE(platformWriteFileBytes(dir + "/nodeinfo.1", data, 5));
  // The rewrite replaced the content, leaving 5 bytes.
  EXPECT_EQ(platformReadFileBytes(dir + "/NODEINFO.1", back, 400), 5);
  EXPECT_TRUE(platformDeleteFile(dir + "/Nodeinfo.1"));
  // The second delete fails because the file is gone, and reading it then returns -1.
  EXPECT_FALSE(platformDeleteFile(dir + "/NODEINFO.1"));
  EXPECT_EQ(platformReadFileBytes(dir + "/NODEINFO.1", back, 400), -1);
  EXPECT_FALSE(platformWriteFileBytes(dir + "/no/such/dir/F", data, 5));
}

TEST_F(FilesTest, ListsPlainFilesByPrefixIgnoringCase) {
  put("NODEINFO.1", "1");
  put("nodeinfo.2", "2");
  put("NODEINFO", "3");
  put("other", "4");
  ASSERT_EQ(mkdir((dir + "/NODEINFO.DIR").c_str(), 0755), 0);
  // Only plain files whose names start with the prefix in any case: NODEINFO lacks the dot and the
  // NODEINFO.DIR directory is left out. Full paths come back in no set order, hence the sort.
  std::vector<std::string> got = platformListFiles(dir, "NodeInfo.");
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{dir + "/NODEINFO.1", dir + "/nodeinfo.2"}));
  EXPECT_TRUE(platformListFiles(dir + "/missing", "").empty());
}

}  // namespace
