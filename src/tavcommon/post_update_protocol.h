#pragma once
// What the updater and its post-update program agree on: how the program is started, what its
// exit codes mean, and the journal it leaves in a product folder while a copy is under way.
//
//   postupdate HANDOVER_FILE,true|false   copy the staged files of the hand-over file
//   postupdate --recover PRODUCT_FOLDER   only finish or undo an interrupted copy
//
// The hand-over file is the product's run configuration: its copy_config names the staged
// files (file_names) and the signed package they came from (package, with PACKAGE.p7s beside
// it), which the program verifies for itself before it copies anything. Either form accepts
// only a product folder that is the InstallPath of a product in the registry. A journal in a product folder means a copy was interrupted; the recovery form makes
// the folder wholly old (copy undone) or wholly new (copy finished) again.

namespace postupdate {

inline constexpr const char kRecoverSwitch[] = "--recover";
inline constexpr const char kJournalName[] = ".postupdate-journal";
// The folder below the staging folder where the updater keeps the signed package (and its
// signature) that the hand-over file names: the program checks every staged file against that
// package's content list (tavcommon/content_list.h). No product file may take this name.
inline constexpr const char kPackageFolderName[] = ".postupdate-package";

enum ExitCode {
  kDone = 0,
  kBadInput = 1,       // bad arguments or hand-over file
  kRefused = 2,        // a name, link, folder or product the program will not touch
  kCopyFailed = 3,     // the copy failed and was undone
  kNotRecovered = 4,   // a copy could not be finished or undone: its journal stays, and the
                       // folder is left alone until a later recovery succeeds
  kStoppedForTest = 9  // the test-only stop in the commit phase (see the settings below)
};

// Setting: the folder in which the program makes the root-only folder for its copy of the
// signed package (postupdate/root_folder.h); it must pass the ancestor rule. Default /var/tmp.
inline constexpr const char kScratchFolderKey[] = "postupdate_scratch_folder";
inline constexpr const char kDefaultScratchFolder[] = "/var/tmp";

// Test-only setting, read from the settings file only: the program ends at once (no clean-up)
// after this many renames of its commit phase, as a killed run would.
inline constexpr const char kTestStopAfterRenamesKey[] = "postupdate_test_stop_after_renames";
// Test-only setting, likewise: the program stops itself (SIGSTOP) once after this many renames of
// its commit phase, so that a test can act on a run in the middle of its commit.
inline constexpr const char kTestPauseAfterRenamesKey[] = "postupdate_test_pause_after_renames";

}  // namespace postupdate
