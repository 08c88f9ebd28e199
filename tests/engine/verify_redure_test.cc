/*
 * Tests the Verify engine's Redure and Update runs against a hash list file and one or more base
 * directory trees. They check return codes, per-file result lines, recorded state events and what
 * the list file holds afterwards. RedureTest names a temporary list file and records events.
 * ShortcutTest and FailingFileTest route file access to a fake file system so that open counts and
 * open, read, listing or temporary-file errors can be staged; UpdateTest uses real files. Each
 * test writes the list, fills the trees, sets base directories and options, runs the engine, then
 * reads results through the hash list, the recorder or the list file.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/command_fixtures.h"
#include "engine/event_recorder.h"
#include "engine/hash_item.h"
#include "engine/hash_list.h"
#include "engine/verify.h"
#include "helpers/fake_file_system.h"
#include "helpers/temp_dir.h"
#include "platform/file_system.h"
#include "support/base64.h"
#include "support/date_time.h"
#include "support/md4.h"

namespace hv {
namespace {

using testing::EventRecorder;
using testing::FakeFileSystem;
using testing::TempDir;
using testing::FakeTree;
using testing::kBom;
using testing::kTime1;
using testing::kTime2;
using testing::LineOf;
using testing::Lines;
using testing::ListText;
using testing::Md4Base64;
using testing::ReadFile;
using testing::SetModified;
using testing::Tree;
using testing::kNoTime;

class RedureTest : public ::testing::Test {
 protected:
  RedureTest() {
    engine_.Clear();
    // Every test's list lives at list.txt in list_dir_; ListName reads the name back from the
    // engine, so expectations use the engine's own spelling of the path.
    engine_.SetHashesFileName(list_dir_.File("list.txt"));
  }

  std::string ListName() const { return engine_.HashesFileName(); }
  void WriteList(const Lines& lines) { list_dir_.Write("list.txt", ListText(lines)); }

  // The result list as short result lines.
  Lines Results() {
    Lines lines;
    HashList& list = engine_.GetHashList();
    // MatchOutput(false) gives the short form, e.g. MATCHED\t"a.txt", taken in the hash list's own
    // order.
    for (int i = 0; i < list.Count(); ++i) lines.push_back(list.Items(i).MatchOutput(false));
    return lines;
  }
  // Linear search with an exact string comparison, so "sub\\b.txt" and "sub/b.txt" differ; returns
  // nullptr when no item has that path.
  const HashItem* Entry(std::string_view path) {
    HashList& list = engine_.GetHashList();
    for (int i = 0; i < list.Count(); ++i) {
      if (list.Items(i).Path() == path) return &list.Items(i);
    }
    return nullptr;
  }
  Lines FileErrors() const { return recorder_.Summaries(vstFileError); }
  // True once the run reached the comparison stage; runs ending with 102, or aborted during the
  // scan, never reach it.
  bool Compared() const { return recorder_.Count(vstComparingHashlists) > 0; }

  // Declaration order matters: recorder_ is built from engine_, so engine_ must be declared before
  // it.
  TempDir list_dir_;
  Verify engine_;
  EventRecorder recorder_{engine_};
};

TEST_F(RedureTest, UnchangedTreeMatchesEverything) {
  Tree tree;
  tree.Write("a.txt", "a");
  tree.Write("sub/b.txt", "bb");
  WriteList({LineOf("a.txt", "a", kTime1), LineOf("sub\\b.txt", "bb", kTime1)});
  engine_.BaseDirectories().push_back(tree.root());

  EXPECT_EQ(engine_.Redure(), 0);

  // The trace fixes the stage order: load, sort the list, one processing and progress pair per
  // file, compare, sort and write results, then one match line per entry and the statistics.
  EXPECT_EQ(recorder_.Trace(false),
            (Lines{"vstLoadingHashFile " + ListName(), "vstProgressDone", "vstSortingHashlist",
                   "vstProcessingFile a.txt", "vstProgressDone", "vstProcessingFile sub\\b.txt",
                   "vstProgressDone", "vstComparingHashlists", "vstSortingResults", "vstWritingResults",
                   "vstMatchOutput MATCHED\t\"a.txt\"", "vstMatchOutput MATCHED\t\"sub\\b.txt\"",
                   "vstMatchStats 2 0 0 0 0 0"}));
}

TEST_F(RedureTest, ChangedNewAndRemovedFiles) {
  Tree tree;
  tree.Write("a.txt", "a");
  tree.Write("b.txt", "B");
  tree.Write("c.txt", "c");
  WriteList({LineOf("a.txt", "a", kTime1), LineOf("b.txt", "b", kTime2), LineOf("d.txt", "d", kTime1)});
  engine_.BaseDirectories().push_back(tree.root());

  // 1 means differences were found; Redure only reads the list, so its text stays the same byte
  // for byte.
  EXPECT_EQ(engine_.Redure(), 1);
  EXPECT_EQ(Results(), (Lines{"MATCHED\t\"a.txt\"", "CHANGED\t\"b.txt\"", "ADDED\t\"c.txt\"", "DELETED\t\"d.txt\""}));
  // Verify leaves the file alone.
  EXPECT_EQ(ReadFile(ListName()),
            ListText({LineOf("a.txt", "a", kTime1), LineOf("b.txt", "b", kTime2), LineOf("d.txt", "d", kTime1)}));

  // However often a run meets a new path, it is one entry: the file met last
  // stands for it. Of new files of one content, the first in path order is
  // the rename, whichever the scan met first.
  Tree second;
  // z.txt here and 0.txt in third both hold "d", the content of the deleted d.txt, while c.txt
  // reappears with other content.
  second.Write("c.txt", "other c");
  second.Write("z.txt", "d");
  Tree third;
  third.Write("0.txt", "d");
  for (const bool timestamps : {true, false}) {
    SCOPED_TRACE(timestamps);
    engine_.SetUseTimestamp(timestamps);
    // The same tree listed twice still yields one entry per path and the same four results.
    engine_.BaseDirectories() = {tree.root(), tree.root()};
    EXPECT_EQ(engine_.Redure(), 1);
    EXPECT_EQ(Results(),
              (Lines{"MATCHED\t\"a.txt\"", "CHANGED\t\"b.txt\"", "ADDED\t\"c.txt\"", "DELETED\t\"d.txt\""}));
    engine_.BaseDirectories() = {tree.root(), second.root(), third.root()};
    EXPECT_EQ(engine_.Redure(), 1);
    // 0.txt sorts before z.txt, so it becomes the rename of d.txt and z.txt a copy, although third
    // is scanned after second; c.txt stays ADDED since the list never had it.
    EXPECT_EQ(Results(), (Lines{"RENAMED\t\"0.txt\"\tfrom\t\"d.txt\"", "MATCHED\t\"a.txt\"", "CHANGED\t\"b.txt\"",
                                "ADDED\t\"c.txt\"", "COPIED\t\"z.txt\"\tfrom\t\"d.txt\""}));
    // c.txt exists in tree and in second; the later base directory wins, so the entry's base is
    // second's root with a trailing slash.
    EXPECT_EQ(Entry("c.txt")->BasePath(), second.root() + "/");
  }
}

TEST_F(RedureTest, EmptyListOfBaseDirectoriesGives102WithoutComparison) {
  WriteList({LineOf("a.txt", "a", kTime1)});
  // 102 comes before any comparison, and the result list stays empty even though the list file has
  // a line.
  EXPECT_EQ(engine_.Redure(), 102);
  EXPECT_FALSE(Compared());
  EXPECT_EQ(engine_.GetHashList().Count(), 0);
}

TEST_F(RedureTest, MissingBaseDirectoryReportsEveryEntryDeleted) {
  TempDir empty;
  WriteList({LineOf("a.txt", "a", kTime1), LineOf("b.txt", "b", kTime1)});
  engine_.BaseDirectories().push_back(empty.File("missing"));

  // Unlike Update, which throws EFOpenError for a missing base, Redure treats it as an empty tree
  // and reports every entry DELETED with code 1.
  EXPECT_EQ(engine_.Redure(), 1);
  EXPECT_EQ(Results(), (Lines{"DELETED\t\"a.txt\"", "DELETED\t\"b.txt\""}));
}

TEST_F(RedureTest, ExcludedEntryIsNeitherCheckedNorReported) {
  Tree tree;
  tree.Write("a.txt", "a");
  tree.Write("x.log", "changed");
  WriteList({LineOf("a.txt", "a", kTime1), LineOf("x.log", "x", kTime1), LineOf("y.log", "y", kTime1)});
  engine_.BaseDirectories().push_back(tree.root());
  engine_.AddIncludeExcludeMask("*.log", iemExclude);

  // x.log differs and y.log is missing, yet both match the exclude mask, so neither counts and the
  // run gives 0.
  EXPECT_EQ(engine_.Redure(), 0);
  EXPECT_EQ(Results(), (Lines{"MATCHED\t\"a.txt\""}));
}

// Timestamp shortcut: the fake counts the opens, so "not read" can be seen.
class ShortcutTest : public RedureTest {
 protected:
  ShortcutTest() { engine_.BaseDirectories().push_back(tree_.root()); }

  // The list says "old" with kTime1; the file now holds "new" (same size).
  FakeFileSystem::Entry& ChangedFileAt(int64_t modified_ms) {
    // "old" and "new" have the same length, so only the date decides; MATCHED with open_calls 0
    // proves the content was never read.
    fs_.AddFile(ListName(), ListText({LineOf("a.txt", "old", kTime1)}));
    return tree_.Add("a.txt", "new", modified_ms);
  }

  // fs_ is declared first because scope_ and tree_ both take it.
  FakeFileSystem fs_;
  platform::ScopedFileSystem scope_{fs_};
  FakeTree tree_{fs_};
};

TEST_F(ShortcutTest, EqualTimeAndSizeMatchWithoutReadingAtPrecision0) {
  FakeFileSystem::Entry& file = ChangedFileAt(kTime1);
  // At the default precision, equal milliseconds and equal size accept the file unread, so the
  // differing content goes unseen.
  EXPECT_EQ(engine_.Redure(), 0);
  EXPECT_EQ(Results(), (Lines{"MATCHED\t\"a.txt\""}));
  EXPECT_EQ(file.open_calls, 0);
}

TEST_F(ShortcutTest, WithoutTimestampsEveryFileIsRead) {
  FakeFileSystem::Entry& file = ChangedFileAt(kTime1);
  engine_.SetUseTimestamp(false);
  // With timestamps off the date is ignored and reading the content reveals the change.
  EXPECT_EQ(engine_.Redure(), 1);
  EXPECT_EQ(Results(), (Lines{"CHANGED\t\"a.txt\""}));
  EXPECT_EQ(file.open_calls, 1);
}

TEST_F(ShortcutTest, OneMillisecondApartIsReadAtPrecision0) {
  FakeFileSystem::Entry& file = ChangedFileAt(kTime1 + 1);
  // At precision 0 a difference of one millisecond already forces the read.
  EXPECT_EQ(engine_.Redure(), 1);
  EXPECT_EQ(file.open_calls, 1);
}

TEST_F(ShortcutTest, Precision2000AcceptsUpToTwoSecondsEitherWay) {
  // Bounds are inclusive: offsets of exactly ±2000 and 1234 are accepted, while ±2001 in the next
  // loop is read and found changed; each pass calls ChangedFileAt again and checks the entry it
  // returns.
  for (const int64_t offset : {int64_t{2000}, int64_t{-2000}, int64_t{1234}}) {
    FakeFileSystem::Entry& file = ChangedFileAt(kTime1 + offset);
    engine_.SetTimestampPrecision(2000);
    EXPECT_EQ(engine_.Redure(), 0) << offset;
    EXPECT_EQ(file.open_calls, 0) << offset;
  }
  for (const int64_t offset : {int64_t{2001}, int64_t{-2001}}) {
    FakeFileSystem::Entry& file = ChangedFileAt(kTime1 + offset);
    engine_.SetTimestampPrecision(2000);
    EXPECT_EQ(engine_.Redure(), 1) << offset;
    EXPECT_EQ(file.open_calls, 1) << offset;
  }
}

TEST_F(ShortcutTest, NegativePrecisionNeverTakesTheShortcut) {
  FakeFileSystem::Entry& file = ChangedFileAt(kTime1);
  // -1 disables the shortcut even when the times are identical.
  engine_.SetTimestampPrecision(-1);
  EXPECT_EQ(engine_.Redure(), 1);
  EXPECT_EQ(Results(), (Lines{"CHANGED\t\"a.txt\""}));
  EXPECT_EQ(file.open_calls, 1);
}

TEST_F(ShortcutTest, DifferentSizeIsRead) {
  fs_.AddFile(ListName(), ListText({LineOf("a.txt", "old", kTime1)}));
  // "longer" is six bytes against three, so the size alone forces the read whatever the date.
  FakeFileSystem::Entry& file = tree_.Add("a.txt", "longer", kTime1);
  EXPECT_EQ(engine_.Redure(), 1);
  EXPECT_EQ(file.open_calls, 1);
}

TEST_F(ShortcutTest, EntryWithoutDateIsAlwaysRead) {
  fs_.AddFile(ListName(), ListText({LineOf("a.txt", "same", kNoTime)}));
  FakeFileSystem::Entry& file = tree_.Add("a.txt", "same", kTime1);
  // Even a precision of 2000000000 ms cannot accept an entry without a date, so the file is read,
  // matches, and the entry takes the file's date.
  engine_.SetTimestampPrecision(2000000000);
  EXPECT_EQ(engine_.Redure(), 0);
  EXPECT_EQ(file.open_calls, 1);
  // The entry took the file's date.
  EXPECT_EQ(DateTimeToMilliseconds(Entry("a.txt")->Date()),
            DateTimeToMilliseconds(DateTimeFromUnixMilliseconds(kTime1)));
}

TEST_F(ShortcutTest, FileWhoseTimeIsUnknownIsAlwaysRead) {
  fs_.AddFile(ListName(), ListText({LineOf("a.txt", "same", kTime1)}));
  // Before 1601: no date can hold it.
  FakeFileSystem::Entry& file = tree_.Add("a.txt", "same", -12000000000000);
  // The huge precision shows the read is forced by the file's unrepresentable time, not by the
  // distance between times.
  engine_.SetTimestampPrecision(2000000000);
  EXPECT_EQ(engine_.Redure(), 0);
  EXPECT_EQ(file.open_calls, 1);
}

TEST_F(ShortcutTest, AcceptedFileKeepsItsStoredEntry) {
  fs_.AddFile(ListName(), ListText({LineOf("a.txt", "same", kTime1)}));
  tree_.Add("a.txt", "same", kTime1 + 500);
  // 500 ms apart within a precision of 1000: the file is accepted unread, and Update writes back
  // the stored kTime1, not the file's time.
  engine_.SetTimestampPrecision(1000);
  EXPECT_EQ(engine_.Update(), 0);
  EXPECT_EQ(FakeFileSystem::ContentsOf(*fs_.Find(ListName()), 0, 10000),
            ListText({LineOf("a.txt", "same", kTime1)}));
}

TEST_F(ShortcutTest, RehashedEqualFileTakesTheNewDateAndBase) {
  // kTime2 in the list against kTime1 on disk at precision 0 forces a read; equal content still
  // gives MATCHED, and the rewritten entry carries the file's date and its base.
  fs_.AddFile(ListName(), ListText({LineOf("a.txt", "same", kTime2)}));
  tree_.Add("a.txt", "same", kTime1);
  EXPECT_EQ(engine_.Update(), 0);
  EXPECT_EQ(Results(), (Lines{"MATCHED\t\"a.txt\""}));
  EXPECT_EQ(Entry("a.txt")->BasePath(), tree_.root() + "/");
  EXPECT_EQ(FakeFileSystem::ContentsOf(*fs_.Find(ListName()), 0, 10000),
            ListText({LineOf("a.txt", "same", kTime1)}));
}

// Per-file results and what Update leaves, with files that cannot be read.
class FailingFileTest : public RedureTest {
 protected:
  // Every file is read, so that the failures happen.
  FailingFileTest() { engine_.SetUseTimestamp(false); }

  std::string ListContents() { return FakeFileSystem::ContentsOf(*fs_.Find(ListName()), 0, 100000); }

  // fs_ comes first because scope_, first_ and second_ all take it; first_ and second_ serve as
  // two separate base directories.
  FakeFileSystem fs_;
  platform::ScopedFileSystem scope_{fs_};
  FakeTree first_{fs_};
  FakeTree second_{fs_};
};

// A file that could not be read shows only its error: never MATCHED,
// DELETED or the source of a rename, but still there, so a new file of its
// content is a copy of it. Everything else is shown, and 103 still tells.
TEST_F(FailingFileTest, AFileErrorHidesNoOtherResult) {
  // z_line is kept as a string so Update's output can be checked for the untouched old entry of
  // the unreadable file.
  const std::string z_line = LineOf("z.txt", "zz", kTime2);
  const std::string list = ListText({LineOf("a.txt", "a", kTime1), LineOf("b.txt", "b", kTime1),
                                     LineOf("gone.txt", "g", kTime1), z_line});
  // Each pass clears the recorder and adds the list and files again, so Redure and Update start
  // from the same state.
  for (const bool update : {false, true}) {
    recorder_.Clear();
    fs_.AddFile(ListName(), list);
    first_.Add("a.txt", "A", kTime2);
    first_.Add("b.txt", "b");
    first_.Add("n.txt", "zz");
    // EACCES on open makes z.txt the one failing file; its error summary carries EFOpenError and
    // the errno text.
    first_.Add("z.txt", "zz").open_error = EACCES;
    engine_.BaseDirectories() = {first_.root()};

    // Both runs give 103 despite the differences; here the failing z.txt comes after the changed
    // a.txt, and FailedFileFollowedByChangedOneCompares shows the reverse order giving 1.
    EXPECT_EQ(update ? engine_.Update() : engine_.Redure(), 103);
    EXPECT_EQ(FileErrors(), (Lines{first_.Path("z.txt") + ": EFOpenError: Cannot open file \"" +
                                   first_.Path("z.txt") + "\". Permission denied"}));
    EXPECT_EQ(Results(), (Lines{"CHANGED\t\"a.txt\"", "MATCHED\t\"b.txt\"", "DELETED\t\"gone.txt\"",
                                "COPIED\t\"n.txt\"\tfrom\t\"z.txt\""}));
    // The six fields add up to 4, one per shown result; z.txt adds to none of them.
    EXPECT_EQ(recorder_.Summaries(vstMatchStats), (Lines{"1 0 1 1 1 0"}));
    // Update stores a.txt's new content and date, adds n.txt with the default kTime1, drops
    // gone.txt and keeps z_line as it was.
    EXPECT_EQ(ListContents(), update ? ListText({LineOf("a.txt", "A", kTime2), LineOf("b.txt", "b", kTime1),
                                                 LineOf("n.txt", "zz", kTime1), z_line})
                                     : list);
  }
}

// Nothing below a directory that cannot be listed is DELETED: its entries
// are kept, exactly those whose path starts with that directory's.
TEST_F(FailingFileTest, EntriesBelowAnUnreadableDirectoryAreKept) {
  // Only these two start with "sub\\"; "Sub\\y.txt" differs in case, and "sub.txt" and
  // "suba\\w.txt" share just the letters "sub".
  const Lines kept = {LineOf("sub\\deep\\z.txt", "z", kTime1), LineOf("sub\\x.txt", "x", kTime1)};
  fs_.AddFile(ListName(), ListText({kept[0], LineOf("Sub\\y.txt", "y", kTime1), LineOf("sub.txt", "s", kTime1),
                                    kept[1], LineOf("suba\\w.txt", "w", kTime1)}));
  // Listing sub fails with EACCES, reported as EInOutError; sub.txt and suba are readable
  // neighbours that must not be swept in.
  fs_.AddDirectory(first_.Path("sub")).list_error = EACCES;
  first_.Add("sub.txt", "s");
  fs_.AddDirectory(first_.Path("suba"));
  first_.Add("suba/w.txt", "w");
  first_.Add("t.txt", "x");
  engine_.BaseDirectories().push_back(first_.root());

  // The listing error is reported, yet Update returns 1, not 103, and still rewrites the list.
  EXPECT_EQ(engine_.Update(), 1);
  EXPECT_EQ(FileErrors(), (Lines{first_.Path("sub") + ": EInOutError: Permission denied"}));
  EXPECT_EQ(Results(), (Lines{"MATCHED\t\"sub.txt\"", "DELETED\t\"Sub\\y.txt\"", "MATCHED\t\"suba\\w.txt\"",
                              "COPIED\t\"t.txt\"\tfrom\t\"sub\\x.txt\""}));
  // Both entries below sub survive unchanged, Sub\\y.txt is dropped and t.txt added.
  EXPECT_EQ(ListContents(), ListText({LineOf("sub.txt", "s", kTime1), kept[0], kept[1],
                                      LineOf("suba\\w.txt", "w", kTime1), LineOf("t.txt", "x", kTime1)}));
}

TEST_F(FailingFileTest, FailedFileFollowedByChangedOneCompares) {
  fs_.AddFile(ListName(), ListText({LineOf("a.txt", "a", kTime1), LineOf("b.txt", "b", kTime1)}));
  first_.Add("a.txt", "a").open_error = EACCES;
  first_.Add("b.txt", "B", kTime2);
  engine_.BaseDirectories().push_back(first_.root());

  // a.txt fails first and b.txt then changes: the run gives 1, not 103, and the comparison still
  // runs.
  EXPECT_EQ(engine_.Redure(), 1);
  EXPECT_TRUE(Compared());
  EXPECT_EQ(Results(), (Lines{"CHANGED\t\"b.txt\""}));
}

TEST_F(FailingFileTest, FailedFileFollowedByNewOneInALaterBaseDirectoryCompares) {
  fs_.AddFile(ListName(), ListText({LineOf("a.txt", "a", kTime1)}));
  first_.Add("a.txt", "a").open_error = EACCES;
  second_.Add("n.txt", "n");
  engine_.BaseDirectories().push_back(first_.root());
  engine_.BaseDirectories().push_back(second_.root());

  // The failure in the first base does not stop the scan of the second; n.txt is ADDED, and the
  // failed a.txt gets no DELETED line.
  EXPECT_EQ(engine_.Redure(), 1);
  EXPECT_EQ(Results(), (Lines{"ADDED\t\"n.txt\""}));
}

TEST_F(FailingFileTest, ChangedFileFollowedByFailedOneGives103) {
  fs_.AddFile(ListName(), ListText({LineOf("a.txt", "a", kTime1)}));
  first_.Add("a.txt", "A", kTime2);
  second_.Add("b.txt", "b").open_error = EIO;
  engine_.BaseDirectories().push_back(first_.root());
  engine_.BaseDirectories().push_back(second_.root());

  // A change before the failure gives 103.
  EXPECT_EQ(engine_.Redure(), 103);
  EXPECT_EQ(Results(), (Lines{"CHANGED\t\"a.txt\""}));
}

TEST_F(FailingFileTest, FailedFileFollowedByUnchangedOneGives103) {
  fs_.AddFile(ListName(), ListText({LineOf("b.txt", "b", kTime1)}));
  first_.Add("a.txt", "a").open_error = EIO;
  second_.Add("b.txt", "b");
  engine_.BaseDirectories().push_back(first_.root());
  engine_.BaseDirectories().push_back(second_.root());

  // Nothing differs, yet the failure gives 103 and the comparison still runs.
  EXPECT_EQ(engine_.Redure(), 103);
  EXPECT_TRUE(Compared());
}

TEST_F(FailingFileTest, UpdateKeepsTheOldEntryOfAFileItCouldNotRead) {
  const std::string a_line = LineOf("a.txt", "a", kTime2);
  fs_.AddFile(ListName(), ListText({a_line, LineOf("b.txt", "b", kTime1), LineOf("gone.txt", "g", kTime1)}));
  // The open succeeds but a read fails, reported as EReadError rather than EFOpenError.
  first_.Add("a.txt", "changed", kTime1).fail_read_call = 1;
  first_.Add("b.txt", "b");
  first_.Add("c.txt", "c");
  engine_.BaseDirectories().push_back(first_.root());

  // 1, not 103: the failed a.txt is scanned before the new c.txt.
  EXPECT_EQ(engine_.Update(), 1);
  EXPECT_EQ(FileErrors(), (Lines{first_.Path("a.txt") + ": EReadError: Stream read error"}));
  // a_line survives with its old content and kTime2 although the file changed; gone.txt is dropped
  // and c.txt added.
  EXPECT_EQ(ListContents(), ListText({a_line, LineOf("b.txt", "b", kTime1), LineOf("c.txt", "c", kTime1)}));
  EXPECT_EQ(Results(), (Lines{"MATCHED\t\"b.txt\"", "ADDED\t\"c.txt\"", "DELETED\t\"gone.txt\""}));
}

TEST_F(FailingFileTest, UpdateWith103RewritesTheListKeepingTheFailedEntry) {
  const std::string a_line = LineOf("a.txt", "a", kTime2);
  fs_.AddFile(ListName(), ListText({LineOf("z.txt", "z", kTime1), a_line}));
  first_.Add("a.txt", "a").open_error = EACCES;
  engine_.BaseDirectories().push_back(first_.root());

  // A 103 run still writes: the new list drops the deleted z.txt and keeps a_line unchanged.
  EXPECT_EQ(engine_.Update(), 103);
  EXPECT_EQ(Results(), (Lines{"DELETED\t\"z.txt\""}));
  EXPECT_EQ(ListContents(), ListText({a_line}));
}

TEST_F(FailingFileTest, UpdateWithFullDiskLeavesTheOldList) {
  const std::string list = ListText({LineOf("a.txt", "a", kTime2)});
  fs_.AddFile(ListName(), list);
  first_.Add("a.txt", "a");
  // Creating the temporary file fails with ENOSPC, so Update throws EFCreateError before the
  // existing list is replaced.
  fs_.create_temporary_error = ENOSPC;
  engine_.BaseDirectories().push_back(first_.root());

  EXPECT_THROW(engine_.Update(), EFCreateError);
  EXPECT_EQ(ListContents(), list);
}

// Update on real files.
class UpdateTest : public RedureTest {
 protected:
  UpdateTest() { engine_.BaseDirectories().push_back(tree_.root()); }
  Tree tree_;
};

TEST_F(UpdateTest, CompletedRunRewritesTheListSorted) {
  tree_.Write("a.txt", "a");
  tree_.Write("b.txt", "B", kTime2);
  tree_.Write("c.txt", "c");
  tree_.Write("x.log", "x");
  // The list is unsorted and holds the excluded x.log; the rewrite comes out in path order,
  // without x.log, and with c.txt at the default kTime1.
  WriteList({LineOf("d.txt", "d", kTime1), LineOf("b.txt", "b", kTime1), LineOf("a.txt", "a", kTime1),
             LineOf("x.log", "x", kTime1)});
  engine_.AddIncludeExcludeMask("*.log", iemExclude);

  EXPECT_EQ(engine_.Update(), 1);
  EXPECT_EQ(Results(), (Lines{"MATCHED\t\"a.txt\"", "CHANGED\t\"b.txt\"", "ADDED\t\"c.txt\"", "DELETED\t\"d.txt\""}));
  EXPECT_EQ(ReadFile(ListName()),
            ListText({LineOf("a.txt", "a", kTime1), LineOf("b.txt", "B", kTime2), LineOf("c.txt", "c", kTime1)}));

  // The rewritten list matches the tree.
  recorder_.Clear();
  // A fresh Redure over the rewritten list counts all three files matched.
  EXPECT_EQ(engine_.Redure(), 0);
  EXPECT_EQ(recorder_.Summaries(vstMatchStats), (Lines{"3 0 0 0 0 0"}));
}

TEST_F(UpdateTest, UnchangedTreeGives0AndRewritesTheSameList) {
  tree_.Write("a.txt", "a");
  const std::string list = ListText({LineOf("a.txt", "a", kTime1)});
  list_dir_.Write("list.txt", list);
  EXPECT_EQ(engine_.Update(), 0);
  EXPECT_EQ(ReadFile(ListName()), list);
}

TEST_F(UpdateTest, DelayedAbortDuringTheScanLeavesTheFileAsItWas) {
  tree_.Write("a.txt", "A");
  tree_.Write("b.txt", "B");
  // The comment line and the \r\n ending make the byte-for-byte check below sensitive to any
  // rewrite.
  const std::string list = "; a comment\r\n" + LineOf("a.txt", "a", kTime1) + "\n";
  list_dir_.Write("list.txt", list);
  // Abort is requested from the state callback as b.txt starts; an abort during the scan ends
  // Update with 253, no comparison and no exception.
  recorder_.on_state = [&](Verify& sender, VerifyState state, const StateChangeObject* info) {
    if (state == vstProcessingFile && static_cast<const StateChangeFilename*>(info)->FileName() == "b.txt") {
      sender.Abort();
    }
  };

  EXPECT_EQ(engine_.Update(), 253);
  EXPECT_FALSE(Compared());
  EXPECT_EQ(ReadFile(ListName()), list);
}

TEST_F(UpdateTest, DelayedAbortWhileLoadingLeavesTheFileAsItWas) {
  tree_.Write("a.txt", "A");
  const std::string list = ListText({LineOf("a.txt", "a", kTime1)});
  list_dir_.Write("list.txt", list);
  recorder_.on_state = [&](Verify& sender, VerifyState state, const StateChangeObject*) {
    if (state == vstLoadingHashFile) sender.Abort();
  };

  // An abort while loading throws EDelayedAbort instead of returning 253, before any file is
  // processed.
  EXPECT_THROW(engine_.Update(), EDelayedAbort);
  EXPECT_EQ(recorder_.Count(vstProcessingFile), 0);
  EXPECT_EQ(ReadFile(ListName()), list);
}

TEST_F(UpdateTest, DelayedAbortDuringTheComparisonKeepsTheOldList) {
  tree_.Write("a.txt", "A", kTime2);
  const std::string list = ListText({LineOf("a.txt", "a", kTime1)});
  list_dir_.Write("list.txt", list);
  // The statistics come last; the abort check after them still stops the run.
  for (const VerifyState abort_at : {vstComparingHashlists, vstMatchStats}) {
    // abort_at is captured by reference and holds this pass's state; both stages end in
    // EDelayedAbort and leave the old list.
    recorder_.on_state = [&](Verify& sender, VerifyState state, const StateChangeObject*) {
      if (state == abort_at) sender.Abort();
    };
    EXPECT_THROW(engine_.Update(), EDelayedAbort);
    EXPECT_EQ(ReadFile(ListName()), list);
  }
}

TEST_F(UpdateTest, EmptyListOfBaseDirectoriesGives102AndDoesNotWrite) {
  // The leading spaces make the byte-for-byte check show that a 102 run never rewrites the file.
  const std::string list = "  " + LineOf("a.txt", "a", kTime1);
  list_dir_.Write("list.txt", list);
  engine_.BaseDirectories().clear();

  EXPECT_EQ(engine_.Update(), 102);
  EXPECT_FALSE(Compared());
  EXPECT_EQ(ReadFile(ListName()), list);
}

TEST_F(UpdateTest, MissingBaseDirectoryFailsBeforeAnythingIsWritten) {
  tree_.Write("a.txt", "a");
  const std::string list = ListText({LineOf("a.txt", "a", kTime1)});
  list_dir_.Write("list.txt", list);
  const std::string output = list_dir_.Write("out.txt", "old results");
  engine_.SetOutputFileName(output);
  const std::string missing = list_dir_.File("missing");
  engine_.BaseDirectories().push_back(missing);

  try {
    engine_.Update();
    FAIL() << "no exception";
  } catch (const EFOpenError& e) {
    // The message adds a trailing slash to the directory path and ends with the errno text.
    EXPECT_EQ(e.Message(), "Cannot open directory \"" + missing + "/\". No such file or directory");
  }
  EXPECT_EQ(ReadFile(ListName()), list);
  EXPECT_EQ(ReadFile(output), "old results");
  // No events at all: the base directories are checked before the list is loaded, so neither the
  // list nor the output file is touched.
  EXPECT_TRUE(recorder_.events().empty());
}

TEST_F(UpdateTest, BaseDirectoryThatIsAFileFails) {
  const std::string list = ListText({});
  list_dir_.Write("list.txt", list);
  const std::string file = tree_.Write("a.txt", "a");
  engine_.BaseDirectories().push_back(file);

  try {
    engine_.Update();
    FAIL() << "no exception";
  } catch (const EFOpenError& e) {
    // A regular file as base fails the same way, with the errno text Not a directory.
    EXPECT_EQ(e.Message(), "Cannot open directory \"" + file + "/\". Not a directory");
  }
  EXPECT_EQ(ReadFile(ListName()), list);
}

TEST_F(UpdateTest, MissingDirectoryBelowTheBaseFails) {
  const std::string list = ListText({});
  list_dir_.Write("list.txt", list);
  // The base becomes tree_'s root followed by |sub, which the test name calls a directory below
  // the base; no sub exists in tree_, so Update throws and the list is not written.
  engine_.BaseDirectories().back() = tree_.root() + "|sub";

  EXPECT_THROW(engine_.Update(), EFOpenError);
  EXPECT_EQ(ReadFile(ListName()), list);
}

TEST_F(UpdateTest, BadLineLeavesTheFileAsItWas) {
  tree_.Write("a.txt", "a");
  const std::string list = ListText({LineOf("a.txt", "a", kTime1), "not a hash-list line"});
  list_dir_.Write("list.txt", list);

  // One unparsable line throws EHashItemError during loading, and the list stays as it was.
  EXPECT_THROW(engine_.Update(), EHashItemError);
  EXPECT_EQ(ReadFile(ListName()), list);
}

TEST_F(UpdateTest, BuildThenUpdateThenVerify) {
  tree_.Write("a.txt", "a");
  tree_.Write("sub/b.txt", "b");
  // Build writes the list; an immediate Update reproduces it byte for byte, and Redure then
  // matches both files, sub\\b.txt listed with a backslash.
  EXPECT_EQ(engine_.Build(), 0);
  const std::string built = ReadFile(ListName());
  EXPECT_EQ(engine_.Update(), 0);
  EXPECT_EQ(ReadFile(ListName()), built);
  EXPECT_EQ(engine_.Redure(), 0);
  EXPECT_EQ(Results(), (Lines{"MATCHED\t\"a.txt\"", "MATCHED\t\"sub\\b.txt\""}));
}

}  // namespace
}  // namespace hv
