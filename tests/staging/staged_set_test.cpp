// A set is replaced whole or not at all: shimmerpool-assets stopped by SIGKILL in the middle of putting
// its files in place, two runs writing one folder at once, a run stopped by a signal while it writes.
// The tool runs with tests/staging/io_shim.cpp preloaded, which slows or cuts short its renames.
#include "base/input_set.h"
#include "tests/test_files.h"
#include "tests/x11/x_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

using namespace shimmerpool;

extern char **environ;

namespace {

namespace fs = std::filesystem;

std::vector<std::string> set_names()
{
    std::vector<std::string> names;
    for (int f = 0; f < caustic_frame_count; f++)
        names.push_back(caustic_file_name(f));
    names.push_back(floor_tile_file);
    names.push_back(mesh_file);
    return names;
}

// The loader splits LD_PRELOAD at spaces, and the clone's path may hold some: the shim is preloaded from a
// copy in the scratch folder.
const std::string &preloaded_shim()
{
    static const std::string path = [] {
        const std::string copy = scratch_path("io_shim.so");
        std::filesystem::copy_file(SHIMMERPOOL_IO_SHIM, copy, std::filesystem::copy_options::overwrite_existing);
        return copy;
    }();
    return path;
}

// Starts the tool with args, the shim preloaded with settings ("NAME=value"), stderr to err.
pid_t start_tool(const std::vector<std::string> &args, const std::vector<std::string> &settings, const std::string &err)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; e++)
        if (std::string(*e).rfind("LD_PRELOAD=", 0) != 0 && std::string(*e).rfind("ASAN_OPTIONS=", 0) != 0)
            env.push_back(*e);
    const char *asan = getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0");
    env.push_back("LD_PRELOAD=" + preloaded_shim());
    env.insert(env.end(), settings.begin(), settings.end());
    std::vector<std::string> argv_text = {SHIMMERPOOL_ASSET_TOOL};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char *> argv, envp;
    for (std::string &a : argv_text)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    for (std::string &e : env)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    if (posix_spawn(&pid, SHIMMERPOOL_ASSET_TOOL, &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int wait_for(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

struct ended {
    int status;  // as waitpid gives it
    std::string err;
};

ended run_tool(const std::vector<std::string> &args, const std::vector<std::string> &settings = {})
{
    const std::string err = scratch_path("tool.err");
    const pid_t pid = start_tool(args, settings, err);
    EXPECT_GT(pid, 0);
    const int status = pid > 0 ? wait_for(pid) : -1;
    return {status, read_text(err)};
}

bool signalled(int status, int sig) { return WIFSIGNALED(status) && WTERMSIG(status) == sig; }
bool exited(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

// The hidden files in a folder: temporaries and journals left behind.
std::vector<std::string> hidden_in(const std::string &dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const fs::directory_entry &e : fs::directory_iterator(dir, ec))
        if (e.path().filename().string()[0] == '.')
            names.push_back(e.path().filename().string());
    return names;
}

const std::vector<std::string> small = {"--size", "16", "--tile-size", "16"};

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string> &more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// A set as its files' bytes.
using file_set = std::vector<std::vector<unsigned char>>;

file_set read_set(const std::string &dir)
{
    file_set s;
    for (const std::string &name : set_names())
        s.push_back(read_bytes(dir + "/" + name));
    return s;
}

// The small set a seed gives, made once.
const file_set &reference(int seed)
{
    static std::vector<std::pair<int, file_set>> made;
    for (const auto &m : made)
        if (m.first == seed)
            return m.second;
    const std::string dir = scratch_path("reference-" + std::to_string(seed));
    const ended e = run_tool(with(small, {"--seed", std::to_string(seed), dir}));
    EXPECT_TRUE(exited(e.status, 0)) << e.err;
    made.emplace_back(seed, read_set(dir));
    return made.back().second;
}

// Which seed's whole set the folder holds: 0 for none (a mixed or damaged set), and a failure for
// anything hidden left beside it.
int whole_set(const std::string &dir, const std::vector<int> &seeds)
{
    EXPECT_EQ(hidden_in(dir), std::vector<std::string>()) << dir;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), static_cast<long>(set_names().size()));
    const file_set now = read_set(dir);
    for (int seed : seeds)
        if (now == reference(seed))
            return seed;
    return 0;
}

const std::string finished_note(const std::string &dir)
{
    return "shimmerpool-assets: note: finished the set a stopped run left in " + dir + "\n";
}

// The settings that make each write to a file whose name begins with prefix wait 50 ms, so that a signal
// sent once one has appeared comes while they are written, however fast the machine writes (between two
// writes the signal's thread takes the run back).
std::vector<std::string> slow_writes(const std::string &prefix)
{
    return {"SHIMMERPOOL_SHIM_SLOW_WRITES_TO=" + prefix, "SHIMMERPOOL_SHIM_WRITE_DELAY_MS=50"};
}

// The settings that hold a run at a point of its own until release_held() lets it go on.
std::vector<std::string> held_until_released(const std::string &where)
{
    const std::string release = scratch_path("release");
    remove(release.c_str());
    return {where, "SHIMMERPOOL_SHIM_RELEASE=" + release};
}

void release_held() { std::ofstream(scratch_path("release")) << "go\n"; }

// Starts a second run that is to wait for the first's folder, and returns once it says it waits.
pid_t start_waiting_run(const std::vector<std::string> &args, const std::string &err, const std::string &dir)
{
    const pid_t pid = start_tool(args, {}, err);
    EXPECT_GT(pid, 0);
    const std::string note = "shimmerpool-assets: note: waiting for another shimmerpool-assets writing " + dir + "\n";
    EXPECT_TRUE(poll_until([&] { return read_text(err) == note; }, 60000)) << read_text(err);
    return pid;
}

} // namespace

TEST(staged_set, killed_between_its_renames_is_finished_by_the_next_run)
{
    // The shim's rename 1 puts the journal in place; 2 to 35 the 34 files.
    for (int kill_at : {1, 2, 18, 35}) {
        SCOPED_TRACE("SIGKILL before rename " + std::to_string(kill_at));
        const std::string dir = scratch_path("killed-" + std::to_string(kill_at));
        ASSERT_TRUE(exited(run_tool(with(small, {"--seed", "1", dir})).status, 0));
        const ended killed =
            run_tool(with(small, {"--seed", "2", dir}), {"SHIMMERPOOL_SHIM_KILL_AT_RENAME=" + std::to_string(kill_at)});
        ASSERT_TRUE(signalled(killed.status, SIGKILL)) << killed.status;
        if (kill_at == 18) {
            const file_set mixed = read_set(dir);
            EXPECT_NE(mixed, reference(1));
            EXPECT_NE(mixed, reference(2));
        }
        // A run that writes only the mesh (the same seashell) settles what the killed one left.
        const ended next = run_tool({"--mesh-only", dir});
        EXPECT_TRUE(exited(next.status, 0)) << next.err;
        EXPECT_EQ(next.err, kill_at == 1 ? "" : finished_note(dir));
        EXPECT_EQ(whole_set(dir, {1, 2}), kill_at == 1 ? 1 : 2);
    }
}

TEST(staged_set, a_rename_failing_at_any_point_of_the_commit_puts_the_old_set_back)
{
    // The shim's rename 1 puts the journal in place, 2 to 35 the 34 files; each fails once in turn, as
    // on a full disk. The run says which file it could not write, and the folder holds the old set,
    // whole, with nothing hidden left beside it; a run into a new folder leaves no folder.
    const std::string dir = scratch_path("rename-fails");
    ASSERT_TRUE(exited(run_tool(with(small, {"--seed", "1", dir})).status, 0));
    for (int fail_at = 1; fail_at <= 35; fail_at++) {
        SCOPED_TRACE("rename " + std::to_string(fail_at) + " fails");
        const ended e = run_tool(with(small, {"--seed", "2", dir}), {"SHIMMERPOOL_SHIM_FAIL_AT_RENAME=" + std::to_string(fail_at)});
        EXPECT_TRUE(exited(e.status, 1)) << e.status;
        const std::string failed = fail_at == 1 ? dir : dir + "/" + set_names()[static_cast<size_t>(fail_at - 2)];
        EXPECT_EQ(e.err, "shimmerpool-assets: error: cannot write " + failed + ": No space left on device\n");
        EXPECT_EQ(whole_set(dir, {1, 2}), 1);
        const std::string fresh = scratch_path("rename-fails-new-" + std::to_string(fail_at));
        EXPECT_TRUE(exited(run_tool(with(small, {"--seed", "2", fresh}), {"SHIMMERPOOL_SHIM_FAIL_AT_RENAME=" + std::to_string(fail_at)}).status, 1));
        EXPECT_FALSE(fs::exists(fresh));
    }
}

TEST(staged_set, a_rename_failing_where_old_files_cannot_be_kept_leaves_the_set_for_the_next_run_to_finish)
{
    // Without a second link for each old file there is nothing to put back: the journal and the files
    // not yet in place stay, and the next run into the folder finishes the new set.
    const std::string dir = scratch_path("rename-fails-no-links");
    ASSERT_TRUE(exited(run_tool(with(small, {"--seed", "1", dir})).status, 0));
    const ended e = run_tool(with(small, {"--seed", "2", dir}), {"SHIMMERPOOL_SHIM_FAIL_AT_RENAME=12", "SHIMMERPOOL_SHIM_FAIL_LINKS=1"});
    EXPECT_TRUE(exited(e.status, 1)) << e.err;
    const ended next = run_tool({"--mesh-only", dir});
    EXPECT_TRUE(exited(next.status, 0)) << next.err;
    EXPECT_EQ(next.err, finished_note(dir));
    EXPECT_EQ(whole_set(dir, {1, 2}), 2);
}

TEST(staged_set, killed_at_any_instant_leaves_one_whole_set_after_the_next_run)
{
    // Renames slowed to 3 ms, so that about half the instants fall in the commit.
    const std::string dir = scratch_path("killed-anywhere");
    ASSERT_TRUE(exited(run_tool(with(small, {"--seed", "1", dir})).status, 0));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(exited(run_tool(with(small, {"--seed", "1", dir}), {"SHIMMERPOOL_SHIM_RENAME_DELAY_MS=3"}).status, 0));
    const long full = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    std::mt19937 random(19);
    int old_sets = 0, new_sets = 0, finished = 0;
    // 16 kills, and more (up to 64) until one has landed in a commit and been finished by the next run
    // (a shim that stopped slowing the renames would leave no kill there) and one before it: the instants
    // are drawn over the time one run took, which a machine under changing load can make longer or shorter.
    for (int k = 0, seed = 2; k < 16 || ((finished == 0 || old_sets == 0) && k < 64); k++) {
        const std::string err = scratch_path("killed-anywhere.err");
        const pid_t pid =
            start_tool(with(small, {"--seed", std::to_string(seed), dir}), {"SHIMMERPOOL_SHIM_RENAME_DELAY_MS=3"}, err);
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<long>(0, full)(random)));
        kill(pid, SIGKILL);
        wait_for(pid);
        const ended next = run_tool({"--mesh-only", dir});
        ASSERT_TRUE(exited(next.status, 0)) << next.err;
        finished += !next.err.empty();
        const int now = whole_set(dir, {1, 2});
        ASSERT_NE(now, 0) << "a mixed set after a kill " << k;
        (now == seed ? new_sets : old_sets)++;
        seed = 3 - now;
    }
    printf("killed at random instants: %d old sets kept, %d new sets finished (%d by the next run)\n", old_sets, new_sets,
           finished);
    EXPECT_GT(finished, 0) << "no kill landed in a commit";
    EXPECT_GT(old_sets, 0) << "no kill landed before a commit";
}

TEST(staged_set, a_second_run_waits_for_the_first_and_each_set_goes_in_whole)
{
    const std::string dir = scratch_path("two-at-once"), err = scratch_path("first.err"), second_err = scratch_path("second.err");
    ASSERT_TRUE(exited(run_tool(with(small, {"--seed", "1", dir})).status, 0));
    // The first holds the folder once its temporaries appear, and is held before its commit until the
    // second has said that it waits.
    const pid_t first = start_tool(with(small, {"--seed", "3", dir}), held_until_released("SHIMMERPOOL_SHIM_HOLD_AT_RENAME=1"), err);
    ASSERT_GT(first, 0);
    ASSERT_TRUE(poll_until([&] { return !hidden_in(dir).empty(); }));
    const pid_t second = start_waiting_run(with(small, {"--seed", "4", dir}), second_err, dir);
    release_held();
    const int first_status = wait_for(first);
    EXPECT_TRUE(exited(first_status, 0)) << read_text(err);
    EXPECT_TRUE(exited(wait_for(second), 0));
    EXPECT_EQ(read_text(second_err), "shimmerpool-assets: note: waiting for another shimmerpool-assets writing " + dir + "\n");
    EXPECT_EQ(whole_set(dir, {3, 4}), 4);
}

TEST(staged_set, a_stop_signal_takes_back_the_temporaries_and_made_folders_and_ends_by_the_signal)
{
    // Large frames and tile, and each file's writes slowed, so that the signal comes while they are written.
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        const std::string top = scratch_path("made-" + std::to_string(sig)), dir = top + "/a/b";
        const pid_t pid = start_tool({"--size", "512", "--tile-size", "4096", dir}, slow_writes(".shimmerpool-assets."), scratch_path("stopped.err"));
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(poll_until([&] { return fs::exists(dir) && !hidden_in(dir).empty(); }));
        kill(pid, sig);
        EXPECT_TRUE(signalled(wait_for(pid), sig));
        EXPECT_FALSE(fs::exists(top));
    }
}

TEST(staged_set, a_stopped_run_leaves_a_folder_it_made_that_another_run_has_claimed)
{
    // A writes P/D and made P; B writes P and holds it, its files not staged yet (B is held once it has
    // the folder); A is stopped and takes back P/D, but not P, which B's set then goes into.
    const std::string top = scratch_path("claimed-meanwhile"), p = top + "/P", d = p + "/D";
    const pid_t a = start_tool({"--size", "512", "--tile-size", "4096", d}, slow_writes(".shimmerpool-assets."), scratch_path("a.err"));
    ASSERT_GT(a, 0);
    ASSERT_TRUE(poll_until([&] { return fs::exists(d) && !hidden_in(d).empty(); }));
    const std::string b_err = scratch_path("b.err");
    const pid_t b = start_tool({"--size", "512", p}, held_until_released("SHIMMERPOOL_SHIM_HOLD_AFTER_LOCK=1"), b_err);
    ASSERT_GT(b, 0);
    auto held = [&] {
        const int fd = open(p.c_str(), O_RDONLY | O_DIRECTORY);
        const bool free = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (fd >= 0)
            close(fd);
        return !free;
    };
    ASSERT_TRUE(poll_until(held));
    ASSERT_TRUE(hidden_in(p).empty()) << "B staged before A was stopped: the case did not arise";
    kill(a, SIGTERM);
    EXPECT_TRUE(signalled(wait_for(a), SIGTERM));
    EXPECT_FALSE(fs::exists(d));
    release_held();
    const int b_status = wait_for(b);
    EXPECT_TRUE(exited(b_status, 0)) << read_text(b_err);
    EXPECT_TRUE(fs::exists(p + "/" + mesh_file));
}

TEST(staged_set, terminated_while_writing_a_large_model_keeps_the_old_set)
{
    // A grid of 100,352 faces: some 44 MB of mesh text.
    const std::string model = scratch_path("grid.obj"), dir = scratch_path("large-model");
    {
        std::ofstream obj(model);
        const int n = 224;
        for (int j = 0; j <= n; j++)
            for (int i = 0; i <= n; i++)
                obj << "v " << i << ' ' << j << ' ' << (i * 7 + j * 3) % 11 / 5.0 << '\n';
        for (int j = 0; j < n; j++)
            for (int i = 0; i < n; i++) {
                const int a = j * (n + 1) + i + 1, b = a + 1, c = a + n + 2, d = a + n + 1;
                obj << "f " << a << ' ' << b << ' ' << c << "\nf " << a << ' ' << c << ' ' << d << '\n';
            }
    }
    ASSERT_TRUE(exited(run_tool(with(small, {"--seed", "1", dir})).status, 0));
    const std::string mesh_temporary = std::string(".shimmerpool-assets.") + mesh_file;
    // Its writes slowed: the mesh takes some 50 ms to write here, too short a time to be sure to stop it in.
    const pid_t pid = start_tool(with(small, {"--seed", "2", "--mesh", model, dir}), slow_writes(mesh_temporary), scratch_path("model.err"));
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(poll_until([&] {
        for (const std::string &name : hidden_in(dir))
            if (name.rfind(mesh_temporary, 0) == 0)
                return true;
        return false;
    }));
    kill(pid, SIGTERM);
    EXPECT_TRUE(signalled(wait_for(pid), SIGTERM));
    EXPECT_EQ(whole_set(dir, {1}), 1);
}

TEST(staged_set, each_file_is_flushed_and_gets_the_mode_the_umask_leaves)
{
    for (mode_t mask : {022, 027, 002}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        const std::string dir = scratch_path("mode-" + std::to_string(mask)), log = dir + ".fsyncs";
        const mode_t before = umask(mask);
        const ended e = run_tool(with(small, {dir}), {"SHIMMERPOOL_SHIM_FSYNC_LOG=" + log});
        umask(before);
        ASSERT_TRUE(exited(e.status, 0)) << e.err;
        const std::string flushed = read_text(log);
        for (const std::string &name : set_names()) {
            struct stat st;
            ASSERT_EQ(stat((dir + "/" + name).c_str(), &st), 0) << name;
            EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask) << name;
            // Flushed under its temporary name, before the rename.
            EXPECT_NE(flushed.find(dir + "/.shimmerpool-assets." + name + "."), std::string::npos) << name;
        }
        EXPECT_NE(flushed.find(dir + "\n"), std::string::npos) << "the folder itself, after the renames";
        EXPECT_NE(flushed.find(dir + "/.shimmerpool-assets.journal."), std::string::npos) << "the journal, before its rename";
    }
}

TEST(staged_set, the_program_started_during_a_commit_reads_one_whole_set)
{
    // Renames slowed to 25 ms, so a commit takes about a second; the program starts at another point of
    // each. Every input it opens (logged by the shim with its inode) is of the set before or of the set
    // after, never some of each.
    x_server server = start_x_server();
    ASSERT_FALSE(server.display.empty());
    const std::string dir = scratch_path("read-during-commit"), log = scratch_path("opened.log");
    ASSERT_TRUE(exited(run_tool(with(small, {"--seed", "1", dir})).status, 0));
    auto inodes = [&] {
        std::map<std::string, ino_t> in;
        for (const std::string &name : set_names()) {
            struct stat st;
            EXPECT_EQ(stat((dir + "/" + name).c_str(), &st), 0);
            in[name] = st.st_ino;
        }
        return in;
    };
    const char *asan = getenv("ASAN_OPTIONS");
    // GL and GLUT keep their memory to the end: the program's leaks are not this test's concern.
    const std::string asan_options = (asan && *asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0:detect_leaks=0";
    int old_reads = 0, new_reads = 0;
    for (int k = 0; k < 6; k++) {
        SCOPED_TRACE("program started " + std::to_string(k * 150) + " ms into the commit");
        const std::map<std::string, ino_t> before = inodes();
        const std::string err = scratch_path("commit.err");
        const pid_t tool = start_tool(with(small, {"--seed", std::to_string(2 + k), dir}), {"SHIMMERPOOL_SHIM_RENAME_DELAY_MS=25"}, err);
        ASSERT_GT(tool, 0);
        const std::string journal = dir + "/.shimmerpool-assets.journal";
        ASSERT_TRUE(poll_until([&] { return fs::exists(journal); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(150 * k));
        remove(log.c_str());
        setenv("LD_PRELOAD", preloaded_shim().c_str(), 1);
        setenv("SHIMMERPOOL_SHIM_OPEN_LOG", log.c_str(), 1);
        setenv("ASAN_OPTIONS", asan_options.c_str(), 1);
        program_run run = start_program(server, SHIMMERPOOL_BIN, {}, dir);
        unsetenv("LD_PRELOAD");
        unsetenv("SHIMMERPOOL_SHIM_OPEN_LOG");
        if (asan)
            setenv("ASAN_OPTIONS", asan, 1);
        else
            unsetenv("ASAN_OPTIONS");
        ASSERT_TRUE(wait_until(run, 60, [&] { return run.exited || (run.window = find_window(server, "render ASE underwater ")) != 0; }));
        if (!run.exited)
            xdotool(server, "key --window " + std::to_string(run.window) + " Escape");
        ASSERT_TRUE(wait_exit(run, 30));
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.out << run.err;
        EXPECT_TRUE(exited(wait_for(tool), 0)) << read_text(err);
        const std::map<std::string, ino_t> after = inodes();
        std::map<std::string, ino_t> read;
        std::istringstream lines(read_text(log));
        std::string name;
        ino_t inode;
        while (lines >> name >> inode)
            if (after.count(name))
                read[name] = inode;
        ASSERT_EQ(read.size(), after.size()) << read_text(log);
        int of_old = 0, of_new = 0;
        for (const auto &[n, i] : read) {
            of_old += i == before.at(n);
            of_new += i == after.at(n);
        }
        EXPECT_TRUE(of_old == static_cast<int>(read.size()) || of_new == static_cast<int>(read.size()))
            << of_old << " files of the old set and " << of_new << " of the new";
        old_reads += of_old == static_cast<int>(read.size());
        new_reads += of_new == static_cast<int>(read.size());
        EXPECT_EQ(hidden_in(dir), std::vector<std::string>());
    }
    printf("the program read the old set %d times and the new one %d times\n", old_reads, new_reads);
    stop_x_server(server);
}

TEST(staged_set, a_run_waiting_for_a_folder_the_other_run_removes_makes_it_again)
{
    // The first run made the folder and fails late in its commit (a full disk), so it takes the folder
    // back; the second, waiting for it meanwhile, makes it again and writes its set there.
    // The first is held at that rename until the second has said that it waits.
    const std::string dir = scratch_path("removed-while-waiting"), err = scratch_path("removing.err");
    const std::string second_err = scratch_path("waiting.err");
    std::vector<std::string> settings = held_until_released("SHIMMERPOOL_SHIM_HOLD_AT_RENAME=30");
    settings.push_back("SHIMMERPOOL_SHIM_FAIL_AT_RENAME=30");
    const pid_t first = start_tool(with(small, {"--seed", "1", dir}), settings, err);
    ASSERT_GT(first, 0);
    ASSERT_TRUE(poll_until([&] { return fs::exists(dir + "/.shimmerpool-assets.journal"); }));
    const pid_t second = start_waiting_run(with(small, {"--seed", "2", dir}), second_err, dir);
    release_held();
    EXPECT_TRUE(exited(wait_for(first), 1)) << read_text(err);
    EXPECT_TRUE(exited(wait_for(second), 0)) << read_text(second_err);
    EXPECT_EQ(read_text(second_err), "shimmerpool-assets: note: waiting for another shimmerpool-assets writing " + dir + "\n");
    EXPECT_EQ(whole_set(dir, {2}), 2);
}

TEST(staged_set, two_runs_naming_the_same_folders_in_other_orders_both_finish)
{
    // Each lock is slowed, so that each run would hold its first folder before it asks for its second:
    // taken in the order of the command line, each would wait for the other for ever.
    const std::string a = scratch_path("order-a"), b = scratch_path("order-b");
    const std::vector<std::string> slow = {"SHIMMERPOOL_SHIM_FLOCK_DELAY_MS=300"};
    const pid_t one = start_tool({"--size", "16", "--frames", "2", "--png", a, "--exr", b}, slow, scratch_path("order-1.err"));
    const pid_t two = start_tool({"--size", "16", "--frames", "2", "--png", b, "--exr", a}, slow, scratch_path("order-2.err"));
    ASSERT_GT(one, 0);
    ASSERT_GT(two, 0);
    int status[2] = {-1, -1};
    const bool ended = poll_until(
        [&] {
            for (int k = 0; k < 2; k++)
                if (status[k] == -1 && waitpid(k == 0 ? one : two, &status[k], WNOHANG) <= 0)
                    status[k] = -1;
            return status[0] != -1 && status[1] != -1;
        },
        30000);
    if (!ended) {
        kill(one, SIGKILL);
        kill(two, SIGKILL);
        wait_for(one);
        wait_for(two);
    }
    ASSERT_TRUE(ended) << "the two runs wait for each other";
    EXPECT_TRUE(exited(status[0], 0));
    EXPECT_TRUE(exited(status[1], 0));
}
