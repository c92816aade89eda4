// Fakes of the core's services, answering from what the test put in them.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "bin/gui/services.hpp"

namespace ferlo::gui::test {

// Starts with no variables, so nothing from the real environment reaches the code under test. A
// variable stored as "" is returned as an empty string, which differs from one that is absent.
class FakeEnvironment final : public Environment {
 public:
  std::map<std::string, std::string> vars;
  std::optional<std::string> get(const char* name) const override {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  }
};

// Time stands still until the test assigns `seconds`; nullopt makes the clock give no time at all.
class FakeClock final : public Clock {
 public:
  std::optional<int64_t> seconds = 1700000000;
  std::optional<int64_t> unix_seconds() const override { return seconds; }
};

class FakePlatform final : public PlatformFacts {
 public:
  unsigned processors = 12;
  std::optional<std::filesystem::path> exe_folder;
  std::filesystem::path working = "/";
  unsigned logical_processors() const override { return processors; }
  std::optional<std::filesystem::path> executable_folder() const override { return exe_folder; }
  std::filesystem::path working_folder() const override { return working; }
  std::string os_word() const override { return "linux"; }
};

// Records every request; answers from a queue (an empty answer is a cancel, and so is an
// empty queue).
class FakeFileDialogs final : public FileDialogs {
 public:
  enum class Kind { Open, OpenMany, Save };
  struct Call {
    Kind kind;
    FileDialogRequest request;
  };
  std::vector<Call> calls;
  // Requests of every kind take from this one queue, so answers must be pushed in the order the
  // dialogs will open.
  std::deque<QStringList> answers;  // an empty list cancels

  // Only the first path of the answer is used; further ones in the same list are dropped.
  std::optional<QString> open_file(const FileDialogRequest& r) override {
    auto a = next(Kind::Open, r);
    if (!a || a->isEmpty()) return std::nullopt;
    return a->front();
  }
  std::optional<QStringList> open_files(const FileDialogRequest& r) override {
    return next(Kind::OpenMany, r);
  }
  std::optional<QString> save_file(const FileDialogRequest& r) override {
    auto a = next(Kind::Save, r);
    if (!a || a->isEmpty()) return std::nullopt;
    return a->front();
  }

 private:
  // The request is recorded before the queue is looked at, so a cancelled dialog still appears in
  // `calls`. An empty list uses up its turn: with {} and then {a} queued, the first request is
  // cancelled and the second gets a.
  std::optional<QStringList> next(Kind kind, const FileDialogRequest& r) {
    calls.push_back({kind, r});
    if (answers.empty()) return std::nullopt;
    QStringList a = std::move(answers.front());
    answers.pop_front();
    if (a.isEmpty()) return std::nullopt;
    return a;
  }
};

class FakeLauncher final : public Launcher {
 public:
  bool works = true;
  std::vector<std::filesystem::path> opened;
  // The folder is recorded even when `works` is false, so a test can check what a failed launch
  // tried to open.
  bool open_folder(const std::filesystem::path& folder) override {
    opened.push_back(folder);
    return works;
  }
};

class FakeWindowControl final : public WindowControl {
 public:
  // A default QSizeF is invalid (-1 by -1) until the test or the code under test sets a size.
  QSizeF size;
  int resizes = 0;
  int redraws = 0;
  QSizeF logical_size() const override { return size; }
  void set_logical_size(QSizeF s) override {
    size = s;
    // Counts calls, not changes: setting the same size again adds one too.
    ++resizes;
  }
  void request_redraw() override { ++redraws; }
};

// Services made of fakes; the catalogue has 219 entries and 89 zones.
struct FakeServices {
  // The fakes are shared, so what a test changes through these pointers after services() reaches
  // the code that holds the result. Copies of this struct share the same fakes as well.
  std::shared_ptr<FakeEnvironment> env = std::make_shared<FakeEnvironment>();
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<FakePlatform> platform = std::make_shared<FakePlatform>();
  std::shared_ptr<FakeFileDialogs> dialogs = std::make_shared<FakeFileDialogs>();
  std::shared_ptr<FakeLauncher> launcher = std::make_shared<FakeLauncher>();

  Services services() const {
    return {env,     clock,    platform,
            dialogs, launcher, {[] { return size_t{219}; }, [] { return size_t{89}; }}};
  }
};

}  // namespace ferlo::gui::test
