// Scratch files for tests: one fresh folder per test binary run.
#pragma once
#include <string>
#include <vector>

const std::string &scratch_dir();
std::string scratch_path(const std::string &name);
void write_bytes(const std::string &path, const std::vector<unsigned char> &bytes);
std::vector<unsigned char> read_bytes(const std::string &path);
// Runs a shell command; returns its exit status.
int run_command(const std::string &command);
