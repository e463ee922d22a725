#include "file_transaction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tavcommon/file_rules.h"
#include "tavcommon/log.h"

namespace {

const char kJournalName[] = ".postupdate-journal";
const char kJournalHeader[] = "postupdate-journal 1";

bool LExists(const std::string& path, struct stat* st = nullptr) {
  struct stat local;
  return lstat(path.c_str(), st ? st : &local) == 0;
}

bool SyncFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

void SyncFolder(const std::string& folder) { SyncFile(folder.empty() ? "." : folder); }

std::string Describe(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

FileTransaction::FileTransaction(std::string productFolder, std::string stagingFolder)
    : m_product(std::move(productFolder)), m_staging(std::move(stagingFolder)) {}

std::string FileTransaction::JournalPath() const { return m_product + kJournalName; }

bool FileTransaction::WriteJournal(const std::vector<TransactionEntry>& entries,
                                   const std::vector<std::string>& createdFolders,
                                   bool committed) {
  const std::string temp = JournalPath() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << kJournalHeader << "\n" << (committed ? "state committed" : "state staging") << "\n";
    for (const auto& folder : createdFolders) out << "folder " << folder << "\n";
    for (const auto& entry : entries) {
      out << "file " << (entry.hadOriginal ? 1 : 0) << " " << entry.relative << "\n";
    }
    if (!out.flush()) return false;
  }
  if (!SyncFile(temp) || rename(temp.c_str(), JournalPath().c_str()) != 0) return false;
  SyncFolder(m_product);
  return true;
}

bool FileTransaction::Recover() {
  std::ifstream in(JournalPath(), std::ios::binary);
  if (!in) return true;
  std::string line;
  bool committed = false;
  std::vector<TransactionEntry> entries;
  std::vector<std::string> folders;
  if (!std::getline(in, line) || line != kJournalHeader) {
    LogPrintf("postupdate: unreadable journal %s\n", JournalPath().c_str());
    return false;
  }
  while (std::getline(in, line)) {
    if (line == "state committed") {
      committed = true;
    } else if (line.rfind("folder ", 0) == 0) {
      folders.push_back(line.substr(7));
    } else if (line.rfind("file ", 0) == 0 && line.size() > 7) {
      entries.push_back({line.substr(7), line[5] == '1'});
    }
  }
  for (const auto& entry : entries) {
    if (!IsContainedRelativePath(entry.relative)) {
      LogPrintf("postupdate: journal names a path outside the product: %s\n",
                entry.relative.c_str());
      return false;
    }
  }
  if (committed) {
    LogPrintf("postupdate: finishing an interrupted update of %s\n", m_product.c_str());
    Finish(entries);
  } else {
    LogPrintf("postupdate: rolling back an interrupted update of %s\n", m_product.c_str());
    RollBack(entries, folders);
  }
  return true;
}

bool FileTransaction::Run(const std::vector<std::string>& files, std::string& error) {
  std::vector<TransactionEntry> entries;
  std::vector<std::string> missingFolders;
  for (const auto& relative : files) {
    const std::string destination = m_product + relative;
    // No part of the destination may be a link that leads elsewhere, nor a folder to replace.
    for (std::size_t slash = relative.find('/'); slash != std::string::npos;
         slash = relative.find('/', slash + 1)) {
      const std::string folder = relative.substr(0, slash);
      struct stat st;
      if (!LExists(m_product + folder, &st)) {
        if (std::find(missingFolders.begin(), missingFolders.end(), folder) ==
            missingFolders.end()) {
          missingFolders.push_back(folder);
        }
      } else if (!S_ISDIR(st.st_mode)) {
        error = "not a folder in the product: " + folder;
        return false;
      }
    }
    struct stat st;
    const bool exists = LExists(destination, &st);
    if (exists && S_ISDIR(st.st_mode)) {
      error = "a folder stands where a file goes: " + relative;
      return false;
    }
    entries.push_back({relative, exists});
  }

  m_createdFolders.clear();
  if (!WriteJournal(entries, missingFolders, false)) {
    error = Describe("cannot write the journal", JournalPath());
    return false;
  }
  for (const auto& folder : missingFolders) {
    if (mkdir((m_product + folder).c_str(), 0755) != 0) {
      error = Describe("cannot create folder", m_product + folder);
      RollBack(entries, m_createdFolders);
      return false;
    }
    m_createdFolders.push_back(folder);
  }
  if (!Stage(entries, error) || !Commit(entries, error)) {
    RollBack(entries, m_createdFolders);
    return false;
  }
  Finish(entries);
  return true;
}

bool FileTransaction::Stage(std::vector<TransactionEntry>& entries, std::string& error) {
  for (const auto& entry : entries) {
    const std::string source = m_staging + entry.relative;
    const std::string destination = m_product + entry.relative;
    const std::string fresh = destination + NewSuffix();
    if (!CopyFileRule(source, fresh, false)) {
      error = Describe("cannot copy", source);
      return false;
    }
    // A replaced file keeps its permissions (an executable stays executable).
    struct stat st;
    if (entry.hadOriginal && stat(destination.c_str(), &st) == 0) {
      chmod(fresh.c_str(), st.st_mode & 07777);
    }
    if (!SyncFile(fresh)) {
      error = Describe("cannot write", fresh);
      return false;
    }
  }
  return true;
}

bool FileTransaction::Commit(const std::vector<TransactionEntry>& entries, std::string& error) {
  for (const auto& entry : entries) {
    const std::string destination = m_product + entry.relative;
    if (entry.hadOriginal &&
        rename(destination.c_str(), (destination + BackupSuffix()).c_str()) != 0) {
      error = Describe("cannot set aside", destination);
      return false;
    }
    if (rename((destination + NewSuffix()).c_str(), destination.c_str()) != 0) {
      error = Describe("cannot move into place", destination);
      return false;
    }
    LogPrintf("postupdate: replaced %s\n", entry.relative.c_str());
  }
  if (!WriteJournal(entries, m_createdFolders, true)) {
    error = Describe("cannot write the journal", JournalPath());
    return false;
  }
  return true;
}

void FileTransaction::RollBack(const std::vector<TransactionEntry>& entries,
                               const std::vector<std::string>& createdFolders) {
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    const std::string destination = m_product + it->relative;
    const std::string backup = destination + BackupSuffix();
    if (LExists(backup)) {
      rename(backup.c_str(), destination.c_str());
    } else if (!it->hadOriginal) {
      unlink(destination.c_str());
    }
    unlink((destination + NewSuffix()).c_str());
  }
  for (auto it = createdFolders.rbegin(); it != createdFolders.rend(); ++it) {
    rmdir((m_product + *it).c_str());
  }
  unlink(JournalPath().c_str());
  SyncFolder(m_product);
}

void FileTransaction::Finish(const std::vector<TransactionEntry>& entries) {
  for (const auto& entry : entries) {
    unlink((m_product + entry.relative + BackupSuffix()).c_str());
    unlink((m_product + entry.relative + NewSuffix()).c_str());
  }
  unlink(JournalPath().c_str());
  SyncFolder(m_product);
}
