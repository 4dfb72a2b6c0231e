// The file check: the decision from where a file really is, the Windows
// device names, and the check on real files against its plain model and
// against the answers worked out by hand for one layout.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "shd/shd.h"
#include "shd/site_model.h"

namespace {

// One call of shdSiteDecide and its expected result; foldCase also picks which roots the loop
// passes.
struct DecideCase {
  const char *real;
  int isRegular;
  int foldCase;
  int want;
};

TEST(SiteDecide, InsideIsTheRootOrBelowItAndOnlyARegularFileIsRead) {
  const char *roots[] = {"/srv/site", "/srv/theme/"};
  const char *winRoots[] = {"\\\\?\\C:\\Site"};
  // The second root ends in a slash and the first does not, yet both must hold the files below
  // them. /dev/zero lies outside both roots and still expects shdSiteDevice, so not being a
  // regular file outranks the place.
  const DecideCase cases[] = {
      {"/srv/site/a.htm", 1, 0, shdSiteOpened},
      {"/srv/site/sub/a.htm", 1, 0, shdSiteOpened},
      {"/srv/site", 1, 0, shdSiteOpened}, // the root itself (a folder's way ends there)
      {"/srv/theme/head.htm", 1, 0, shdSiteOpened},
      {"/srv/site2/a.htm", 1, 0, shdSiteOutside}, // a name that begins like a root
      {"/srv/sit", 1, 0, shdSiteOutside},
      {"/srv/Site/a.htm", 1, 0, shdSiteOutside}, // letter case counts here
      {"/srv", 1, 0, shdSiteOutside},
      {"/etc/passwd", 1, 0, shdSiteOutside},
      {"/srv/site/fifo", 0, 0, shdSiteDevice},
      {"/dev/zero", 0, 0, shdSiteDevice},
      {"\\\\?\\C:\\Site\\a.htm", 1, 1, shdSiteOpened},
      {"\\\\?\\c:\\SITE\\a.htm", 1, 1, shdSiteOpened}, // Windows names fold case
      {"\\\\?\\C:\\Site2\\a.htm", 1, 1, shdSiteOutside},
      {"\\\\?\\C:\\Windows\\win.ini", 1, 1, shdSiteOutside},
      {"\\\\?\\C:\\Site\\con", 0, 1, shdSiteDevice},
  };
  for (const DecideCase &c : cases) {
    const char *const *r = c.foldCase ? winRoots : roots;
    int n = c.foldCase ? 1 : 2;
    EXPECT_EQ(shdSiteDecide(c.real, c.isRegular, r, n, c.foldCase), c.want) << c.real;
  }
  // With / as the root, /etc/passwd is inside; with no roots at all the same name is outside.
  const char *slash[] = {"/"};
  EXPECT_EQ(shdSiteDecide("/etc/passwd", 1, slash, 1, 0), shdSiteOpened);
  EXPECT_EQ(shdSiteDecide("/etc/passwd", 1, nullptr, 0, 0), shdSiteOutside);
}

// The lists fix the borders of the rule: COM and LPT need exactly one digit after them, so com and
// com10 are ordinary, and a device word counts before the first dot of a part, as in aux.tar.gz,
// but not after it, as in a.con. Either kind of slash starts a new part, and a colon ends the
// word.
TEST(SiteDeviceName, AnyPartThatIsADeviceWithAnyExtensionOrTrailingDotsAndBlanks) {
  for (const char *name : {"CON", "con", "nul", "NUL.htm", "aux.tar.gz", "COM1", "com9.txt", "LPT1",
                           "lpt0", "prn", "parts/nul.htm", "parts\\Con", "a/NUL ", "nul.",
                           "Nul . txt", "CONIN$", "conout$", "c:\\x\\aux", "nul:stream"})
    EXPECT_EQ(shdIsDeviceName(name), 1) << name;
  for (const char *name : {"console", "nul1", "com", "com10", "lpt", "auxiliary.htm", "a.con",
                           "parts/null", "index.htm", "", "xcon", "COMx"})
    EXPECT_EQ(shdIsDeviceName(name), 0) << name;
}

// One layout in a fresh folder: the site, an include folder and a folder
// outside both, with files, links and a pipe.
class SiteLayout : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp writes the unique name over the X letters, so this must be a writable array and not
    // a string literal.
    char pattern[] = "/tmp/vorlane-site-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    // The model needs a current folder with every link resolved, and /tmp can itself be a link.
    // realpath allocates the result when given null, hence the free.
    char *real = realpath(pattern, nullptr);
    base = real;
    std::free(real);
    old = std::filesystem::current_path();
    // mkdir makes one level only, so site has to come before site/parts, and the folders before
    // the files in them.
    for (const char *folder : {"site", "site/parts", "inc", "out"})
      folderAt(folder);
    fileAt("site/a.htm");
    fileAt("site/parts/p.htm");
    fileAt("inc/head.htm");
    fileAt("inc/a.htm");
    fileAt("out/secret.htm");
    linkAt("site/up", "..");
    linkAt("site/s", "../out/secret.htm");
    linkAt("site/h", "../inc/head.htm");
    linkAt("site/abs", base + "/out/secret.htm");
    linkAt("site/gone", "../out/none.htm");
    linkAt("site/loop", "loop");
    linkAt("site/pp", "parts");
    ASSERT_EQ(mkfifo((base + "/site/fifo").c_str(), 0600), 0);
    entries.push_back({base + "/site/fifo", shdModelOther, ""});
    std::filesystem::current_path(base + "/site");
  }

  void TearDown() override {
    shdSiteDeinitialization();
    // Leaves the temporary folder before it is deleted, since the current folder of the process is
    // inside it. remove_all deletes links without following them, so site/up does not lead it
    // elsewhere.
    std::filesystem::current_path(old);
    std::filesystem::remove_all(base);
  }

  void folderAt(const std::string &name) {
    ASSERT_EQ(mkdir((base + "/" + name).c_str(), 0755), 0);
    entries.push_back({base + "/" + name, shdModelFolder, ""});
  }
  void fileAt(const std::string &name) {
    std::FILE *f = std::fopen((base + "/" + name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // The content is the file's own absolute name, so a test that reads it learns which file was
    // opened, whatever link led there.
    std::fputs((base + "/" + name).c_str(), f);
    ASSERT_EQ(std::fclose(f), 0);
    entries.push_back({base + "/" + name, shdModelFile, ""});
  }
  void linkAt(const std::string &name, const std::string &target) {
    ASSERT_EQ(symlink(target.c_str(), (base + "/" + name).c_str()), 0);
    entries.push_back({base + "/" + name, shdModelLink, target});
  }

  std::string base;
  std::filesystem::path old;
  std::vector<ShdModelEntry> entries;
};

struct NameCase {
  const char *name;
  int want;
  const char *file; // the file opened, below base; "" for none
};

// Opening and finding must give the same result, and relative names also go to the model. For
// gone, the link leads to ../out, where none.htm is missing; that folder is outside, so the result
// is too. For parts/none/../../../out/secret.htm the walk stops in site/parts, which is inside,
// and the include folder gives missing as well, so the later .. parts are not reached.
TEST_F(SiteLayout, EachNameLeadsWhereWorkedOutByHandAndWhereTheModelSays) {
  const NameCase cases[] = {
      {"a.htm", shdSiteOpened, "/site/a.htm"},
      {"parts/p.htm", shdSiteOpened, "/site/parts/p.htm"},
      {"pp/p.htm", shdSiteOpened, "/site/parts/p.htm"},
      {"pp/../a.htm", shdSiteOpened, "/site/a.htm"},
      {"head.htm", shdSiteOpened, "/inc/head.htm"}, // from the include folder
      {"h", shdSiteOpened, "/inc/head.htm"},        // a link from one part to another
      {"up/site/a.htm", shdSiteOpened, "/site/a.htm"},
      {"up/inc/a.htm", shdSiteOpened, "/inc/a.htm"},
      {"s", shdSiteOutside, ""},
      {"abs", shdSiteOutside, ""},
      {"up/out/secret.htm", shdSiteOutside, ""},
      {"../out/secret.htm", shdSiteOutside, ""},
      {"gone", shdSiteOutside, ""},            // leads nowhere, but outside
      {"../out/none.htm", shdSiteOutside, ""}, // missing outside
      {"none.htm", shdSiteMissing, ""},
      {"parts/none/../../../out/secret.htm", shdSiteMissing, ""}, // ends at "none"
      {"a.htm/x", shdSiteMissing, ""},
      {"loop", shdSiteMissing, ""},
      {"parts", shdSiteMissing, ""},
      {"up", shdSiteOutside, ""},
      {"fifo", shdSiteDevice, ""},
      {"/etc/passwd", shdSiteOutside, ""},
      {"/dev/null", shdSiteDevice, ""},
  };
  const char *folders[] = {"../inc"};
  ASSERT_EQ(shdSiteInitialization(folders, 1, 1), 1);
  for (const NameCase &c : cases) {
    const char *opened = nullptr;
    int result = -9;
    std::FILE *f = shdOpenPageFile(c.name, &opened, &result);
    std::string file;
    if (f) {
      for (int ch; (ch = std::fgetc(f)) != EOF;)
        file += static_cast<char>(ch);
      std::fclose(f);
    }
    EXPECT_EQ(result, c.want) << c.name;
    EXPECT_EQ(file, c.file[0] ? base + c.file : "") << c.name;
    EXPECT_EQ(shdFindPageFile(c.name), c.want) << c.name;
    // The model knows the files of the layout alone, not the system's.
    if (c.name[0] == '/') continue;
    ShdModelAnswer m = shdModelFind(entries, base + "/site", {"../inc"}, 1, c.name);
    EXPECT_EQ(m.result, c.want) << c.name;
    EXPECT_EQ(m.file, c.file[0] ? base + c.file : "") << c.name;
  }
}

TEST_F(SiteLayout, WithoutTheSandboxEveryFileOpensAndIncludeFoldersAreTriedInOrder) {
  const char *folders[] = {"../out", "../inc"};
  ASSERT_EQ(shdSiteInitialization(folders, 2, 0), 1);
  const char *opened = nullptr;
  int result = 0;
  // s links to ../out/secret.htm, which is outside with the sandbox on but opens here. The name
  // reported is the one asked for, not the link's target.
  std::FILE *f = shdOpenPageFile("s", &opened, &result);
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_STREQ(opened, "s");
  // head.htm is neither in the current folder nor in ../out, so the search gets to the second
  // folder and reports the joined name.
  f = shdOpenPageFile("head.htm", &opened, &result);
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_STREQ(opened, "../inc/head.htm");
  f = shdOpenPageFile("secret.htm", &opened, &result);
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_STREQ(opened, "../out/secret.htm");
  // An absolute name is never joined to a folder.
  EXPECT_EQ(shdFindPageFile("/head.htm"), shdSiteMissing);
  // The model joins folder and name the same way, so its opened name can be compared too.
  EXPECT_EQ(shdModelFind(entries, base + "/site", {"../out", "../inc"}, 0, "head.htm").opened,
            "../inc/head.htm");
}

} // namespace
