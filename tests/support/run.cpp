/*
 * Runs programs for the tests and hands back their status and output, next to small helpers for
 * files and temporary directories. The public run functions all end in run_program, which forks,
 * points the child's output at capture files, applies the options and replaces the child with the
 * program. The parent waits for it to end and only then reads the captures. Setup failures in the
 * child surface as status 126, a failed exec as 127.
 */
#include "support/run.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace test {

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "kesp_test_XXXXXX").string();
  // mkdtemp writes the chosen name over the X characters, so it needs the string's own buffer. The
  // directory is open to its owner only.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The overload with an error code keeps a failed cleanup from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void write_file(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
  // Also catches a failed open, such as a missing parent folder, since the stream then stays in
  // its failed state.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> files;
  if (!fs::exists(root)) return files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    // Matches the bare file name, so manifests are skipped at any depth.
    if (entry.path().filename() == ".kesp_manifest") continue;
    const std::string relative = fs::relative(entry.path(), root).string();
    files[entry.is_directory() ? relative + "/" : relative] =
        entry.is_directory() ? "" : read_file(entry.path());
  }
  return files;
}

namespace {

RunResult run_program(const char* program, const fs::path& dir,
                      const std::vector<std::string>& args, const RunOptions& options) {
  // Kept apart from dir, so the captures never show up among the files a run made.
  TempDir capture;
  fs::path out_path = capture / "stdout", err_path = capture / "stderr";
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers refer into argv_text, which must not change from here on.
  for (std::string& arg : argv_text)
    argv.push_back(arg.data());
  argv.push_back(nullptr);

  write_file(out_path, "");
  pid_t pid = fork();
  if (pid == 0) {
    // Opened before the switch to nobody, who could not enter the capture directory.
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || chdir(dir.c_str()) != 0) _exit(126);
    if (options.closed_output) {
      int ends[2];
      if (pipe(ends) != 0) _exit(126);
      close(ends[0]);
      out = ends[1];
    }
    dup2(out, 1);
    dup2(err, 2);
    // The program gets standard input, output and error and nothing else of this process (a test
    // runner's pipes would count against a descriptor limit).
    close_range(3, ~0u, 0);
    // The program starts with the signals' default actions, as from a shell.
    signal(SIGXFSZ, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    if (options.file_size_limit != 0) {
      struct rlimit limit = {options.file_size_limit, options.file_size_limit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Descriptors 0 to 2 count too: a limit of 10 leaves the program 7.
    if (options.open_files_limit != 0) {
      struct rlimit limit = {options.open_files_limit, options.open_files_limit};
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    // Groups go first, because after setuid the process may no longer change them.
    if (options.unprivileged && geteuid() == 0) {
      const gid_t nobody = 65534;
      if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) _exit(126);
    }
    if (options.only_given_environment) clearenv();
    // A given value replaces an inherited one of the same name.
    for (const auto& [name, value] : options.environment)
      setenv(name.c_str(), value.c_str(), 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  RunResult result;
  // A program killed by signal 11 gives 139.
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

}  // namespace

RunResult run_kesp_proc(const fs::path& dir, const std::vector<std::string>& args,
                        const RunOptions& options) {
  return run_program(KESP_PROC_PATH, dir, args, options);
}

RunResult run_other_kesp_proc(const std::string& binary, const fs::path& dir,
                              const std::vector<std::string>& args) {
  return run_program(binary.c_str(), dir, args, {});
}

RunResult run_kesp_inspect(const fs::path& dir, const std::vector<std::string>& args,
                           const RunOptions& options) {
  return run_program(KESP_INSPECT_PATH, dir, args, options);
}

RunResult run_tool(const std::string& program, const fs::path& dir,
                   const std::vector<std::string>& args) {
  return run_program(program.c_str(), dir, args, {});
}

// The relative name makes messages read script.lua:2, whatever the directory.
RunResult run_script(const fs::path& dir, const std::string& script, const RunOptions& options) {
  write_file(dir / "script.lua", script);
  return run_kesp_proc(dir, {"script.lua"}, options);
}

}  // namespace test
