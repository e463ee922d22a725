#pragma once
// All-or-nothing copy of staged files into a product folder.
//
// Every file is first copied next to its destination under a temporary name; then each
// destination that exists is renamed to a backup and the new file renamed into place. A journal
// in the product folder lists the files and records when every rename has been done. If any
// step fails, every backup is renamed back and every new file removed. A run that was killed is
// finished or undone by the next run, which reads the journal first: before the commit mark the
// product folder is rolled back to the old files, after it only the backups are removed.

#include <string>
#include <vector>

struct TransactionEntry {
  std::string relative;  // path below both folders, "/" separators
  bool hadOriginal = false;
};

class FileTransaction {
 public:
  // `productFolder` and `stagingFolder` end in "/".
  FileTransaction(std::string productFolder, std::string stagingFolder);

  // Finishes or undoes an interrupted earlier run; true when the folder is consistent after it.
  bool Recover();

  // Copies the files (relative paths below the staging folder) into the product folder.
  // On failure the product folder is left as it was and `error` says why.
  bool Run(const std::vector<std::string>& files, std::string& error);

  std::string JournalPath() const;
  static std::string NewSuffix() { return ".postupdate-new"; }
  static std::string BackupSuffix() { return ".postupdate-old"; }

 private:
  bool Stage(std::vector<TransactionEntry>& entries, std::string& error);
  bool Commit(const std::vector<TransactionEntry>& entries, std::string& error);
  void RollBack(const std::vector<TransactionEntry>& entries,
                const std::vector<std::string>& createdFolders);
  void Finish(const std::vector<TransactionEntry>& entries);
  bool WriteJournal(const std::vector<TransactionEntry>& entries,
                    const std::vector<std::string>& createdFolders, bool committed);

  std::string m_product;
  std::string m_staging;
  std::vector<std::string> m_createdFolders;
};
