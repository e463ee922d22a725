#pragma once
// All-or-nothing copy of staged files into a product folder.
//
// The program runs as root on a staging folder the user owns and on a product folder, so no
// path below either is opened in one piece: every component is opened from its parent's
// descriptor without following links (folder_handle.h). The protocol:
//
// 1. Plan. For each file the product's folders are looked at component by component. A link,
//    a file where a folder goes, a folder or link where a file goes, or anything other than a
//    leftover regular file at the file's temporary name (NAME.postupdate-new) or backup name
//    (NAME.postupdate-old) refuses the copy before anything has changed.
// 2. Journal. ".postupdate-journal" in the product folder lists the folders to create and the
//    files, each with whether it replaces an existing one, under "state staging". Names are
//    percent-encoded (text_escape.h), so no name can break a line. The journal is written to
//    ".postupdate-journal.tmp" (O_CREAT|O_EXCL|O_NOFOLLOW after removing a leftover), synced
//    and renamed into place.
// 3. Stage. Missing folders are created. Each staged file is opened without following links
//    (it must be a regular file with one name) and copied to its temporary name, created with
//    O_CREAT|O_EXCL|O_NOFOLLOW after a leftover is removed with unlinkat. Its mode: the rwx
//    bits of the file it replaces without the world-write bit, or for a new file its staged
//    rwx bits limited to 0755; never setuid, setgid or sticky.
// 4. Commit. For each file the existing destination is renamed to its backup name and the
//    temporary renamed into place; neither rename replaces anything (RENAME_NOREPLACE). The
//    touched folders are synced and the journal rewritten with "state committed".
// 5. Finish. Backups, then the journal, are removed.
// A failure before the commit mark undoes the copy: backups are renamed back, new files,
// temporaries and created folders removed, then the journal.
//
// What a killed run leaves, and what recovery (the next run, or "postupdate --recover") does:
// - no journal: nothing of this run, or leftover temporaries that the next plan removes;
// - journal "state staging": some files may sit at their backup names, some new files may be
//   in place; recovery renames every backup back and removes new files, temporaries and the
//   created folders: the folder is wholly old;
// - journal "state committed": every new file is in place; recovery removes the backups and
//   temporaries left: the folder is wholly new.
// A journal that is a link, cannot be read or names a path outside the folder stops recovery;
// the folder is then left as it is.

#include <string>
#include <vector>

struct TransactionEntry {
  std::string relative;  // path below both folders, "/" separators
  bool hadOriginal = false;
};

class FileTransaction {
 public:
  // `productFd` is an open descriptor of the product folder, kept open by the caller;
  // `productLabel` names it in messages.
  FileTransaction(int productFd, std::string productLabel);

  // Finishes or undoes an interrupted earlier run; true when the folder is consistent after
  // it (also when there was nothing to recover). `found` tells whether a journal was there.
  bool Recover(std::string& error, bool* found = nullptr);

  // Copies the files (relative paths below the staging folder `stagingFd`) into the product
  // folder. On failure the product folder is left as it was and `error` says why.
  bool Run(int stagingFd, const std::vector<std::string>& files, std::string& error);
  // After a failed Run: true when the plan refused the copy before anything changed.
  bool Refused() const { return m_refused; }

  // Test-only: end the process after this many commit renames (0: never).
  void StopAfterRenames(int count) { m_stopAfterRenames = count; }

  static std::string NewSuffix() { return ".postupdate-new"; }
  static std::string BackupSuffix() { return ".postupdate-old"; }
  // True for names this protocol keeps for itself.
  static bool IsReservedName(const std::string& leaf);

 private:
  bool Plan(const std::vector<std::string>& files, std::vector<TransactionEntry>& entries,
            std::vector<std::string>& missingFolders, std::string& error);
  bool CreateFolders(const std::vector<std::string>& folders, std::string& error);
  bool Stage(int stagingFd, const std::vector<TransactionEntry>& entries, std::string& error);
  bool Commit(const std::vector<TransactionEntry>& entries, std::string& error);
  void RollBack(const std::vector<TransactionEntry>& entries,
                const std::vector<std::string>& createdFolders);
  void Finish(const std::vector<TransactionEntry>& entries);
  bool WriteJournal(const std::vector<TransactionEntry>& entries,
                    const std::vector<std::string>& createdFolders, bool committed,
                    std::string& error);
  void RemoveJournal();
  void AfterRename();

  int m_product;
  std::string m_label;
  std::vector<std::string> m_createdFolders;
  int m_stopAfterRenames = 0;
  int m_renames = 0;
  bool m_refused = false;
};
