#pragma once
// What the HTTP suites share: the diagnostic log captured in a file, the CA folder setting
// pointed at a private folder, and libcurl's trace on stderr kept out of the test output.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/temp_dir.h"
#include "tavcommon/file_rules.h"
#include "tavcommon/log.h"
#include "tavcommon/settings.h"

// Equal byte strings; on a mismatch tells the sizes and the first differing offset instead of
// printing binary content.
inline ::testing::AssertionResult SameBytes(const std::string& actual,
                                            const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return ::testing::AssertionFailure() << "got " << actual.size() << " bytes, expected "
                                       << expected.size() << "; first difference at " << at;
}

class HttpTestEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(m_dir / "liveupdate.ini", "ca_folder=" + CaFolder() + "\n");
    setenv("LIVEUPDATE_SETTINGS", (m_dir / "liveupdate.ini").c_str(), 1);
    settings::Reload();
    CreateFolder(CaFolder());

    LogSink& sink = LogSink::Instance();
    sink.SetOutputMode(LOG_TO_FILE);
    sink.SetTimeStamp(false);
    sink.SetFilePath(LogFile().c_str());
    LogEnable(true);

    // stderr goes to a file for the length of the test.
    std::fflush(stderr);
    m_savedStderr = dup(STDERR_FILENO);
    if (FILE* trace = std::fopen((m_dir / "stderr.txt").c_str(), "w")) {
      dup2(fileno(trace), STDERR_FILENO);
      std::fclose(trace);
    }
  }

  void TearDown() override {
    std::fflush(stderr);
    dup2(m_savedStderr, STDERR_FILENO);
    close(m_savedStderr);
    LogEnable(false);
    LogSink::Instance().SetFilePath("");
    unsetenv("LIVEUPDATE_SETTINGS");
    settings::Reload();
  }

  // The folder the CA file names are looked up in (without the final "/", as a user writes it).
  std::string CaFolder() const { return m_dir / "certs"; }
  std::string LogFile() const { return m_dir / "update.log"; }
  std::string Log() const { return ReadFile(LogFile()); }
  // What went to stderr so far (libcurl's trace).
  std::string Stderr() const {
    std::fflush(stderr);
    return ReadFile(m_dir / "stderr.txt");
  }

  TempDir m_dir;

 private:
  int m_savedStderr = -1;
};
