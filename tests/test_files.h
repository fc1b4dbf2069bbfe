// Scratch files for tests: one fresh folder per test binary run.
#pragma once
#include <functional>
#include <string>
#include <vector>

const std::string &scratch_dir();
std::string scratch_path(const std::string &name);
void write_bytes(const std::string &path, const std::vector<unsigned char> &bytes);
std::vector<unsigned char> read_bytes(const std::string &path);
std::string read_text(const std::string &path);
// Runs a shell command; returns its exit status.
// Paths into the clone, which may hold spaces, go into commands as quoted(path).
std::string quoted(const std::string &word);
int run_command(const std::string &command);
// Polls done until it holds, for at most bound_ms; false if it never did. The bound is only reached when a
// test fails, so it is long: a loaded machine can take seconds to start, stop or end a process.
bool poll_until(const std::function<bool()> &done, int bound_ms = 20000);

// The project's own small test files, in tests/data.
std::string test_data(const std::string &name);
// The real third-party exports: the folder $SHIMMERPOOL_TESTDATA names, else the one beside the clone;
// empty when there are none. Tests of them skip then (tests/real_exports.h).
const std::string &real_exports();
std::string real_export(const std::string &name);
