// postupdate HANDOVER_FILE,LOGGING
//
// Copies the files an incremental update staged in the unpack folder into the product folder.
// The hand-over file is a run configuration naming the product folder (app_path), the working
// folder (update_temp_path, whose "unzipTemp/" holds the staged files) and the names to copy
// (file_names; a name ending in a separator is a folder tree). The copy is all or nothing.
//
// Exit codes: 0 done; 1 bad arguments or hand-over file; 2 a name leaves its folder;
// 3 the copy failed and was undone; 4 an interrupted earlier run could not be recovered.

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "file_transaction.h"
#include "tavcommon/file_rules.h"
#include "tavcommon/log.h"
#include "tavcommon/run_config.h"

namespace {

enum ExitCode { kDone = 0, kBadInput = 1, kRefused = 2, kCopyFailed = 3, kNotRecovered = 4 };

std::string WithSlash(std::string folder) {
  folder = ToSlashes(folder);
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

void StartLog(const std::string& workFolder) {
  const std::string folder = workFolder + "updateLog/";
  CreateFoldersAlongPath(folder);
  LogSink& sink = LogSink::Instance();
  sink.SetTimeStamp(true);
  sink.SetThreadId(true);
  sink.SetOutputMode(LOG_TO_FILE);
  sink.SetFilePath((folder + "postupdate.log").c_str());
  LogEnable(true);
}

// Regular files below `staging` + `relative` (a folder), links and other kinds left out.
void CollectTree(const std::string& staging, const std::string& relative,
                 std::vector<std::string>& files) {
  DIR* dir = opendir((staging + relative).c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    const std::string child = relative + name;
    struct stat st;
    if (lstat((staging + child).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      CollectTree(staging, child + "/", files);
    } else if (S_ISREG(st.st_mode)) {
      files.push_back(child);
    } else {
      LogPrintf("postupdate: skip %s: not a regular file\n", child.c_str());
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The parameter text is "path,flag"; a path with spaces arrives in several arguments.
  std::string parameters;
  for (int i = 1; i < argc; ++i) parameters += (i > 1 ? " " : "") + std::string(argv[i]);
  const std::size_t comma = parameters.rfind(',');
  if (comma == std::string::npos || comma == 0) {
    std::fprintf(stderr, "usage: postupdate HANDOVER_FILE,true|false\n");
    return kBadInput;
  }
  RunConfig handover(parameters.substr(0, comma));
  if (!handover.Load()) {
    std::fprintf(stderr, "postupdate: cannot read %s\n", handover.configPath.c_str());
    return kBadInput;
  }
  const std::string product = WithSlash(handover.app_path);
  const std::string work = WithSlash(handover.update_temp_path);
  if (product.empty() || work.empty()) {
    std::fprintf(stderr, "postupdate: app_path and update_temp_path must be set\n");
    return kBadInput;
  }
  if (parameters.substr(comma + 1) == "true") StartLog(work);
  const std::string staging = work + "unzipTemp/";
  LogPrintf("postupdate: copy from %s into %s\n", staging.c_str(), product.c_str());

  // Every name must stay inside both folders; one that does not stops the whole update.
  for (const auto& name : handover.file_names) {
    if (!IsContainedRelativePath(name) || name.find('\n') != std::string::npos) {
      LogPrintf("postupdate: refused name %s\n", name.c_str());
      std::fprintf(stderr, "postupdate: refused name %s\n", name.c_str());
      return kRefused;
    }
  }

  std::vector<std::string> files;
  for (const auto& listed : handover.file_names) {
    const std::string name = ToSlashes(listed);
    struct stat st;
    if (lstat((staging + name).c_str(), &st) != 0) {
      LogPrintf("postupdate: skip %s: not in the staging folder\n", name.c_str());
    } else if (S_ISDIR(st.st_mode)) {
      CollectTree(staging, name.back() == '/' ? name : name + "/", files);
    } else if (S_ISREG(st.st_mode)) {
      files.push_back(name);
    } else {
      LogPrintf("postupdate: skip %s: not a regular file\n", name.c_str());
    }
  }
  // A name listed twice is copied once.
  std::set<std::string> seen;
  files.erase(std::remove_if(files.begin(), files.end(),
                             [&](const std::string& f) { return !seen.insert(f).second; }),
              files.end());

  FileTransaction transaction(product, staging);
  if (!transaction.Recover()) {
    std::fprintf(stderr, "postupdate: cannot recover the interrupted update in %s\n",
                 product.c_str());
    return kNotRecovered;
  }
  std::string error;
  if (!transaction.Run(files, error)) {
    LogPrintf("postupdate: update undone: %s\n", error.c_str());
    std::fprintf(stderr, "postupdate: update undone: %s\n", error.c_str());
    return kCopyFailed;
  }
  LogPrintf("postupdate: %zu files copied\n", files.size());
  return kDone;
}
