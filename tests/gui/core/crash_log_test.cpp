// Crash records: their bytes, and real failures in child processes.
#include "bin/gui/crash_log.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "support/child.hpp"

namespace ferlo::gui {
namespace {

namespace fs = std::filesystem;

// Checks crash records first as exact bytes from the formatter, then as what a really failing
// process leaves behind. The process tests start FERLO_CRASH_TRIGGER as a child, with HOME set to
// a freshly emptied directory, then compare the signal that ended it, its standard error and the
// text of crash.log. kRecord is the shared pattern for one whole record, so a change of layout has
// to be made both there and in the literal strings. A Home must exist before its child starts and
// stay alive until the log has been read.
TEST(CrashRecord, TheRecordsBytes) {
  EXPECT_EQ(format_crash_record("panicked at src/a.cpp:10:5:\nno nodes", std::nullopt, 1700000000,
                                "linux"),
            "\n===============================================\n"
            "ferlo 1.0.1.171 (641adfd)\n"
            "at            1700000000 (unix seconds)\n"
            "os            linux\n"
            "running       nothing -- crashed outside a job\n"
            "panic         panicked at src/a.cpp:10:5:\nno nodes\n");
  // Without a time the "at" line is left out altogether, and a job text starts on the line after
  // "running" with its own breaks and spaces kept.
  EXPECT_EQ(format_crash_record("panicked at x:1:2", std::string_view("Thin\n  points  12"),
                                std::nullopt, "windows"),
            "\n===============================================\n"
            "ferlo 1.0.1.171 (641adfd)\n"
            "os            windows\n"
            "running\nThin\n  points  12\n"
            "panic         panicked at x:1:2\n");
  // An empty message adds neither a colon nor a line break after the column, here 7:0.
  EXPECT_EQ(panic_message({"src/b.cpp", 7, 0, {}}), "panicked at src/b.cpp:7:0");
  EXPECT_EQ(panic_message({{}, 0, 0, "boom"}), "panicked at unknown:0:0:\nboom");
}

// The path depends only on the process id, so two Homes alive at once in one process would share a
// directory, and the second constructor would empty the first.
struct Home {
  fs::path path = fs::temp_directory_path() / ("ferlo-crash-" + std::to_string(::getpid()));
  Home() {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~Home() { fs::remove_all(path); }
  fs::path log() const { return path / ".ferlo" / "crash.log"; }
};

// A log that was never written reads as an empty string, so its absence shows up as a failed match
// rather than as an exception.
std::string read_text(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The job argument is passed on only when it has text; without it the child has no running job and
// the record says so.
test::ChildResult crash(const Home& home, const std::string& kind, const std::string& job = {}) {
  std::vector<std::string> argv{FERLO_CRASH_TRIGGER, kind};
  if (!job.empty()) argv.push_back(job);
  return test::run_child(argv, {{"HOME", home.path.string()}}, {"USERPROFILE"});
}

// Used with regex_match, so nothing may stand before or after the record. The job text and the
// message use [\s\S] because a dot does not match a line break.
const std::regex kRecord(
    "\n={47}\nferlo 1\\.0\\.1\\.171 \\(641adfd\\)\nat {12}[0-9]+ \\(unix seconds\\)\n"
    "os {12}linux\n(running {7}nothing -- crashed outside a job\n|running\n[\\s\\S]*\n)"
    "panic {9}panicked at [^\n]*:[0-9]+:[0-9]+(:\n[\\s\\S]*)?\n");

TEST(CrashHook, APanicDuringAJobLeavesOneRecordInTheLogAndOnStandardError) {
  Home home;
  const std::string job = "Thin\n  input   /data/site.laz\n  ->      /data/site_thinned.laz";
  const test::ChildResult r = crash(home, "panic", job);
  EXPECT_EQ(r.signal, SIGABRT);
  const std::string log = read_text(home.log());
  EXPECT_EQ(r.err, log);
  EXPECT_TRUE(std::regex_match(log, kRecord)) << log;
  // kRecord accepts any text after "running", so the exact job text and its place before the panic
  // line are checked here.
  EXPECT_NE(log.find("\nrunning\n" + job + "\npanic         panicked at "), std::string::npos)
      << log;
  EXPECT_NE(log.find("crash_trigger.cpp:"), std::string::npos);
  EXPECT_NE(log.find(":\nthe cloth has no nodes\n"), std::string::npos) << log;

  // A second failure appends a second record.
  const test::ChildResult again = crash(home, "panic-quiet");
  // The same Home serves both children, so the first record must still be there byte for byte,
  // followed by exactly what the second child printed.
  EXPECT_EQ(read_text(home.log()), log + again.err);
  EXPECT_TRUE(std::regex_match(again.err, kRecord)) << again.err;
  EXPECT_NE(again.err.find("running       nothing -- crashed outside a job\n"), std::string::npos);
  // Without a message the panic line ends with the column.
  EXPECT_TRUE(std::regex_search(again.err, std::regex(":[0-9]+:[0-9]+\n$"))) << again.err;
}

// The failing thread holds the running-job text's lock: the hook must not wait for it, and
// writes its record without the text.
TEST(CrashHook, AFailureWhileTheJobTextIsLockedStillWritesItsRecord) {
  Home home;
  const test::ChildResult r = crash(home, "panic-holding-job-lock", "Thin\n  input   /data/a.laz");
  EXPECT_EQ(r.signal, SIGABRT);  // SIGALRM would mean the hook waited for the lock
  const std::string log = read_text(home.log());
  EXPECT_TRUE(std::regex_match(log, kRecord)) << log;
  // Both forms of the "running" line satisfy kRecord, so the missing job text needs a check of its
  // own.
  EXPECT_EQ(log.find("/data/a.laz"), std::string::npos) << log;
  EXPECT_NE(log.find(":\nthe job text is locked\n"), std::string::npos) << log;
  EXPECT_EQ(r.err, log);
}

TEST(CrashHook, EveryKindOfFailureReachesTheHook) {
  struct Case {
    const char* kind;
    int signal;
    const char* message;
  };
  const Case cases[] = {
      {"segv", SIGSEGV, "panicked at unknown:0:0:\nsignal SIGSEGV"},
      {"abort", SIGABRT, "panicked at unknown:0:0:\nsignal SIGABRT"},
      {"terminate", SIGABRT,
       "panicked at unknown:0:0:\nuncaught exception: grid index out of range"},
      {"qfatal", SIGABRT, ":0:\nscene graph lost its context\n"},
  };
  for (const Case& c : cases) {
    // A new Home in each round empties the log, which keeps the whole-file match to one record.
    Home home;
    const test::ChildResult r = crash(home, c.kind);
    EXPECT_EQ(r.signal, c.signal) << c.kind;
    const std::string log = read_text(home.log());
    EXPECT_TRUE(std::regex_match(log, kRecord)) << c.kind << "\n" << log;
    EXPECT_NE(log.find(c.message), std::string::npos) << c.kind << "\n" << log;
    // Standard error has the record, after anything the earlier handler printed.
    EXPECT_NE(r.err.find(log), std::string::npos) << c.kind << "\n" << r.err;
  }
}

TEST(StrictQmlMessages, ABrokenQmlContractIsACrashAndAPlatformNoteIsNot) {
  Home home;
  const test::ChildResult loop = crash(home, "binding-loop");
  EXPECT_EQ(loop.signal, SIGABRT);
  const std::string log = read_text(home.log());
  EXPECT_TRUE(std::regex_match(log, kRecord)) << log;
  EXPECT_NE(log.find(":\nqrc:/Ferlo/Main.qml:12:5: QML Item: Binding loop detected for property"),
            std::string::npos)
      << log;
  // Run in the same Home as the binding loop, so an unchanged log at the end shows that the note
  // added no record.
  const test::ChildResult note = crash(home, "platform-note");
  EXPECT_EQ(note.exit_code, 0) << note.err;
  EXPECT_NE(note.err.find("propagateSizeHints"), std::string::npos);
  EXPECT_EQ(read_text(home.log()), log);
}

// A FIFO where crash.log should be: with no reader, opening it for writing would block for
// ever; with one, the record would vanish into it. Either way only standard error gets it.
TEST(CrashHook, AFifoInPlaceOfTheLogIsPassedOver) {
  for (bool reader : {false, true}) {
    SCOPED_TRACE(reader ? "with a reader" : "without a reader");
    Home home;
    fs::create_directories(home.log().parent_path());
    ASSERT_EQ(::mkfifo(home.log().c_str(), 0600), 0);
    // With O_NONBLOCK, opening the read end returns at once although nobody is writing yet; a
    // plain open would hang the test itself.
    const int fd = reader ? ::open(home.log().c_str(), O_RDONLY | O_NONBLOCK) : -1;
    const test::ChildResult r = crash(home, "panic");
    EXPECT_EQ(r.signal, SIGABRT);  // SIGALRM would mean the hook waited on the FIFO
    EXPECT_TRUE(std::regex_match(r.err, kRecord)) << r.err;
    EXPECT_TRUE(fs::is_fifo(home.log()));
    if (fd >= 0) {
      char byte = 0;
      // With the child gone there is no writer, so read reports end of file as 0; a result of 1
      // would be a byte of the record.
      EXPECT_LE(::read(fd, &byte, 1), 0);  // nothing was written into it
      ::close(fd);
    }
  }
}

TEST(CrashHook, WithoutAHomeOnlyStandardErrorGetsTheRecord) {
  // Here the directory is the child's working directory, not its home. It must stay empty, which
  // rules out a log written to a relative path instead.
  Home cwd;
  const test::ChildResult r = test::run_child({FERLO_CRASH_TRIGGER, "panic"}, {},
                                              {"HOME", "USERPROFILE"}, cwd.path.string());
  EXPECT_EQ(r.signal, SIGABRT);
  EXPECT_TRUE(std::regex_match(r.err, kRecord)) << r.err;
  EXPECT_TRUE(fs::is_empty(cwd.path));
}

}  // namespace
}  // namespace ferlo::gui
