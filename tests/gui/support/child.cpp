/*
 * Builds the child's environment before forking, points its stdout and stderr at two pipes and
 * polls both until each reaches end of file; after that it reaps the child and decodes its status.
 * Both pipes are read in one loop because a child that fills one pipe while the parent waits on
 * the other would block for good.
 */
#include "child.hpp"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace ferlo::gui::test {

ChildResult run_child(const std::vector<std::string>& argv,
                      const std::map<std::string, std::string>& set,
                      const std::vector<std::string>& unset,
                      const std::optional<std::string>& working_folder) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    // Names in `set` are skipped here and appended below, so none appears twice; a name in both
    // `set` and `unset` ends up set.
    if (set.count(name) || std::find(unset.begin(), unset.end(), name) != unset.end()) continue;
    env.push_back(entry);
  }
  for (const auto& [k, v] : set) env.push_back(k + "=" + v);

  int out_pipe[2];
  int err_pipe[2];
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) std::abort();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out_pipe[1], STDOUT_FILENO);
    ::dup2(err_pipe[1], STDERR_FILENO);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    // A folder that cannot be entered shows up as exit code 126, a program that cannot be run as
    // 127.
    if (working_folder && ::chdir(working_folder->c_str()) != 0) ::_exit(126);
    std::vector<char*> args;
    // execve does not search PATH, so argv[0] has to be a path.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ChildResult r;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_fds = 2;
  char buf[4096];
  while (open_fds > 0) {
    if (::poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
      } else {
        ::close(fds[i].fd);
        // poll ignores negative descriptors, so index 0 goes on meaning stdout and 1 stderr.
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

}  // namespace ferlo::gui::test
