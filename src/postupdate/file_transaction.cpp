/*
 * Replaces a set of files in a product folder as one unit, so that an interruption leaves either
 * the old files or the new ones recoverable. Run plans without touching anything, clears old
 * leftovers, writes a journal, copies the new files beside their targets, swaps them in by
 * renames, marks the journal committed and deletes the backups. A failure before that mark is
 * undone by RollBack; after it, only Finish is left to do. Recover reads a journal left behind and
 * picks one of these two. It has to come before Run, which deletes the leftover backups an
 * unfinished journal may still need.
 */
#include "file_transaction.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include "caller.h"
#include "folder_entries.h"
#include "folder_handle.h"
#include "postupdate_log.h"
#include "staged_tree.h"
#include "tavcommon/file_rules.h"
#include "tavcommon/post_update_protocol.h"
#include "tavcommon/sha256_stream.h"
#include "text_escape.h"
#include "write_all.h"

namespace {

// Recover refuses a journal that does not start with exactly this line, so a changed number makes
// journals already on disk unrecoverable.
const char kJournalHeader[] = "postupdate-journal 2";
// The journal is written in full under this name and then renamed, so its real name does not show
// a half-written text.
const char kJournalTemp[] = ".postupdate-journal.tmp";
// A journal lists at most every file of a package: far below this.
constexpr std::uint64_t kMaxJournalBytes = 64 << 20;
// Copy buffer of the staging step.
constexpr std::size_t kCopyBuffer = 1 << 16;

// Reads errno, so it has to be called before another call can overwrite the failure being
// reported.
std::string Reason(const std::string& what, const std::string& name) {
  return what + " " + name + ": " + std::strerror(errno);
}

// What stands at `name` in folder `fd`, not followed; kError when it cannot be looked at.
enum class Found { kError, kNothing, kFile, kLink, kOther };
// Only ENOENT counts as an empty name. Other failures stay kError, so that a name that could not
// be looked at is not taken for a free one.
Found EntryAt(NativeHandle fd, const std::string& name) {
  EntryStatus st;
  if (!StatusAt(fd, name, st)) return errno == ENOENT ? Found::kNothing : Found::kError;
  switch (st.kind) {
    case EntryKind::kFile:
      return Found::kFile;
    case EntryKind::kLink:
      return Found::kLink;
    case EntryKind::kNone:
      return Found::kNothing;
    default:
      return Found::kOther;
  }
}

// Removes a leftover regular file at `name`; true when nothing stands there afterwards.
bool RemoveLeftover(NativeHandle fd, const std::string& name) {
  // Links, folders and names that cannot be looked at are left alone and reported as false. A file
  // that vanishes between this look and the removal counts as removed.
  const Found found = EntryAt(fd, name);
  if (found == Found::kNothing) return true;
  if (found != Found::kFile) return false;
  return RemoveFileAt(fd, name) || errno == ENOENT;
}

// The steps of an undo or a recovery: each is tried, the first failure is kept.
class StepLog {
 public:
  // Keeps a reference to the caller's string, which stays untouched as long as no step fails.
  explicit StepLog(std::string& error) : m_error(error) {}
  // Records a failed step (with errno's text when `withErrno`).
  void Fail(const std::string& what, bool withErrno = true) {
    // Pass withErrno as false when the failure is a finding rather than a failed call; errno would
    // then hold an unrelated error.
    const std::string text = withErrno ? what + ": " + std::strerror(errno) : what;
    PostLog("step failed: " + text);
    if (m_ok) m_error = text;
    m_ok = false;
  }
  bool ok() const { return m_ok; }

 private:
  std::string& m_error;
  bool m_ok = true;
};

}  // namespace

FileTransaction::FileTransaction(NativeHandle productFd, std::string productLabel)
    : m_product(productFd), m_label(std::move(productLabel)) {}

// Names the transaction needs for itself. A package file carrying one would collide with the
// journal, or with the temporary copy or backup of a neighbouring file. Plan does not test for
// them, so the list given to Run is expected to be free of them.
bool FileTransaction::IsReservedName(const std::string& leaf) {
  auto endsWith = [&leaf](const std::string& suffix) {
    // The length test comes first because the subtraction after it would wrap around for a leaf
    // shorter than the suffix.
    return leaf.size() >= suffix.size() &&
           leaf.compare(leaf.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  return leaf == postupdate::kJournalName || leaf == kJournalTemp ||
         leaf == postupdate::kPackageFolderName || endsWith(NewSuffix()) ||
         endsWith(BackupSuffix());
}

// Counts only the renames of Commit: two for a replaced file, one for a new one. With a stop value
// of 3 and two replaced files, the process ends when the second original has been set aside and
// its successor is not yet in place. _Exit runs no destructors, so the disk is left as a crash
// would leave it, for Recover to handle.
void FileTransaction::AfterRename() {
  ++m_renames;
  if (m_stopAfterRenames > 0 && m_renames >= m_stopAfterRenames) {
    PostLog("stopped after " + std::to_string(m_renames) + " renames (test setting)");
    std::_Exit(postupdate::kStoppedForTest);
  }
  if (m_pauseAfterRenames > 0 && m_renames == m_pauseAfterRenames) PauseForTest();
}

// Writes the whole state anew each time: header, state line, one "folder " line per folder, and
// one "file 1 " or "file 0 " line per file, where 1 means that an original existed. Recover
// depends on these exact prefixes.
bool FileTransaction::WriteJournal(const std::vector<TransactionEntry>& entries,
                                   const std::vector<std::string>& createdFolders, bool committed,
                                   std::string& error) {
  std::string text =
      std::string(kJournalHeader) + "\n" + (committed ? "state committed" : "state staging") + "\n";
  for (const auto& folder : createdFolders) text += "folder " + EscapeForJournal(folder) + "\n";
  for (const auto& entry : entries) {
    text += std::string("file ") + (entry.hadOriginal ? "1 " : "0 ") +
            EscapeForJournal(entry.relative) + "\n";
  }
  // A stale temporary file would make the creation below fail. The result is not needed: usually
  // nothing is there, and a file that stays shows up as that failure.
  RemoveFileAt(m_product, kJournalTemp);
  FolderHandle file = CreateNewFileAt(m_product, kJournalTemp, 0600);
  if (!file.valid()) {
    error = Reason("cannot write the journal", kJournalTemp);
    return false;
  }
  // The text is synced before the rename; otherwise a power cut could leave the journal's name on
  // incomplete contents.
  const bool written = WriteAll(file.get(), text.data(), text.size()) && SyncEntry(file.get());
  // Closes the file first, since Windows can refuse to rename a file that is still open.
  file = FolderHandle();
  // Replacing the journal is the protocol's step: the new state takes the old one's place.
  if (!written || !RenameAt(m_product, kJournalTemp, postupdate::kJournalName, true)) {
    error = Reason("cannot write the journal", postupdate::kJournalName);
    RemoveFileAt(m_product, kJournalTemp);
    return false;
  }
  // The rename is a change to the folder, so the folder is synced too before the caller goes on.
  SyncEntry(m_product);
  return true;
}

// Without a journal there is nothing to recover, so this has to be the last step of an undo or a
// finish, taken only when every step before it succeeded.
void FileTransaction::RemoveJournal() {
  RemoveFileAt(m_product, kJournalTemp);
  RemoveFileAt(m_product, postupdate::kJournalName);
  SyncEntry(m_product);
}

// Returns true when there is nothing to recover or the recovery succeeded. `found` may be null; it
// is set as soon as something stands at the journal's name, even if that turns out to be
// unreadable.
bool FileTransaction::Recover(std::string& error, bool* found) {
  if (found) *found = false;
  const Found journal = EntryAt(m_product, postupdate::kJournalName);
  if (journal == Found::kNothing) {
    RemoveFileAt(m_product, kJournalTemp);  // a journal that never reached its name
    return true;
  }
  if (found) *found = true;
  if (journal != Found::kFile) {
    error = "the journal is not a regular file";
    return false;
  }
  FolderHandle file = OpenFileAt(m_product, postupdate::kJournalName);
  EntryStatus st;
  // Kind and size are taken from the opened file, as the name may have changed hands since EntryAt
  // looked. The size limit is applied before memory of that size is allocated.
  if (!file.valid() || !StatusOf(file.get(), st) || st.kind != EntryKind::kFile ||
      st.size > kMaxJournalBytes) {
    error = "the journal cannot be read";
    return false;
  }
  std::string text(static_cast<std::size_t>(st.size), '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const std::int64_t n = ReadSome(file.get(), &text[got], text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    // An early end or a read error leaves `got` short, which the length comparison below rejects.
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  file = FolderHandle();
  // The line break is part of the comparison, so a header ending in "20" does not pass for one
  // ending in "2".
  if (got != text.size() || text.rfind(std::string(kJournalHeader) + "\n", 0) != 0) {
    error = "the journal is unreadable";
    return false;
  }

  // A journal counts as uncommitted unless it says otherwise, so an update in doubt is undone.
  bool committed = false;
  std::vector<TransactionEntry> entries;
  std::vector<std::string> folders;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(begin, end - begin);
    begin = end + 1;
    std::string name;
    if (line == "state committed") {
      committed = true;
      continue;
    }
    // Both kinds of prefix are seven characters long, which is why the name starts at 7 for
    // either. In "file 1 a.txt" the character at 5 is the flag.
    bool isFolder = line.rfind("folder ", 0) == 0;
    bool isFile = line.rfind("file 0 ", 0) == 0 || line.rfind("file 1 ", 0) == 0;
    if (!isFolder && !isFile) continue;
    // These names will steer renames and deletions. All lines are parsed before the first step
    // runs, so one bad name stops the recovery with the product files untouched.
    if (!UnescapeJournal(line.substr(7), name) || !IsContainedRelativePath(name) ||
        HasControlCharacter(name) || name.find('\\') != std::string::npos) {
      error = "the journal names a path outside the product: " + line;
      return false;
    }
    if (isFolder) {
      folders.push_back(name);
    } else {
      entries.push_back({name, line[5] == '1'});
    }
  }
  if (committed) {
    PostLog("finishing an interrupted update of " + m_label);
    return Finish(entries, error);
  }
  PostLog("undoing an interrupted update of " + m_label);
  // A new process does not know which backups were made, so null tells RollBack to go by what it
  // finds on disk.
  return RollBack(entries, folders, nullptr, error);
}

// Only looks and fills the three lists, which lets Run report a failure here as a refusal with
// nothing changed.
bool FileTransaction::Plan(const std::vector<std::string>& files,
                           std::vector<TransactionEntry>& entries,
                           std::vector<std::string>& missingFolders,
                           std::vector<std::string>& leftovers, std::string& error) {
  for (const auto& relative : files) {
    const std::string parent = ParentOf(relative);
    const std::string leaf = LeafOf(relative);
    FolderHandle folder;
    std::string stoppedAt;
    const WalkResult walk = OpenFolderBelow(m_product, parent, folder, &stoppedAt);
    if (walk == WalkResult::kMissing) {
      // Every folder from the missing one down is created; the destination is new.
      std::string path;
      for (const auto& part : SplitComponents(parent)) {
        path += path.empty() ? part : "/" + part;
        // Both paths are leading parts of `parent`, so comparing lengths is enough. With parent
        // "a/b/c" and the walk stopped at "a/b", "a" is skipped and "a/b" and "a/b/c" are added,
        // parents first as CreateFolders needs. The search keeps out a folder that another file
        // already added.
        if (path.size() >= stoppedAt.size() &&
            std::find(missingFolders.begin(), missingFolders.end(), path) == missingFolders.end()) {
          missingFolders.push_back(path);
        }
      }
      entries.push_back({relative, false});
      continue;
    }
    if (walk == WalkResult::kLink) {
      error = "a link in the product folder: " + stoppedAt;
      return false;
    }
    if (walk != WalkResult::kOpened) {
      error = "not a folder in the product: " + stoppedAt;
      return false;
    }
    const Found existing = EntryAt(folder.get(), leaf);
    if (existing != Found::kNothing && existing != Found::kFile) {
      error = std::string(existing == Found::kLink ? "a link" : "not a regular file") +
              " stands where a file goes: " + relative;
      return false;
    }
    // Only regular files are collected for removal; anything else at a reserved name stops the
    // plan.
    for (const std::string& reserved : {leaf + NewSuffix(), leaf + BackupSuffix()}) {
      const Found leftover = EntryAt(folder.get(), reserved);
      const std::string at = parent.empty() ? reserved : parent + "/" + reserved;
      if (leftover != Found::kNothing && leftover != Found::kFile) {
        error = "something other than a leftover file stands at " + at;
        return false;
      }
      if (leftover != Found::kNothing) leftovers.push_back(at);
    }
    entries.push_back({relative, existing != Found::kNothing});
  }
  return true;
}

// Runs before the journal is written. An old backup that survived would look to a later recovery
// like one of this update's and be put over the current file.
bool FileTransaction::RemoveLeftovers(const std::vector<std::string>& leftovers,
                                      std::string& error) {
  for (const auto& relative : leftovers) {
    FolderHandle folder;
    if (OpenFolderBelow(m_product, ParentOf(relative), folder) != WalkResult::kOpened ||
        !RemoveLeftover(folder.get(), LeafOf(relative))) {
      error = Reason("cannot remove the leftover", relative);
      return false;
    }
    PostLog("removed the leftover " + relative);
  }
  return true;
}

bool FileTransaction::CreateFolders(const std::vector<std::string>& folders, std::string& error) {
  for (const auto& path : folders) {
    FolderHandle parent;
    if (OpenFolderBelow(m_product, ParentOf(path), parent) != WalkResult::kOpened ||
        !MakeFolderAt(parent.get(), LeafOf(path))) {
      error = Reason("cannot create folder", path);
      return false;
    }
    // Records only folders really made here, so the undo within this process leaves others alone.
    // The journal, written earlier, lists all planned ones.
    m_createdFolders.push_back(path);
  }
  return true;
}

// Copies every file to a temporary name in its target's own folder, so the originals stay
// untouched and Commit needs only renames within one folder. Copies left by a failure are removed
// by RollBack.
bool FileTransaction::Stage(NativeHandle stagingFd, const OwnerId& owner,
                            const std::vector<TransactionEntry>& entries,
                            const ContentDigests& digests, std::string& error) {
  std::vector<char> buffer(kCopyBuffer);
  for (const auto& entry : entries) {
    const std::string leaf = LeafOf(entry.relative);
    FolderHandle from, to;
    if (OpenFolderBelow(stagingFd, ParentOf(entry.relative), from) != WalkResult::kOpened) {
      error = "the staged folder of " + entry.relative + " is gone or became a link";
      return false;
    }
    if (OpenFolderBelow(m_product, ParentOf(entry.relative), to) != WalkResult::kOpened) {
      error = "the product folder of " + entry.relative + " is gone or became a link";
      return false;
    }
    FolderHandle source = OpenFileAt(from.get(), leaf);
    EntryStatus staged;
    // The checks use the open handle, so they describe the very file the bytes are read from.
    if (!source.valid() || !StatusOf(source.get(), staged) || staged.kind != EntryKind::kFile ||
        staged.links != 1 || !IsCallersEntry(staged, owner)) {
      error =
          "the staged file is not a regular file with one name, the caller's: " + entry.relative;
      return false;
    }
    // Drops write permission for group and others as well as the special bits: a staged 0664
    // becomes 0644.
    unsigned mode = staged.mode & 0755;
    if (entry.hadOriginal) {
      EntryStatus old;
      if (!StatusAt(to.get(), leaf, old) || old.kind != EntryKind::kFile) {
        error = "the file to replace is gone or changed kind: " + entry.relative;
        return false;
      }
      mode = old.mode & 0775;  // its rwx bits, never world-writable
    }
    // The plan removed every leftover: whatever stands at the temporary name now is refused.
    const std::string temp = leaf + NewSuffix();
    // The copy stays private to its owner until its digest has matched; only then does it get its
    // final mode.
    FolderHandle target = CreateNewFileAt(to.get(), temp, 0600);
    if (!target.valid()) {
      error = Reason("cannot create", entry.relative + NewSuffix());
      return false;
    }
    // The bytes are hashed as they are copied: what was checked is what was written.
    Sha256Stream digest;
    for (;;) {
      const std::int64_t n = ReadSome(source.get(), buffer.data(), buffer.size());
      if (n == 0) break;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || !WriteAll(target.get(), buffer.data(), static_cast<std::size_t>(n))) {
        error = Reason("cannot copy", entry.relative);
        return false;
      }
      digest.Add(buffer.data(), static_cast<std::size_t>(n));
    }
    const auto expected = digests.find(entry.relative);
    // A file without a listed digest is refused like one that differs. The flag makes Run report a
    // refusal instead of an ordinary undone failure.
    if (expected == digests.end() || digest.HexDigest() != expected->second) {
      m_digestRefused = true;
      error = "the staged file differs from the signed package: " + entry.relative;
      return false;
    }
    // The contents must be on disk before Commit gives them the real name.
    if (!SetModeOf(target.get(), mode) || !SyncEntry(target.get())) {
      error = Reason("cannot write", entry.relative + NewSuffix());
      return false;
    }
  }
  return true;
}

// Between its two renames a replaced file is missing from its name, and only the journal and the
// backup can bring it back. The committed journal at the end is the turning point: before it an
// interruption is undone, after it finished.
bool FileTransaction::Commit(const std::vector<TransactionEntry>& entries, std::string& error) {
  std::set<std::string> parents;
  for (const auto& entry : entries) {
    const std::string leaf = LeafOf(entry.relative);
    FolderHandle folder;
    if (OpenFolderBelow(m_product, ParentOf(entry.relative), folder) != WalkResult::kOpened) {
      error = "the product folder of " + entry.relative + " is gone or became a link";
      return false;
    }
    if (entry.hadOriginal) {
      if (!RenameAt(folder.get(), leaf, leaf + BackupSuffix(), false)) {
        error = Reason("cannot set aside", entry.relative);
        return false;
      }
      // Noted at once, so that if the next rename fails RollBack knows this backup is to be put
      // back.
      m_backups.insert(entry.relative);
      AfterRename();
    }
    if (!RenameAt(folder.get(), leaf + NewSuffix(), leaf, false)) {
      error = Reason("cannot move into place", entry.relative);
      return false;
    }
    AfterRename();
    parents.insert(ParentOf(entry.relative));
    PostLog("replaced " + entry.relative);
  }
  // Syncs each touched folder once, before the journal is marked committed, so that the mark does
  // not get ahead of the renames it vouches for.
  for (const auto& parent : parents) {
    FolderHandle folder;
    if (OpenFolderBelow(m_product, parent, folder) == WalkResult::kOpened) SyncEntry(folder.get());
  }
  return WriteJournal(entries, m_createdFolders, true, error);
}

// Works from any point the update reached and can be repeated: a file already put back has no
// backup and passes as present. One failed step does not stop the others, but it keeps the journal
// for another attempt.
bool FileTransaction::RollBack(const std::vector<TransactionEntry>& entries,
                               const std::vector<std::string>& createdFolders,
                               const std::set<std::string>* backups, std::string& error) {
  StepLog steps(error);
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    FolderHandle folder;
    const WalkResult walk = OpenFolderBelow(m_product, ParentOf(it->relative), folder);
    if (walk == WalkResult::kMissing && !it->hadOriginal) continue;  // its folder never came
    if (walk != WalkResult::kOpened) {
      steps.Fail("cannot open the folder of " + it->relative, walk == WalkResult::kError);
      continue;
    }
    const std::string leaf = LeafOf(it->relative);
    const std::string backup = leaf + BackupSuffix();
    const Found backupFound = EntryAt(folder.get(), backup);
    // A backup is put back only when this copy made it: the plan removed every older one
    // before the journal was written, and within one process the commit says which it made.
    const bool ours = it->hadOriginal && (!backups || backups->count(it->relative) > 0);
    if (backupFound == Found::kError) {
      steps.Fail("cannot look at " + it->relative + BackupSuffix());
    } else if (ours && backupFound == Found::kFile) {
      // Replacing is the protocol's step here: a new file may already stand at the name.
      if (!RenameAt(folder.get(), backup, leaf, true))
        steps.Fail("cannot put back " + it->relative);
    } else if (it->hadOriginal) {
      // With no backup to put back, the original must still be at its name, either never moved or
      // already restored. If it is not, the undo has failed.
      const Found current = EntryAt(folder.get(), leaf);
      if (current != Found::kFile) {
        steps.Fail("neither " + it->relative + " nor its backup is there",
                   current == Found::kError);
      }
    } else {
      // The plan found this name free, so a regular file here is taken for the new one and
      // removed.
      const Found current = EntryAt(folder.get(), leaf);
      if (current == Found::kError) {
        steps.Fail("cannot look at " + it->relative);
      } else if (current == Found::kFile && !RemoveFileAt(folder.get(), leaf) && errno != ENOENT) {
        steps.Fail("cannot remove the new " + it->relative);
      }
    }
    if (!RemoveLeftover(folder.get(), leaf + NewSuffix()))
      steps.Fail("cannot remove " + it->relative + NewSuffix());
    if (!SyncEntry(folder.get())) steps.Fail("cannot sync the folder of " + it->relative);
  }
  // Goes backwards so that "a/b" is removed before "a". A journalled folder that was never created
  // gives ENOENT, which is no failure.
  for (auto it = createdFolders.rbegin(); it != createdFolders.rend(); ++it) {
    FolderHandle parent;
    const WalkResult walk = OpenFolderBelow(m_product, ParentOf(*it), parent);
    if (walk == WalkResult::kMissing) continue;  // gone with its parent
    if (walk != WalkResult::kOpened) {
      steps.Fail("cannot open the folder above " + *it, walk == WalkResult::kError);
    } else if (!RemoveFolderAt(parent.get(), LeafOf(*it)) && errno != ENOENT) {
      steps.Fail("cannot remove the created folder " + *it);
    }
  }
  if (steps.ok()) RemoveJournal();
  return steps.ok();
}

// Deletes what a committed update no longer needs. A file already gone counts as removed, so an
// interrupted finish can simply run again.
bool FileTransaction::Finish(const std::vector<TransactionEntry>& entries, std::string& error) {
  StepLog steps(error);
  for (const auto& entry : entries) {
    FolderHandle folder;
    const WalkResult walk = OpenFolderBelow(m_product, ParentOf(entry.relative), folder);
    if (walk != WalkResult::kOpened) {
      steps.Fail("cannot open the folder of " + entry.relative, walk == WalkResult::kError);
      continue;
    }
    const std::string leaf = LeafOf(entry.relative);
    if (!RemoveLeftover(folder.get(), leaf + BackupSuffix()))
      steps.Fail("cannot remove " + entry.relative + BackupSuffix());
    if (!RemoveLeftover(folder.get(), leaf + NewSuffix()))
      steps.Fail("cannot remove " + entry.relative + NewSuffix());
  }
  if (steps.ok()) RemoveJournal();
  return steps.ok();
}

// kRefused means the plan or a digest was turned down, and kUndone that another step failed; in
// both cases the product files are the old ones. After kNotUndone the journal stays for Recover.
RunResult FileTransaction::Run(NativeHandle stagingFd, const OwnerId& owner,
                               const std::vector<std::string>& files, const ContentDigests& digests,
                               std::string& error) {
  std::vector<TransactionEntry> entries;
  std::vector<std::string> missingFolders, leftovers;
  if (!Plan(files, entries, missingFolders, leftovers, error)) return RunResult::kRefused;
  if (!RemoveLeftovers(leftovers, error)) return RunResult::kUndone;

  m_createdFolders.clear();
  m_backups.clear();
  m_digestRefused = false;
  // The journal has to be on disk before the first folder or copy is made, or an interruption
  // would leave them with no record. It therefore lists folders that do not exist yet.
  if (!WriteJournal(entries, missingFolders, false, error)) return RunResult::kUndone;
  if (!CreateFolders(missingFolders, error) || !Stage(stagingFd, owner, entries, digests, error) ||
      !Commit(entries, error)) {
    std::string undoError;
    // Passing m_backups limits the undo to backups this run made; a file at a backup name that is
    // not in the set is not put back.
    if (!RollBack(entries, m_createdFolders, &m_backups, undoError)) {
      error += "; then the undo failed: " + undoError;
      return RunResult::kNotUndone;
    }
    return m_digestRefused ? RunResult::kRefused : RunResult::kUndone;
  }
  std::string finishError;
  if (!Finish(entries, finishError)) {
    // The new files are in place; the journal says so, and the next recovery removes the rest.
    PostLog("the update is in place, but not every backup could be removed: " + finishError);
  }
  return RunResult::kCopied;
}
