/*
 * Turns a page into a PNG by running a browser on it as a child process. snapshot_png writes the
 * page to a scratch folder, starts the browser with its output going to a log there, and polls
 * until it exits or the deadline passes. It then judges the run by exit status, picture and log,
 * and writes the picture to `out` only after these checks. The scratch folder goes when the call
 * ends, also by an exception, so everything needed from it is read before that.
 */
#include "preview/snapshot.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "base/error.h"
#include "inspect/export_gltf.h"
#include "inspect/index_reader.h"

extern char** environ;

namespace kesp {
namespace {

namespace fs = std::filesystem;

// stat follows symbolic links, so a link to a program counts. The regular-file test is needed
// because a folder that can be searched passes X_OK too.
bool executable(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// A folder of its own for one snapshot, removed with everything in it when done.
struct ScratchDir {
  std::string path;
  ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kesp_snapshot.XXXXXX";
    // mkdtemp writes the name it chose over the six X's, so it needs the string's own writable
    // buffer.
    if (!mkdtemp(pattern.data())) {
      throw Error("cannot make a scratch folder '" + pattern + "': " + errno_text());
    }
    path = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// The last lines of what the browser said, for an error message.
std::string tail_of(const std::string& path) {
  std::string text;
  try {
    text = read_file_bytes(path);
  } catch (const Error&) {
    return "";
  }
  while (!text.empty() && text.back() == '\n')
    text.pop_back();
  // Each step moves back to the previous newline, so six steps stop just before the sixth line
  // from the end. With fewer lines the search ends in npos and the whole text is returned.
  std::size_t at = text.size();
  for (int lines = 0; lines < 6 && at != std::string::npos && at > 0; ++lines) {
    at = text.rfind('\n', at - 1);
  }
  return at == std::string::npos ? text : text.substr(at + 1);
}

}  // namespace

std::string find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  const std::string folders = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t begin = 0;
  // An empty entry means the current folder. The test is <= so that the one after a trailing colon
  // counts too: "/bin:" gives /bin and then ".".
  while (begin <= folders.size()) {
    std::size_t end = folders.find(':', begin);
    if (end == std::string::npos) end = folders.size();
    const std::string folder = folders.substr(begin, end - begin);
    const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
    if (executable(candidate)) return candidate;
    begin = end + 1;
  }
  return "";
}

std::string find_browser() {
  for (const char* name :
       {"chromium", "chromium-browser", "google-chrome", "google-chrome-stable"}) {
    const std::string found = find_on_path(name);
    if (!found.empty()) return found;
  }
  return "";
}

void snapshot_png(const std::string& page, const std::string& out, int width, int height,
                  int timeout_seconds) {
  const std::string browser = find_browser();
  if (browser.empty()) {
    throw Error(
        "a PNG needs headless Chromium, which is not installed (Debian's package 'chromium': "
        "apt-get install chromium)");
  }
  ScratchDir scratch;
  const std::string page_path = scratch.path + "/page.html";
  const std::string picture = scratch.path + "/snapshot.png";
  const std::string log = scratch.path + "/browser.log";
  write_output(page_path, page);

  // The browser is started directly (no shell), with a profile of its own in the scratch folder.
  // Chromium's sandbox cannot run as root, the only case where it is turned off.
  std::vector<std::string> args = {
      browser,
      "--headless",
      "--use-gl=swiftshader",
      "--enable-unsafe-swiftshader",
      "--hide-scrollbars",
      "--mute-audio",
      "--no-first-run",
      "--user-data-dir=" + scratch.path + "/profile",
      "--window-size=" + std::to_string(width) + "," + std::to_string(height),
      "--virtual-time-budget=30000",
      "--enable-logging=stderr",
      "--v=0",
      "--screenshot=" + picture,
      "file://" + page_path + "?snapshot"};
  // Must come before argv is filled, because inserting moves the strings that argv points into.
  // Position 2 is just after --headless.
  if (geteuid() == 0) args.insert(args.begin() + 2, "--no-sandbox");
  std::vector<char*> argv;
  for (std::string& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The actions run in the order they were added, so descriptor 1 is already the log here. Sharing
  // one open file keeps the two streams from overwriting each other.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t child;
  // The browser and every process it starts form a group of their own, so that a browser that
  // hangs can be stopped whole.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  const int failed =
      posix_spawn(&child, browser.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    // posix_spawn returns its error code instead of setting errno, so the code is stored there for
    // the message.
    errno = failed;
    throw Error("cannot start '" + browser + "': " + errno_text());
  }
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  for (;;) {
    // With WNOHANG waitpid returns 0 while the browser still runs, so the deadline is looked at
    // about every 20 ms.
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child || (done < 0 && errno != EINTR)) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      // A negative id addresses the whole group, whose id is the child's own because setpgroup was
      // given 0. The wait that follows reaps the child.
      kill(-child, SIGKILL);
      while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      throw Error("'" + browser + "' did not finish within " + std::to_string(timeout_seconds) +
                  " seconds; it was stopped");
    }
    usleep(20000);
  }
  // A picture that cannot be read leaves this empty, so that the check below reports it with the
  // exit status and the end of the log.
  std::string png;
  try {
    png = read_file_bytes(picture);
  } catch (const Error&) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || png.empty()) {
    const std::string said = tail_of(log);
    throw Error("'" + browser + "' made no picture" +
                (WIFEXITED(status)
                     ? " (exit status " + std::to_string(WEXITSTATUS(status)) + ")"
                     : " (killed by signal " + std::to_string(WTERMSIG(status)) + ")") +
                (said.empty() ? "" : ":\n" + said));
  }
  // The page logs each of its errors on a line of its own; a picture of a broken page is none.
  const std::string said = read_file_bytes(log);
  const std::string mark = "[kesp page error] ";
  std::string errors;
  for (std::size_t at = said.find(mark); at != std::string::npos; at = said.find(mark, at + 1)) {
    // "[...:CONSOLE:67] "[kesp page error] TEXT", source: file:///... (67)"
    const std::size_t line_end = std::min(said.find('\n', at), said.size());
    // Searches backwards from the end of the line. A hit before `at` belongs to an earlier line,
    // and then the message runs to the line's end.
    const std::size_t source = said.rfind("\", source: ", line_end);
    const std::size_t end = source != std::string::npos && source > at ? source : line_end;
    errors += "\n" + said.substr(at + mark.size(), end - at - mark.size());
  }
  if (!errors.empty()) throw Error("the page failed in '" + browser + "':" + errors);
  write_output(out, png);
}

}  // namespace kesp
