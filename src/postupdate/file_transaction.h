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
//    (NAME.postupdate-old) refuses the copy before anything has changed. Leftovers are
//    removed: with no journal in the folder (recovery ran first) they belong to no copy, and
//    none of them may pass for a backup of this run.
// 2. Journal. ".postupdate-journal" in the product folder lists the folders to create and the
//    files, each with whether it replaces an existing one, under "state staging". Names are
//    percent-encoded (text_escape.h), so no name can break a line. The journal is written to
//    ".postupdate-journal.tmp" (O_CREAT|O_EXCL|O_NOFOLLOW after removing a leftover), synced
//    and renamed into place.
// 3. Stage. Missing folders are created (mode 0755). Each staged file is opened without
//    following links (it must be a regular file with one name, the caller's and not writable
//    by others) and copied to its temporary name, created with O_CREAT|O_EXCL|O_NOFOLLOW, its
//    SHA-256 summed on the way: bytes that differ from the signed package's digest refuse the
//    copy, which is then undone (nothing is committed before every file has matched). Its
//    mode: the rwx bits of the file it replaces without the world-write bit, or for a new file
//    its staged rwx bits limited to 0755; never setuid, setgid or sticky.
// 4. Commit. For each file the existing destination is renamed to its backup name and the
//    temporary renamed into place; neither rename replaces anything (RENAME_NOREPLACE). The
//    touched folders are synced and the journal rewritten with "state committed".
// 5. Finish. Backups, then the journal, are removed.
// A failure before the commit mark undoes the copy: the backups this run made are renamed
// back, new files, temporaries and created folders removed, then the journal.
//
// What a killed run leaves, and what recovery (the next run, or "postupdate --recover") does:
// - no journal: nothing of this run, or leftover temporaries that the next plan removes;
// - journal "state staging": some files may sit at their backup names, some new files may be
//   in place; recovery renames every backup back and removes new files, temporaries and the
//   created folders: the folder is wholly old;
// - journal "state committed": every new file is in place; recovery removes the backups and
//   temporaries left: the folder is wholly new.
// Every step of an undo or a recovery is tried; when one fails (a descriptor limit, a full
// disk, a folder that cannot be opened), the journal and every name still needed stay, the
// caller is told, and a later recovery takes up the same work again: each step looks at what
// is there and does only what is left. A journal that is a link, cannot be read or names a
// path outside the folder stops recovery; the folder is then left as it is.
//
// On Windows the same steps go through folder_entries.h: names are created with FILE_CREATE
// (never opening what stands there, a reparse point included), renames are by handle and replace
// nothing but the journal and a backup put back, and each sync is FlushFileBuffers. There are no
// permission bits: a new file takes the product folder's inherited access list.

#include <set>
#include <string>
#include <vector>

#include "folder_entries.h"
#include "tavcommon/content_list.h"

struct TransactionEntry {
  std::string relative;  // path below both folders, "/" separators
  bool hadOriginal = false;
};

enum class RunResult {
  kCopied,     // every file is in place
  kRefused,    // the plan, or a staged file's digest, refused the copy; nothing changed
  kUndone,     // the copy failed and the folder is as it was
  kNotUndone,  // the copy failed and could not be wholly undone: the journal stays
};

class FileTransaction {
 public:
  // `productFd` is an open descriptor of the product folder, kept open by the caller;
  // `productLabel` names it in messages.
  FileTransaction(NativeHandle productFd, std::string productLabel);

  // Finishes or undoes an interrupted earlier run; true when the folder is consistent after
  // it (also when there was nothing to recover). False when a step failed: the journal and the
  // names it still needs stay for the next recovery. `found` tells whether a journal was there.
  bool Recover(std::string& error, bool* found = nullptr);

  // Copies the files (relative paths below the staging folder `stagingFd`, every one owned by
  // `owner`, each with its digest in `digests`) into the product folder; on failure `error`
  // says why.
  RunResult Run(NativeHandle stagingFd, const OwnerId& owner, const std::vector<std::string>& files,
                const ContentDigests& digests, std::string& error);

  // Test-only: end the process after this many commit renames (0: never), or stop it
  // (SIGSTOP; not on Windows, where the setting is ignored) once after this many, for a test to
  // act on it mid-commit.
  void StopAfterRenames(int count) { m_stopAfterRenames = count; }
  void PauseAfterRenames(int count) { m_pauseAfterRenames = count; }

  static std::string NewSuffix() { return ".postupdate-new"; }
  static std::string BackupSuffix() { return ".postupdate-old"; }
  // True for names this protocol keeps for itself.
  static bool IsReservedName(const std::string& leaf);

 private:
  bool Plan(const std::vector<std::string>& files, std::vector<TransactionEntry>& entries,
            std::vector<std::string>& missingFolders, std::vector<std::string>& leftovers,
            std::string& error);
  bool RemoveLeftovers(const std::vector<std::string>& leftovers, std::string& error);
  bool CreateFolders(const std::vector<std::string>& folders, std::string& error);
  bool Stage(NativeHandle stagingFd, const OwnerId& owner,
             const std::vector<TransactionEntry>& entries, const ContentDigests& digests,
             std::string& error);
  bool Commit(const std::vector<TransactionEntry>& entries, std::string& error);
  // Both false with the first step that failed in `error`; the journal then stays.
  // `backups`: the files whose backup this process made (null: every backup the journal allows).
  bool RollBack(const std::vector<TransactionEntry>& entries,
                const std::vector<std::string>& createdFolders,
                const std::set<std::string>* backups, std::string& error);
  bool Finish(const std::vector<TransactionEntry>& entries, std::string& error);
  bool WriteJournal(const std::vector<TransactionEntry>& entries,
                    const std::vector<std::string>& createdFolders, bool committed,
                    std::string& error);
  void RemoveJournal();
  void AfterRename();

  NativeHandle m_product;
  std::string m_label;
  std::vector<std::string> m_createdFolders;
  std::set<std::string> m_backups;  // files set aside by this run's commit
  bool m_digestRefused = false;     // a staged file differed from the signed package
  int m_stopAfterRenames = 0;
  int m_pauseAfterRenames = 0;
  int m_renames = 0;
};
