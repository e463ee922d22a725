/*
 * Writes small XML files into a temporary folder, loads them through RunConfig and checks the
 * resulting fields, the saved document and the strings derived from them. Tests that expect a
 * successful load go mostly through LoadText, while those about failing loads or saving build
 * RunConfig directly on a path. The fixture has one XML path, so a later write in the same test
 * replaces the earlier document. Saved files are parsed again with TinyXML itself, which shows
 * content that RunConfig has no field for. The log test also changes the process-wide LogSink and
 * has to switch logging off again.
 */
#include <gtest/gtest.h>

#include <tinyxml.h>

#include "support/temp_dir.h"
#include "tavcommon/log.h"
#include "tavcommon/run_config.h"

namespace {

class RunConfigTest : public ::testing::Test {
 protected:
  // A failed load is recorded but does not stop the test, because the helper has to return a value
  // and so cannot use ASSERT. The returned config still knows its path, so calling Load on it
  // reads the same file again.
  RunConfig LoadText(const std::string& xml) {
    WriteFile(path, xml);
    RunConfig config(path);
    EXPECT_TRUE(config.Load());
    return config;
  }
  // Must stay declared above `path`: members are initialised in declaration order, and the
  // initialiser of `path` uses `dir`.
  TempDir dir;
  std::string path = dir / "run.xml";
};

TEST_F(RunConfigTest, ReadRulesForPresentElement) {
  RunConfig config = LoadText(
      R"(<run_config><current_run_config allow_beta="TRUE" incrementa_update_maxSize=""/></run_config>)");
  EXPECT_FALSE(config.allow_beta);  // only "true" counts
  EXPECT_FALSE(config.auto_check);  // element present, attribute absent
  EXPECT_FALSE(config.generate_log);
  EXPECT_EQ(config.incrementa_update_maxSize, 40);  // empty keeps the default
}

TEST_F(RunConfigTest, MissingElementsKeepDefaults) {
  RunConfig config = LoadText("<run_config/>");
  EXPECT_TRUE(config.IsLoaded());
  // With current_run_config absent altogether, the booleans keep their constructed value true. The
  // test above shows the other case: the element exists, the attribute does not, and auto_check
  // becomes false.
  EXPECT_TRUE(config.auto_check);
  EXPECT_TRUE(config.generate_log);
  EXPECT_TRUE(config.allow_beta);
  EXPECT_FALSE(config.force_newsetup);
  EXPECT_EQ(config.incrementa_update_maxSize, 40);
  EXPECT_EQ(config.upgradeRecord.result, "error");

  // A different root element is no load failure; well-formed XML is enough for IsLoaded to be
  // true.
  RunConfig noRoot = LoadText("<other/>");
  EXPECT_TRUE(noRoot.IsLoaded());
}

TEST_F(RunConfigTest, UnreadableFileFailsAndKeepsValues) {
  RunConfig missing(dir / "none.xml");
  EXPECT_FALSE(missing.Load());
  EXPECT_FALSE(missing.IsLoaded());

  // The tag is never closed, so parsing fails. The value assigned before Load must survive that,
  // hence "50" afterwards.
  WriteFile(path, "<run_config><current_run_config");
  RunConfig broken(path);
  broken.client_type = "50";
  EXPECT_FALSE(broken.Load());
  EXPECT_EQ(broken.client_type, "50");
}

TEST_F(RunConfigTest, IntegerRules) {
  // Leading blanks and a sign are accepted and reading stops at the first non-digit, so "  -7x"
  // gives -7. Text without digits gives 0, and a number above the 32-bit range is clamped to
  // 2147483647.
  struct Case {
    const char* text;
    int expected;
  } cases[] = {{"12", 12}, {"  -7x", -7}, {"+3", 3}, {"abc", 0}, {"99999999999", 2147483647}};
  for (const auto& c : cases) {
    RunConfig config = LoadText(std::string(R"(<run_config><current_run_config proxy_type=")") +
                                c.text + R"("/></run_config>)");
    EXPECT_EQ(config.proxy_type, c.expected) << c.text;
  }
}

TEST_F(RunConfigTest, FileNamesSplitAndAppend) {
  // Only a name closed by ";" counts: in "a;b;c" the c has no terminator and is dropped. Empty
  // pieces between separators are skipped, so "a;;b;" gives two names.
  struct Case {
    const char* text;
    std::vector<std::string> expected;
  } cases[] = {{"a;b;c", {"a", "b"}},
               {";;one;", {"one"}},
               {"", {}},
               {"a;;b;", {"a", "b"}}};
  for (const auto& c : cases) {
    RunConfig config = LoadText(std::string(R"(<run_config><copy_config file_names=")") + c.text +
                                R"("/></run_config>)");
    EXPECT_EQ(config.file_names, c.expected) << c.text;
  }
  RunConfig twice = LoadText(R"(<run_config><copy_config file_names="x;"/></run_config>)");
  // Load appends to file_names and does not clear it first, so reading "x;" twice leaves x in the
  // list twice.
  twice.Load();
  EXPECT_EQ(twice.file_names, (std::vector<std::string>{"x", "x"}));
}

TEST_F(RunConfigTest, SaveKeepsUnknownContentAndEditsInPlace) {
  WriteFile(path,
            R"(<?xml version="1.0" ?><run_config><current_run_config vendor_extra="keep" app_name="old.bin"/>)"
            R"(<custom_element x="1"/></run_config>)");
  RunConfig config(path);
  ASSERT_TRUE(config.Load());
  config.app_name = "new.bin";
  config.file_names = {"a", "update.xml"};
  ASSERT_TRUE(config.Save());

  TiXmlDocument saved;
  ASSERT_TRUE(saved.LoadFile(path.c_str()));
  const TiXmlElement* root = saved.FirstChildElement("run_config");
  ASSERT_TRUE(root);
  const TiXmlElement* current = root->FirstChildElement("current_run_config");
  EXPECT_STREQ(current->Attribute("vendor_extra"), "keep");
  EXPECT_STREQ(current->FirstAttribute()->Name(), "vendor_extra");  // replaced in place
  EXPECT_STREQ(current->Attribute("app_name"), "new.bin");
  EXPECT_STREQ(current->Attribute("incrementa_update_maxSize"), "40");
  EXPECT_STREQ(current->Attribute("auto_check"), "false");  // as loaded: element was present
  EXPECT_TRUE(root->FirstChildElement("custom_element"));
  // The last name gets its ";" too. Without it, the loading rule above would drop update.xml on
  // the next read.
  EXPECT_STREQ(root->FirstChildElement("copy_config")->Attribute("file_names"), "a;update.xml;");
}

TEST_F(RunConfigTest, SaveCreatesEverythingInOrder) {
  RunConfig config(path);
  config.client_type = "50";
  ASSERT_TRUE(config.Save());
  TiXmlDocument saved;
  ASSERT_TRUE(saved.LoadFile(path.c_str()));
  // ToDeclaration returns null for a node of another kind, so this pins that a newly created
  // document does not begin with an XML declaration.
  EXPECT_EQ(saved.FirstChild()->ToDeclaration(), nullptr);
  const TiXmlElement* root = saved.FirstChildElement("run_config");
  ASSERT_TRUE(root);
  std::vector<std::string> children;
  // Collects the names in document order, so the comparison below fails on a wrong order as well
  // as on a missing or extra element.
  for (const TiXmlElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
    children.push_back(e->Value());
  }
  EXPECT_EQ(children, (std::vector<std::string>{"current_run_config", "last_run_config",
                                                "internal_test", "copy_config",
                                                "reginfo_config"}));
  const TiXmlElement* current = root->FirstChildElement("current_run_config");
  EXPECT_STREQ(current->FirstAttribute()->Name(), "brand_name");
  EXPECT_STREQ(current->LastAttribute()->Name(), "proxy_type");
  // No Load ran before this Save, so the constructed value true is written; the previous test gets
  // "false" because it loaded an element without the attribute.
  EXPECT_STREQ(current->Attribute("auto_check"), "true");
  EXPECT_STREQ(root->FirstChildElement("copy_config")->Attribute("file_names"), "");

  RunConfig reread(path);
  ASSERT_TRUE(reread.Load());
  EXPECT_EQ(reread.client_type, "50");
  EXPECT_TRUE(reread.auto_check);
}

TEST_F(RunConfigTest, TestModeEchoesPresentAttributesButNotThePassword) {
  const std::string log = dir / "update.log";
  // The sink is a singleton shared by the whole process, so its target is set before logging is
  // switched on.
  LogSink::Instance().SetOutputMode(LOG_TO_FILE);
  LogSink::Instance().SetFilePath(log.c_str());
  LogEnable(true);
  // allow_test="true" turns the echo on. Only attributes present in the document are listed, and
  // password is left out although it is present.
  LoadText(R"(<run_config><internal_test allow_test="true"/>)"
           R"(<current_run_config client_type="50" password="s3cret" auto_check="false"/>)"
           R"(<copy_config file_names="a;"/></run_config>)");
  EXPECT_EQ(ReadFile(log), "client_type : 50\nauto_check : false\nfile_names : a;\n");

  // Starts the second half without the first echo, so that the empty result below proves that a
  // document without allow_test logs nothing.
  std::remove(log.c_str());
  LoadText(R"(<run_config><current_run_config client_type="50"/></run_config>)");
  EXPECT_EQ(ReadFile(log), "");
  LogEnable(false);
}

TEST_F(RunConfigTest, DerivedPaths) {
  RunConfig config(path);
  config.update_temp_path = "/tmp/work/";
  config.client_type = "50";
  config.current_version = "12034";
  config.last_current_version = "12040";
  // The download folder takes last_current_version (12040), not current_version (12034). Both
  // folders end in a backslash even though the configured prefix uses "/".
  EXPECT_EQ(config.DownloadFolder(), "/tmp/work/downloadTemp_12040\\");
  EXPECT_EQ(config.UnpackFolder(), "/tmp/work/unzipTemp\\");
  EXPECT_EQ(config.IncrementalPackageName(), "50_12034_12040");
}

}  // namespace
